#!/bin/sh
# A stand-in for an expensive simulation: the Branin function of two inputs, printed as the
# last line of output, after some chatter as a real solver would print.
# Usage: simulate.sh X1 X2
[ $# -eq 2 ] || { echo "usage: simulate.sh X1 X2" >&2; exit 2; }
echo "solving at x1=$1 x2=$2"
awk -v x1="$1" -v x2="$2" 'BEGIN {
    pi = atan2(0, -1)
    a = x2 - 5.1 / (4 * pi * pi) * x1 * x1 + 5 / pi * x1 - 6
    printf "%.12g\n", a * a + 10 * (1 - 1 / (8 * pi)) * cos(x1) + 10
}'
