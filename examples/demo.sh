#!/usr/bin/env bash
# The demonstration run of `make demo`: a model fitted from samples, and evaltool on the
# bundled example models.
set -euo pipefail
# The argument is the evaltool program; its tools stand beside it.
bin=$(dirname "${1:-build/bin/evaltool}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== fittool: a Kriging model of the borehole samples (examples/fit/borehole.csv)"
"$bin/fittool" data=examples/fit/borehole.csv method=kriging out="$work/borehole.rss" quiet=1
echo "-- the model at the points of examples/fit/points.txt, through evaltool:"
cp examples/fit/points.txt "$work/bore-points.txt"
"$bin/evaltool" rss="$work/borehole.rss" inp="$work/bore-points.txt" out="$work/flow.txt" > /dev/null
cat "$work/flow.txt"

echo
echo "== evaltool version"
"$bin/evaltool" version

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
echo "== evaltool without arguments (prints its usage and exits with status 255)"
status=0
"$bin/evaltool" || status=$?
if [ "$status" -ne 255 ]; then
  echo "unexpected exit status $status" >&2
  exit 1
fi
echo "(exit status $status)"
