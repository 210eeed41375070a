#!/usr/bin/env bash
# The likelihood search's local optimiser against NLopt's bounded optimisers (L-BFGS, SLSQP,
# MMA with the analytic gradient; BOBYQA without) on the same likelihoods from the same start
# points. Installs Debian's NLopt (a benchmark peer only) when it is missing, builds the
# comparison program in its own build directory and runs it on the accuracy benchmark's
# designs.
#   BUILD=<dir> (default build-bench)   JOBS=<n> (default 1)   any arguments go to optimizers.py
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
JOBS=${JOBS:-1}

if ! dpkg -s libnlopt-dev >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends libnlopt-dev
fi

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_BENCH=ON -DKV_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target kriging_optimizers -j "$JOBS"
/usr/bin/python3 "$ROOT/bench/kriging/optimizers.py" --program "$BUILD/bin/kriging_optimizers" "$@"
