#!/usr/bin/env bash
# Evaluation speed side by side: the batch evaluation of the C API on 1 and 2 threads against
# the peer libraries on one thread (scikit-learn's Gaussian process and k-nearest regressors,
# scipy's RBFInterpolator), for Kriging, KNearest and four radial-basis surfaces fitted to
# borehole (8 inputs) and hartmann6 (6 inputs) at N = 100, 500, 1000 samples, each predicting
# the same POINTS uniform points. Then evaltool end to end on those points as text against
# the batch call.
#
# Usage: bench/evaluation/run.sh [BUILD_DIR] [POINTS]   (default build-bench, 1000000)
#   PYTHON=<python with numpy, scipy, sklearn> (default /usr/bin/python3; Debian's
#   python3-sklearn)   PEER_REPEAT=<n> timed runs per peer case, the best counts (default 3)
#
# Builds nothing. BUILD_DIR must hold an optimised build with the benchmarks:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_BENCH=ON
#   cmake --build build-bench
# Without BUILD_DIR/bin/evaluate_bench the peers are still measured and our columns stay
# empty (exit status 1). evaluate_bench also exits 1 when a batch result differs from
# single evaluation; such rows are marked "!" and the run exits 1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-bench}
points=${2:-1000000}
python=${PYTHON:-/usr/bin/python3}
repeat=${PEER_REPEAT:-3}
functions=(borehole hartmann6)
sizes=(100 500 1000)
methods=(Kriging KNearest RBF-LINEAR RBF-CUBIC RBF-THIN RBF-GAUSS)

[[ $points =~ ^[1-9][0-9]*$ ]] || { echo "POINTS must be a positive integer, not '$points'" >&2; exit 2; }
[[ -x $build/bin/fittool && -x $build/bin/evaltool ]] || {
  echo "$build/bin has no fittool and evaltool: configure and build it first (see the head of $0)" >&2
  exit 2
}
bin=$(cd "$build/bin" && pwd)
bench=$bin/evaluate_bench
status=0 mismatch=0
if [[ ! -x $bench ]]; then
  echo "NOTE: $bench is missing (configure $build with -DKV_BUILD_BENCH=ON and build it);" >&2
  echo "      only the peers are measured, our columns stay empty." >&2
  bench=""
  status=1
fi
"$python" -c 'import numpy, scipy, sklearn' 2>/dev/null || {
  echo "$python lacks numpy, scipy or sklearn (apt-get install python3-sklearn, or set PYTHON)" >&2
  exit 2
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fit_options() {
  case $1 in
    Kriging) echo "method=kriging correlation=GAUSSIAN regression=CONSTANT" ;;
    KNearest) echo "method=knearest k=5 exponent=1" ;;
    RBF-*) echo "method=rbf basis=${1#RBF-}" ;;
  esac
}

# Seconds of evaluate_bench's 1- and 2-thread lines and of the peers, by function/N/method;
# "-" when not measured. flag marks rows whose numbers are missing or wrong.
declare -A ours1 ours2 peer flag
# The borehole N=500 Kriging batch time on 2 threads, for the end-to-end line.
e2e_batch=""

