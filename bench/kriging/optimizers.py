#!/usr/bin/env python3
"""Runs the optimiser comparison program on the accuracy benchmark's designs and prints one
table: per data set and optimiser, the best log-likelihood reached (as the gap to the best of
all), how many starts ended within 0.1 of that best, evaluations and milliseconds over all
starts, on one core.

Usage: optimizers.py --program build-bench/bin/kriging_optimizers [--functions ...]
           [--sizes 50,200,500] [--starts 8]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import accuracy  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--functions", default=",".join(accuracy.FUNCTIONS))
    parser.add_argument("--sizes", default="50,200,500")
    parser.add_argument("--starts", type=int, default=8)
    args = parser.parse_args()

    totals = {}
    print(f"{'function':10} {'N':>5} | {'optimizer':14} {'gap':>7} {'hits':>5} {'evals':>6} {'ms':>8}")
    with tempfile.TemporaryDirectory() as tmp:
        for name in args.functions.split(","):
            for points in map(int, args.sizes.split(",")):
                u, y = accuracy.design(name, points)
                path = os.path.join(tmp, f"{name}-{points}.csv")
                with open(path, "w") as out:
                    out.write(",".join([f"x{i + 1}" for i in range(u.shape[1])] + ["y"]) + "\n")
                    for row, value in zip(u, y):
                        out.write(",".join(repr(float(v)) for v in list(row) + [value]) + "\n")
                cores = os.sched_getaffinity(0)
                result = subprocess.run(["taskset", "-c", str(min(cores)), args.program, path, str(args.starts)],
                                        capture_output=True, text=True, check=True)
                for line in result.stdout.splitlines():
                    r = json.loads(line)
                    print(f"{name:10} {points:5} | {r['optimizer']:14} {r['gap']:7.2f} {r['hits']:>2}/{r['starts']:<2}"
                          f" {r['evaluations']:6} {1000 * r['seconds']:8.1f}")
                    t = totals.setdefault(r["optimizer"], {"best": 0, "hits": 0, "starts": 0, "seconds": 0.0,
                                                           "evaluations": 0, "cases": 0})
                    t["best"] += r["gap"] <= 0.1
                    t["hits"] += r["hits"]
                    t["starts"] += r["starts"]
                    t["seconds"] += r["seconds"]
                    t["evaluations"] += r["evaluations"]
                    t["cases"] += 1
                print()
    print("optimizer       best reached  starts ending at it   evaluations   seconds")
    for name, t in totals.items():
        print(f"{name:15} {t['best']:5}/{t['cases']:<6} {t['hits']:9}/{t['starts']:<9} {t['evaluations']:11}"
              f" {t['seconds']:9.2f}")


if __name__ == "__main__":
    main()
