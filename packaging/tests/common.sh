# Shared by the downstream checks: a scratch folder removed on exit, failing loudly, and
# the README's C example.
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The C block of the README that evaluates a model (it starts with the comment of
# examples/c/evaluate.c), written to $1; it must be that file, word for word.
readme_example() {
  local source=$1 out=$2
  awk '/^```c$/ { inside = 1; text = ""; next }
       /^```$/ && inside { inside = 0; if (text ~ /^\/\* Evaluates a model at one point/) { printf "%s", text; exit } }
       inside { text = text $0 "\n" }' "$source/README.md" > "$out"
  [ -s "$out" ] || fail "README.md has no C example that evaluates a model"
  cmp -s "$out" "$source/examples/c/evaluate.c" || fail "the README's C example differs from examples/c/evaluate.c"
}

# Runs an example program on the plate model at thickness 1, load 10, a sample point whose
# stored deflection the model gives back.
expect_plate_value() {
  local output
  output=$("$@" 1 10) || fail "$* exited with status $?"
  case $output in
    *" = "*) ;;
    *) fail "$* printed '$output', not 'name = value'" ;;
  esac
  echo "$output"
}
