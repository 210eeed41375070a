#!/usr/bin/env bash
# The demonstration run of `make demo`: what evaltool says about itself.
set -euo pipefail
evaltool=${1:-build/bin/evaltool}

echo "== evaltool version"
"$evaltool" version

echo
echo "== evaltool without arguments (prints its usage and exits with status 255)"
status=0
"$evaltool" || status=$?
if [ "$status" -ne 255 ]; then
  echo "unexpected exit status $status" >&2
  exit 1
fi
echo "(exit status $status)"
