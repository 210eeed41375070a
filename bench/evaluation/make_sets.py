#!/usr/bin/env python3
"""Training tables and query points for the evaluation benchmark.

Usage: make_sets.py FUNCTION OUTDIR [--sizes 100,500,1000] [--points M] [--seed S]

FUNCTION is one that bench/fitting/make_data.py knows (borehole, hartmann6, ...). Writes
  OUTDIR/train_N.csv  for each size N: make_data.py's Latin hypercube table, seeded with N
                      as bench/fitting does, so that both benchmarks fit the same samples;
  OUTDIR/points.f64   M query points uniform in the function's input box, raw little-endian
                      float64, row-major (M x inputs);
  OUTDIR/points.txt   the same points as tab-separated text, one a line, for evaltool.
The text carries 17 significant digits, which read back to the very doubles of the binary
file, so that every program evaluates the same points.
"""
import argparse
import os
import subprocess
import sys

import numpy as np

FITTING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fitting")
sys.path.insert(0, FITTING)
import make_data  # noqa: E402


def input_box(name):
    """Lower and upper bounds of the inputs.

    make_data's functions map the unit cube affinely onto their inputs, so the corners of
    the cube give the box without repeating its bounds here.
    """
    function, dims, _ = make_data.FUNCTIONS[name]
    lo, _ = function([0.0] * dims)
    hi, _ = function([1.0] * dims)
    return np.array(lo, dtype=np.float64), np.array(hi, dtype=np.float64)


def write_points(name, count, seed, outdir):
    lo, hi = input_box(name)
    rng = np.random.default_rng(seed)
    points = lo + (hi - lo) * rng.random((count, lo.size))
    points.astype("<f8", copy=False).tofile(os.path.join(outdir, "points.f64"))
    np.savetxt(os.path.join(outdir, "points.txt"), points, fmt="%.17g", delimiter="\t")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("function", choices=sorted(make_data.FUNCTIONS))
    parser.add_argument("outdir")
    parser.add_argument("--sizes", default="100,500,1000", help="training sizes, comma-separated")
    parser.add_argument("--points", type=int, default=1_000_000, help="query points")
    parser.add_argument("--seed", type=int, default=20240, help="seed of the query points")
    args = parser.parse_args()
    if args.points < 1:
        parser.error("--points must be positive")
    os.makedirs(args.outdir, exist_ok=True)

    script = os.path.join(FITTING, "make_data.py")
    for size in (int(s) for s in args.sizes.split(",") if s):
        out = os.path.join(args.outdir, f"train_{size}.csv")
        subprocess.run([sys.executable, script, args.function, str(size), str(size), out], check=True)
    write_points(args.function, args.points, args.seed, args.outdir)


if __name__ == "__main__":
    main()
