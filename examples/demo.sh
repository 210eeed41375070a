#!/usr/bin/env bash
# The demonstration run of `make demo`: a model fitted from samples, and evaltool on the
# bundled example models. Its files stay in BUILD/demo, so that every path it prints can be
# opened afterwards; a run starts that folder afresh.
# Usage: demo.sh [BUILD]
set -euo pipefail
build=${1:-build}
bin=$build/bin
work=$build/demo
rm -rf "$work"
mkdir -p "$work"

echo "== fittool: a Kriging model of the borehole samples (examples/fit/borehole.csv)"
"$bin/fittool" data=examples/fit/borehole.csv method=kriging out="$work/borehole.rss" report="$work/borehole.html" quiet=1
echo "-- the model at the points of examples/fit/points.txt, through evaltool:"
cp examples/fit/points.txt "$work/bore-points.txt"
"$bin/evaltool" rss="$work/borehole.rss" inp="$work/bore-points.txt" out="$work/flow.txt" > /dev/null
cat "$work/flow.txt"

echo
echo "== the example model (examples/plate/model.txt, converted to a binary status file)"
"$bin/cmdconvert" examples/plate/model.txt "$work/plate.rss"
"$bin/evaltool" rss="$work/plate.rss"

echo
echo "== the example model evaluated at the points of examples/plate/points.txt"
cp examples/plate/points.txt "$work/points.txt"
"$bin/evaltool" rss="$work/plate.rss" inp="$work/points.txt" out="$work/deflections.txt"
echo "-- input points:"
cat "$work/points.txt"
echo "-- output (one line per input line; \"' \" marks a line without data):"
cat "$work/deflections.txt"

echo
echo "== a feed-forward network of two outputs (examples/network/model.txt)"
"$bin/cmdconvert" examples/network/model.txt "$work/network.rss" 2> /dev/null
cp examples/network/points.txt "$work/net-points.txt"
"$bin/evaltool" rss="$work/network.rss" inp="$work/net-points.txt" > /dev/null
echo "-- input points:"
cat "$work/net-points.txt"
echo "-- output:"
cat "$work/net-points.txt.out"

echo
echo "== what evaltool takes (evaltool --help; without arguments it prints the same and exits with 255)"
"$bin/evaltool" --help

echo
echo "== versions (fittool --version, evaltool version)"
"$bin/fittool" --version
"$bin/evaltool" version

echo
echo "Demo finished: every step succeeded. Its files are in $work:"
echo "  borehole.rss (the fitted model), borehole.html (its report), flow.txt, plate.rss, deflections.txt,"
echo "  network.rss, net-points.txt.out; try $bin/evaltool rss=$work/borehole.rss"
