#!/usr/bin/env bash
# Installs what is missing of what the build needs on a Debian machine: make, CMake, Ninja
# and g++; unless --no-tests is given, also GoogleTest, the tools of the packaging checks
# (pkg-config, dpkg-dev, file) and what the Python package is built and tested with
# (pybind11, numpy, scikit-learn, Dask, pytest). Further arguments name more Debian packages.
# Runs as root or as a user who may use sudo; anyone else is told what to install.
# Recommended packages stay out: none of them is needed, and they would triple the download.
set -euo pipefail

tests=1
if [ "${1:-}" = "--no-tests" ]; then
  tests=0
  shift
fi
have() { command -v "$1" > /dev/null 2>&1; }

need=()
have make || need+=(make)
have cmake || need+=(cmake)
have ninja || need+=(ninja-build)
have g++ || need+=(g++)
if [ "$tests" -eq 1 ]; then
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  [ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
  have pkg-config || need+=(pkgconf)
  have dpkg-shlibdeps || need+=(dpkg-dev)
  have file || need+=(file)
  for pkg in python3-dev pybind11-dev python3-pybind11 python3-numpy python3-sklearn python3-pandas python3-dask \
    python3-distributed python3-pytest; do
    dpkg -s "$pkg" > /dev/null 2>&1 || need+=("$pkg")
  done
fi
for pkg in "$@"; do
  dpkg -s "$pkg" > /dev/null 2>&1 || need+=("$pkg")
done
[ ${#need[@]} -gt 0 ] || exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif have sudo; then
  as_root=(sudo)
else
  echo "install-deps: these Debian packages are missing: ${need[*]}" >&2
  echo "install-deps: install them as root (apt-get update && apt-get install --no-install-recommends ${need[*]})," \
    "or run this as a user who may use sudo" >&2
  exit 1
fi
echo "Installing: ${need[*]}"
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
