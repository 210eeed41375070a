#!/usr/bin/env bash
# fittool against scikit-learn's GaussianProcessRegressor on the Borehole function (8 inputs),
# Gaussian correlation and constant regression, in one run: the single fit, fittool end to end
# (read, fit, 5-fold cross-validation on every core, write) and the peer's fit on one thread,
# each with its held-out RMSE on 2000 other points.
# Usage: bench/fitting/run.sh [BUILD_DIR] [POINTS...]   (default build, 100 300 1000)
# Needs python3-sklearn (apt-get install python3-sklearn) for the Debian python, /usr/bin/python3
# unless PYTHON names another that has it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
sizes=${*:-100 300 1000}
python=${PYTHON:-/usr/bin/python3}
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/make_data.py" borehole 2000 99 "$work/test.csv"
tail -n +2 "$work/test.csv" | cut -d, -f1-8 | tr ',' '\t' > "$work/points.txt"

# Held-out RMSE of a status file, through evaltool.
rmse() {
  "$bin/evaltool" rss="$1" inp="$work/points.txt" out="$work/pred.txt" > /dev/null
  paste -d, "$work/pred.txt" <(tail -n +2 "$work/test.csv" | cut -d, -f9) |
    awk -F, '{ d = $1 - $2; s += d * d; n++ } END { printf "%.4g", sqrt(s / n) }'
}

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }'
}

printf '%6s | %10s %10s | %12s %8s | %10s %10s | %8s %8s\n' N "fit s" "RMSE" "fittool s" "/fit" "peer s" "RMSE" "peer/fit" "peer/ft"
for n in $sizes; do
  python3 "$here/make_data.py" borehole "$n" "$n" "$work/train.csv"
  single=$(seconds "$bin/fittool" data="$work/train.csv" out="$work/m.rss" folds=0 quiet=1)
  ours=$(rmse "$work/m.rss")
  full=$(seconds "$bin/fittool" data="$work/train.csv" out="$work/m.rss" quiet=1)
  read -r peer peerRmse < <(env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 \
    "$python" "$here/peer_gp.py" "$work/train.csv" "$work/test.csv")
  awk -v n="$n" -v s="$single" -v r="$ours" -v f="$full" -v p="$peer" -v pr="$peerRmse" 'BEGIN {
    printf "%6d | %10.2f %10s | %12.2f %8.2f | %10.2f %10s | %8.1f %8.1f\n", n, s, r, f, f / s, p, pr, p / s, p / f }'
done
