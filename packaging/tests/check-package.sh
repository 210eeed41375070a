#!/usr/bin/env bash
# make package's Debian package: it has the dependencies dpkg-shlibdeps finds; unpacked
# into an empty root, evaltool runs from there and the README's example builds against it
# and evaluates the packaged model. As root, and unless a respsurf package is already
# installed, it is also installed with dpkg -i, tried from /usr and purged again.
# Usage: check-package.sh BUILD_DIR SOURCE_DIR
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)

(cd "$build" && cpack -G DEB -B "$scratch/out" > "$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack"; }
deb=$(find "$scratch/out" -maxdepth 1 -name 'respsurf_*.deb' | head -n 1)
[ -n "$deb" ] || fail "cpack wrote no .deb"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6; do
  echo "$depends" | grep -q "$library" || fail "the package does not depend on $library: '$depends'"
done

maintainer=$(dpkg-deb -f "$deb" Maintainer)
case $maintainer in *example* | *noreply* | "") fail "the package names a placeholder as its maintainer: '$maintainer'" ;; esac

dpkg-deb -x "$deb" "$scratch/root"
usr=$scratch/root/usr
"$usr/bin/evaltool" version | grep -q "RspSrf libraries:   3" || fail "evaltool version from the unpacked package"
readme_example "$source" "$scratch/evaluate.c"
cmp -s "$scratch/evaluate.c" "$usr/share/respsurf/examples/evaluate.c" || fail "the packaged example is not the README's"
cc -std=c99 -Wall -Werror -pedantic -I"$usr/include" "$scratch/evaluate.c" -o "$scratch/evaluate" \
  -L"$usr/lib" -lmodelapi -Wl,-rpath,"$usr/lib" || fail "the example does not build against the unpacked package"
expect_plate_value "$scratch/evaluate" "$usr/share/respsurf/examples/plate.rss"

installed() { dpkg-query -W -f='${Status}' respsurf 2> /dev/null | grep -q "ok installed"; }
if [ "$(id -u)" -eq 0 ] && ! installed; then
  trap 'dpkg -P respsurf > /dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
  dpkg -i "$deb" > "$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -i"; }
  /usr/bin/evaltool version | grep -q "RspSrf libraries:   3" || fail "evaltool version after dpkg -i"
  cc -std=c99 -Wall -Werror -pedantic "$scratch/evaluate.c" -o "$scratch/evaluate-installed" -lmodelapi ||
    fail "the example does not build against the installed package"
  expect_plate_value "$scratch/evaluate-installed" /usr/share/respsurf/examples/plate.rss
  pkg-config --exists respsurf-modelapi || fail "pkg-config does not find respsurf-modelapi after dpkg -i"
  if [ -d "$build/python/respsurf" ]; then
    (cd "$scratch" && env -u PYTHONPATH /usr/bin/python3 -c "import respsurf; print(respsurf.load('/usr/share/respsurf/examples/plate.rss'))") ||
      fail "the system Python does not find the packaged respsurf"
  fi
  dpkg -P respsurf > /dev/null || fail "dpkg -P"
  [ ! -e /usr/bin/evaltool ] || fail "dpkg -P left /usr/bin/evaltool behind"
fi
