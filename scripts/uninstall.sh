#!/usr/bin/env bash
# make uninstall: removes the files that make install put in place from this build folder
# (installed_files.txt), the byte code Python compiled from them, and the folders the
# installs made (installed_dirs.txt) once they are empty. An empty
# respsurf/ left in a Python folder would still import, as an empty namespace package.
# Usage: uninstall.sh BUILD (KV_INSTALL_RECORDS=DIR: the lists that install.sh kept there)
set -euo pipefail
build=$1
records=${KV_INSTALL_RECORDS:-$build}
manifest=$records/installed_files.txt
made=$records/installed_dirs.txt
if [ ! -f "$manifest" ]; then
  echo "uninstall: nothing was installed from $build with make install ($manifest does not exist)" >&2
  exit 1
fi

removed=0
while IFS= read -r file; do
  [ -n "$file" ] || continue
  if [ -e "$file" ] || [ -L "$file" ]; then
    rm -f -- "$file"
    removed=$((removed + 1))
  fi
  case $file in
    *.py)
      name=$(basename "$file" .py)
      rm -f -- "$(dirname "$file")/__pycache__/$name".*.pyc
      rmdir -- "$(dirname "$file")/__pycache__" 2> /dev/null || true
      ;;
  esac
done < "$manifest"

# Deepest first, so that a folder whose only content was another made folder goes too.
if [ -f "$made" ]; then
  awk -F/ '{ print NF "\t" $0 }' "$made" | sort -rn | cut -f2- | while IFS= read -r dir; do
    if [ -d "$dir" ]; then rmdir -- "$dir" 2> /dev/null || true; fi
  done
  rm -f -- "$made"
fi
rm -f -- "$manifest"
# The loader's cache forgets the libraries that make install had it learn.
if [ "$(id -u)" -eq 0 ] && command -v ldconfig > /dev/null 2>&1; then ldconfig; fi
echo "Removed $removed files of the install"
