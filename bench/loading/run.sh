#!/usr/bin/env bash
# Time to load and evaluate models of very many inputs through evaltool: a formula surface
# (the sum of its inputs plus a parameter) and a k-nearest surface of three samples, at
# 10,000 to 80,000 inputs. Loading should grow linearly with the number of inputs.
# Usage: bench/loading/run.sh [BUILD_DIR]   (default build; run `make` first)
set -euo pipefail
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
def inputs(n):
    return ''.join(f'\t\t.INPUT_CREATE("Double")  {{\n\t\t\tname,string,"x{i}"\n\t\t}}\n' for i in range(n))
def header(kind, n):
    return (f'.RSPSRF_STATUS("class {kind}")  {{\n\tversion,int,3040\n\tfactory,string,"{kind}"\n'
            f'\tnInputs,int,{n}\n\tnOutputs,int,1\n\t.MODEL_INFO()  {{\n\t\tnInputs,int,{n}\n\t\tnOutputs,int,1\n')
output = '\t\t.OUTPUT_CREATE("Double")  {\n\t\t\tname,string,"f"\n\t\t}\n\t}\n'
for n in (10000, 20000, 40000, 80000):
    formula = '+'.join(f"kv('x{i}')" for i in range(n))
    with open(f'{work}/formula{n}.txt', 'w') as f:
        f.write(header('UserPolyRspSrf', n) + f'\t\texpression,string,"prm(0)+{formula}"\n' + inputs(n) + output +
                '\t.PARAMETERS_DATA()  {\n\t\t.PARAMETER()  {\n\t\t\tname,string,"Param_0"\n'
                '\t\t\tmin,double,-1e10\n\t\t\tmax,double,1e10\n\t\t\tvalue,double,0.5\n\t\t}\n\t}\n}\n')
    rows = ',\n'.join(', '.join([str(p)] * n + [str(10 * (p + 1))]) for p in range(3))
    with open(f'{work}/knearest{n}.txt', 'w') as f:
        f.write(header('KNearest', n) + '\t\tpoints,int,2\n' + inputs(n) + output +
                f'\t.DOECONTEXT_DATA()  {{\n\t\tnpoints,int,3\n\t\tvalues,vdouble, {rows}\n\t}}\n'
                '\t.PARAMETERS_DATA()  {\n\t\texponent,double,2\n\t\tpoints,int,2\n\t}\n}\n')
    with open(f'{work}/points{n}.txt', 'w') as f:
        f.write(', '.join(['1'] * n) + '\n')
PY

printf '%-10s %8s %12s %12s\n' model inputs "seconds" "file MB"
for kind in formula knearest; do
  for n in 10000 20000 40000 80000; do
    "$bin/cmdconvert" "$work/$kind$n.txt" "$work/$kind$n.rss" >/dev/null 2>&1
    start=$(date +%s.%N)
    "$bin/evaltool" rss="$work/$kind$n.rss" inp="$work/points$n.txt" out="$work/out" >/dev/null
    end=$(date +%s.%N)
    case "$(cat "$work/out")" in "' ERROR"*|"' "*) echo "$kind$n: not evaluated" >&2; exit 1 ;; esac
    awk -v k="$kind" -v n="$n" -v s="$start" -v e="$end" -v b="$(stat -c %s "$work/$kind$n.rss")" \
      'BEGIN { printf "%-10s %8d %12.3f %12.1f\n", k, n, e - s, b / 1048576 }'
  done
done
