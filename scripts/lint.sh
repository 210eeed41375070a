#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy over the library and program sources (tests,
# fuzz targets and benchmarks are left out), using the compile commands of a build folder.
# Usage: scripts/lint.sh [BUILD_DIR] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${2:-$(nproc)}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "lint: $build/compile_commands.json is missing: configure the build first" >&2
  exit 2
fi
git ls-files '*.cpp' | grep -v -e '/tests/' -e '/fuzz/' -e '^bench/' |
  xargs -P "$jobs" -n 4 clang-tidy -p "$build" --quiet 2> >(grep -v -e '^[0-9]* warnings\? generated' -e '^Suppressed' -e 'Use -header-filter' -e 'Use -system-headers' >&2)
