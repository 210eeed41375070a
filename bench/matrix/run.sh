#!/usr/bin/env bash
# Matrix library against OpenBLAS on one thread: product, LU solve and SVD at n = 100, 500,
# 1000, printed as GFLOP/s side by side. Installs Debian's OpenBLAS and LAPACKE (benchmark
# peers only) when they are missing, builds the two benchmark programs in their own build
# directory and runs them one after the other.
#   BUILD=<dir> (default build-bench)   JOBS=<n> (default 1)   REPS=<n> (default 3)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
JOBS=${JOBS:-1}
REPS=${REPS:-3}

if ! dpkg -s libopenblas-dev liblapacke-dev >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends libopenblas-dev liblapacke-dev
fi

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_BENCH=ON -DKV_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target matrix_bench matrix_bench_openblas -j "$JOBS"

export OPENBLAS_NUM_THREADS=1
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
ARGS=(--benchmark_format=csv --benchmark_repetitions="$REPS" --benchmark_report_aggregates_only=true)
"$BUILD/bin/matrix_bench" "${ARGS[@]}" >"$OUT/mtr.csv" 2>"$OUT/mtr.err"
"$BUILD/bin/matrix_bench_openblas" "${ARGS[@]}" >"$OUT/blas.csv" 2>"$OUT/blas.err"

echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "OpenBLAS: $(readlink -f "$(ldd "$BUILD/bin/matrix_bench_openblas" | awk '/libopenblas/ {print $3}')")"
echo "LAPACK behind LAPACKE: $(readlink -f "$(ldd "$BUILD/bin/matrix_bench_openblas" | awk '/liblapack\.so/ {print $3}')" 2>/dev/null || echo "(OpenBLAS)")"
echo "GFLOP/s, median of $REPS repetitions, one thread"
# Median rows only; the GFLOPS counter is the last column of the CSV.
awk -F, '
  FNR == 1 { for (i = 1; i <= NF; i++) if ($i == "\"GFLOPS\"" || $i == "GFLOPS") col = i; file++ ; next }
  $1 ~ /_median"?$/ {
    name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
    if (file == 1) { mine[name] = $col; order[++n] = name } else { peer[name] = $col }
  }
  END {
    printf "%-16s %12s %12s %10s\n", "operation", "mtr", "OpenBLAS", "OpenBLAS/mtr"
    for (i = 1; i <= n; i++) {
      k = order[i]
      printf "%-16s %12.2f %12.2f %10.2f\n", k, mine[k], peer[k], (mine[k] > 0 ? peer[k] / mine[k] : 0)
    }
  }' "$OUT/mtr.csv" "$OUT/blas.csv"
