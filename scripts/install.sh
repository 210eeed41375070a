#!/usr/bin/env bash
# make install: cmake --install into PREFIX, noting in BUILD/installed_files.txt what it put
# in place and in BUILD/installed_dirs.txt the folders it made, so that make uninstall can
# take them away again once they are empty (and leaves the folders it found,
# /usr/local/include say, where they were). cmake's own install_manifest.txt will not do:
# every cmake --install of the build folder, the downstream checks' among them, rewrites it.
# As root, ldconfig then updates the loader's cache, so that programs linked to the
# libraries without a run path start when PREFIX/lib is one of the loader's folders.
# Usage: install.sh BUILD PREFIX (KV_INSTALL_RECORDS=DIR keeps the two lists elsewhere)
set -euo pipefail
build=$1
prefix=$(realpath -m "$2")
manifest=$build/install_manifest.txt
records=${KV_INSTALL_RECORDS:-$build}
files=$records/installed_files.txt
made=$records/installed_dirs.txt

# The folders that exist before, as deep as the install goes (lib/python3.X/dist-packages/respsurf).
before=$(mktemp)
trap 'rm -f "$before"' EXIT
if [ -d "$prefix" ]; then find "$prefix" -maxdepth 5 -type d | sort > "$before"; fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "install: $build holds no build: run make first" >&2
  exit 1
fi
cmake --install "$build" --prefix "$prefix"

touch "$files"
sort -u "$manifest" "$files" -o "$files"

# Every folder between an installed file and PREFIX (PREFIX included) that was not there.
touch "$made"
while IFS= read -r file; do
  dir=$(dirname "$file")
  while :; do
    grep -qxF "$dir" "$before" || echo "$dir"
    [ "$dir" = "$prefix" ] || [ "$dir" = / ] && break
    dir=$(dirname "$dir")
  done
done < "$manifest" | sort -u | sort -u - "$made" -o "$made"

# Run through sudo, the lists stay the build folder owner's, as the folder itself.
if [ -n "${SUDO_UID:-}" ]; then chown "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$manifest" "$files" "$made"; fi

if [ "$(id -u)" -eq 0 ] && command -v ldconfig > /dev/null 2>&1; then ldconfig; fi
echo "Installed into $prefix (make uninstall removes it again)"
