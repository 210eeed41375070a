#!/usr/bin/env bash
# cmake --install into an empty prefix, moved elsewhere afterwards: the tree holds the
# programs, libraries, headers, CMake package, pkg-config files and documents; the programs
# run from it; the README's example compiles as C99 against it alone; a CMake project (C
# and C++) and a plain Makefile project build against it and evaluate the bundled model.
# Usage: check-install.sh BUILD_DIR SOURCE_DIR
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
build=$1 source=$(cd "$2" && pwd)

cmake --install "$build" --prefix "$scratch/first" > "$scratch/install.log" || { cat "$scratch/install.log"; fail "cmake --install"; }
mv "$scratch/first" "$scratch/moved"
prefix=$scratch/moved
for file in bin/evaltool bin/fittool bin/studytool bin/designtool bin/cmdconvert lib/libmodelapi.so lib/libmodelapi.so.3 lib/libcelladdin.so.3 \
  lib/libapproxlib.so.3 include/modelapi/modelapi.h include/celladdin/celladdin.h include/celladdin/hostapi.h \
  lib/cmake/respsurf/respsurfConfig.cmake lib/cmake/respsurf/respsurfConfigVersion.cmake \
  lib/pkgconfig/respsurf-modelapi.pc lib/pkgconfig/respsurf-celladdin.pc share/doc/respsurf/README.md \
  share/doc/respsurf/LICENSE share/doc/respsurf/NOTICE share/respsurf/examples/plate.rss share/respsurf/examples/evaluate.c; do
  [ -e "$prefix/$file" ] || fail "the install tree has no $file"
done

# The programs find their libraries in the moved tree, not in the build.
versions=$("$prefix/bin/evaltool" version) || fail "evaltool version exited with status $?"
echo "$versions" | grep -q "RspSrf libraries:   3" || fail "evaltool version did not find its libraries: $versions"
if ldd "$prefix/bin/evaltool" | grep -q "$build"; then fail "evaltool loads libraries from the build folder"; fi
"$prefix/bin/evaltool" rss="$prefix/share/respsurf/examples/plate.rss" > /dev/null || fail "evaltool cannot read the example"

# The Python package, where it was built, imports from the moved tree and loads the model.
if [ -d "$build/python/respsurf" ]; then
  site=$(find "$prefix/lib" -path '*dist-packages/respsurf/__init__.py' | head -n 1)
  [ -n "$site" ] || fail "the install tree has no Python package"
  PYTHONPATH=$(dirname "$(dirname "$site")") "${RESPSURF_PYTHON:-/usr/bin/python3}" -c "import respsurf, sys; m = respsurf.load(sys.argv[1]); assert m.predict([[1, 10]]).shape == (1,)" \
    "$prefix/share/respsurf/examples/plate.rss" || fail "the installed Python package does not work"
fi

# The headers on their own, as C99 and as C++.
printf '#include <modelapi/modelapi.h>\n#include <celladdin/celladdin.h>\nint main(void) { return 0; }\n' > "$scratch/headers.c"
cc -std=c99 -Wall -Wextra -Werror -pedantic -I"$prefix/include" -c "$scratch/headers.c" -o "$scratch/headers.o" ||
  fail "the headers do not compile as C99"
c++ -std=c++11 -Wall -Wextra -Werror -pedantic -x c++ -I"$prefix/include" -c "$scratch/headers.c" -o "$scratch/headers.o" ||
  fail "the headers do not compile as C++"

# The README's example, compiled as C99 against the install tree.
readme_example "$source" "$scratch/evaluate.c"
cc -std=c99 -Wall -Werror -pedantic -I"$prefix/include" "$scratch/evaluate.c" -o "$scratch/evaluate" \
  -L"$prefix/lib" -lmodelapi -Wl,-rpath,"$prefix/lib" || fail "the README's example does not compile"
expect_plate_value "$scratch/evaluate" "$prefix/share/respsurf/examples/plate.rss"