for f in "${functions[@]}"; do
  echo "# $f: data, $points points" >&2
  "$python" "$here/make_sets.py" "$f" "$work/$f" --sizes "$(IFS=,; echo "${sizes[*]}")" --points "$points"
  for n in "${sizes[@]}"; do
    train=$work/$f/train_$n.csv
    for m in "${methods[@]}"; do
      key=$f/$n/$m
      rss=$work/$f/$n-$m.rss
      ours1[$key]=- ours2[$key]=- flag[$key]=""
      # shellcheck disable=SC2046  # the options are words by design
      if ! "$bin/fittool" data="$train" out="$rss" folds=0 quiet=1 $(fit_options "$m") > "$work/fit.log" 2>&1; then
        echo "fittool failed for $key:" >&2
        cat "$work/fit.log" >&2
        flag[$key]=" fit failed"
        status=1
        continue
      fi
      [[ -n $bench ]] || continue
      echo "# $key: evaluate_bench" >&2
      rc=0
      "$bench" "$rss" "$work/$f/points.f64" 1 2 > "$work/bench.out" || rc=$?
      if ((rc == 1)); then
        flag[$key]=" !"
        mismatch=1
        status=1
      elif ((rc != 0)); then
        flag[$key]=" failed"
        status=1
        continue
      fi
      ours1[$key]=$(awk '!/^#/ && $1 == 1 { print $2 }' "$work/bench.out")
      ours2[$key]=$(awk '!/^#/ && $1 == 2 { print $2 }' "$work/bench.out")
      if [[ $f == borehole && $n == 500 && $m == Kriging ]]; then e2e_batch=${ours2[$key]}; fi
    done
    echo "# $f/$n: peers" >&2
    if ! env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1 \
      "$python" "$here/peer_eval.py" "$train" "$work/$f/points.f64" --repeat "$repeat" > "$work/peer.out"; then
      echo "peer_eval.py failed for $f/$n" >&2
      status=1
    fi
    while read -r c s; do
      peer[$f/$n/$c]=$s
    done < "$work/peer.out"
  done
done

# Ratios of two numbers, "-" when either is missing.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "-" }'; }
secs() { awk -v s="$1" 'BEGIN { if (s == "-" || s == "") print "-"; else printf "%.4f", s }'; }

echo
echo "Evaluation of $points points; ours: evalResponseSurfaceBatch, best of 3; peers: one thread, best of $repeat."
echo "peer/ours is the peer's time over ours on 1 thread (2 or more: we are twice as fast or better)."
echo "KNearest(brute) is the peer's exhaustive search beside its default tree search; ours searches exhaustively."
if ((mismatch)); then echo "! marks models whose batch results differ from single evaluation (evaluate_bench's messages above)."; fi
printf '%-10s %5s  %-16s %10s %10s %8s %10s %10s\n' function N method "ours 1t s" "ours 2t s" "2t x" "peer s" "peer/ours"
for f in "${functions[@]}"; do
  for n in "${sizes[@]}"; do
    for m in "${methods[@]}" KNearest-brute; do
      if [[ $m == KNearest-brute ]]; then key=$f/$n/KNearest label="KNearest(brute)"; else key=$f/$n/$m label=$m; fi
      p=${peer[$f/$n/$m]:--}
      printf '%-10s %5s  %-16s %10s %10s %8s %10s %10s%s\n' "$f" "$n" "$label" "$(secs "${ours1[$key]}")" \
        "$(secs "${ours2[$key]}")" "$(ratio "${ours1[$key]}" "${ours2[$key]}")" "$(secs "$p")" \
        "$(ratio "$p" "${ours1[$key]}")" "${flag[$key]}"
    done
  done
done

# evaltool end to end: reading the text, evaluating, writing the results, against the
# batch call alone on the same points.
echo
model=$work/borehole/500-Kriging.rss
if [[ -f $model ]]; then
  # Best of three, as the batch time is.
  wall=""
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    "$bin/evaltool" rss="$model" inp="$work/borehole/points.txt" out="$work/results.txt" threads=2 > /dev/null
    end=$(date +%s.%N)
    wall=$(awk -v s="$start" -v e="$end" -v b="$wall" 'BEGIN { t = e - s; if (b == "" || t < b) b = t; printf "%.4f", b }')
  done
  echo "evaltool borehole N=500 Kriging, $points points as text, threads=2: $wall s wall (best of 3);" \
    "batch API on 2 threads $(secs "${e2e_batch:--}") s; evaltool/batch $(ratio "$wall" "${e2e_batch:--}")"
else
  echo "evaltool end to end: no borehole N=500 Kriging model" >&2
  status=1
fi
exit $status
