#!/usr/bin/env bash
# What a user tries first on each program: --version names the program and the toolkit's
# version, --help and -h print how to call it; each on standard output, with status 0 and
# nothing on standard error. evaltool's word "version" keeps its own answer and wins.
# Usage: check-programs.sh BIN_DIR
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
bin=$1

# program, text its help shows
for entry in "fittool:data=SAMPLES.csv" "studytool:studytool rss=MODEL.rss" "designtool:designtool plan inputs=" "evaltool:evaltool rss=_rss_file_" "cmdconvert:cmdconvert IN OUT" \
  "exprcalc:exprcalc --vars"; do
  program=${entry%%:*} usage=${entry#*:}
  for switch in --version --help -h; do
    status=0
    "$bin/$program" "$switch" > "$scratch/out" 2> "$scratch/err" || status=$?
    [ "$status" -eq 0 ] || fail "$program $switch exited with status $status"
    [ ! -s "$scratch/err" ] || fail "$program $switch wrote to standard error: $(cat "$scratch/err")"
    if [ "$switch" = --version ]; then
      grep -Eqx "$program \(respsurf\) [0-9]+\.[0-9]+\.[0-9]+ - build [0-9a-f]+" "$scratch/out" ||
        fail "$program --version printed '$(cat "$scratch/out")'"
    else
      grep -qF -- "$usage" "$scratch/out" || fail "$program $switch does not show '$usage': $(cat "$scratch/out")"
    fi
  done
done

"$bin/fittool" version | grep -q "^fittool (respsurf) " || fail "fittool version is not fittool --version"
# The word version lists the libraries whatever else is given.
"$bin/evaltool" version --help | grep -q "RspSrf libraries:" || fail "evaltool version --help did not list the libraries"
"$bin/evaltool" --version version | grep -q "RspSrf libraries:" || fail "evaltool --version version did not list the libraries"
echo "every program answers --version, --help and -h"