# A CMake project with find_package, in C and C++.
cmake -S "$here/cmake-project" -B "$scratch/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DEXAMPLE_SOURCE="$scratch/evaluate.c" > "$scratch/cmake.log" 2>&1 || { cat "$scratch/cmake.log"; fail "find_package(respsurf)"; }
cmake --build "$scratch/cmake-build" > "$scratch/cmake.log" 2>&1 || { cat "$scratch/cmake.log"; fail "the CMake project does not build"; }
expect_plate_value "$scratch/cmake-build/evaluate_c" "$prefix/share/respsurf/examples/plate.rss"
expect_plate_value "$scratch/cmake-build/evaluate_cxx" "$prefix/share/respsurf/examples/plate.rss"

# A plain Makefile project with pkg-config.
mkdir -p "$scratch/make-project" && cp "$here/make-project/Makefile" "$scratch/evaluate.c" "$scratch/make-project/"
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" make -s -C "$scratch/make-project" > "$scratch/make.log" 2>&1 ||
  { cat "$scratch/make.log"; fail "the Makefile project does not build"; }
expect_plate_value "$scratch/make-project/evaluate" "$prefix/share/respsurf/examples/plate.rss"

# The README's pkg-config line, as pasted, against an /opt-like prefix and a /usr/local-like
# one, neither of them known to the loader: the program it builds starts without
# LD_LIBRARY_PATH or ldconfig, because the .pc file carries the run path.
pkgline=$(grep -m 1 -F '$(pkg-config --cflags --libs respsurf-modelapi)' "$source/README.md") ||
  fail "README.md has no pkg-config line"
records=$scratch/records
python=${RESPSURF_PYTHON:-/usr/bin/python3}
# The folders a Debian system has under /usr/local before anything is installed there.
python_version=$("$python" -c 'import sys; print("python%d.%d" % sys.version_info[:2])' 2> /dev/null || echo python3)
mkdir -p "$records" "$scratch/usr/local/bin" "$scratch/usr/local/lib/$python_version/dist-packages" \
  "$scratch/usr/local/include" "$scratch/usr/local/share/doc"
(cd "$scratch/usr/local" && find . | sort) > "$scratch/usr-local-before"
for target in "$scratch/opt/respsurf" "$scratch/usr/local"; do
  KV_INSTALL_RECORDS=$records "$source/scripts/install.sh" "$build" "$target" > "$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log"; fail "make install's script into $target"; }
  mkdir -p "$scratch/pkg" && rm -f "$scratch/pkg/evaluate"
  (cd "$scratch/pkg" && PREFIX=$target PKG_CONFIG_PATH=$target/lib/pkgconfig bash -e -c "$pkgline") ||
    fail "the README's pkg-config line against $target"
  expect_plate_value env -u LD_LIBRARY_PATH "$scratch/pkg/evaluate" "$target/share/respsurf/examples/plate.rss"
done

# make uninstall's script takes both away again, with the folders the installs made and
# the byte code an import left, and nothing more: the /usr/local-like tree is as it was
# (no empty respsurf/ that Python would import as an empty package), /opt keeps nothing.
if [ -d "$build/python/respsurf" ]; then
  python_dir=$(find "$scratch/usr/local/lib" -path '*dist-packages/respsurf/__init__.py' -printf '%h\n' | head -n 1)
  [ -n "$python_dir" ] || fail "make install put no Python package under the /usr/local-like prefix"
  PYTHONPATH=$(dirname "$python_dir") env -u PYTHONDONTWRITEBYTECODE "$python" -c "import respsurf" ||
    fail "the package installed by make install does not import"
  [ -d "$python_dir/__pycache__" ] || fail "the import left no byte code to clean up"
fi
KV_INSTALL_RECORDS=$records "$source/scripts/uninstall.sh" "$build" > "$scratch/uninstall.log" 2>&1 ||
  { cat "$scratch/uninstall.log"; fail "make uninstall's script"; }
[ -z "$(ls -A "$scratch/opt")" ] || fail "uninstall left $(cd "$scratch/opt" && find . -mindepth 1 | head -n 5)"
(cd "$scratch/usr/local" && find . | sort) > "$scratch/usr-local-after"
cmp -s "$scratch/usr-local-before" "$scratch/usr-local-after" ||
  fail "uninstall did not leave the /usr/local-like tree as it was: $(diff "$scratch/usr-local-before" "$scratch/usr-local-after")"
