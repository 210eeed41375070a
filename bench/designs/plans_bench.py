#!/usr/bin/env python3
"""Sampling plans against OpenTURNS and scipy, side by side in one run.

Usage: PATH=build/bin:$PATH plans_bench.py [--seeds S]

For n = 50 points in d = 5 and n = 200 in d = 10, over S seeds (default 5): the smallest
distance between two points and the squared centred L2 discrepancy of the points in [0, 1]^d,
both measured here with scipy (scipy.spatial.distance.pdist, scipy.stats.qmc.discrepancy with
method="CD"), and the wall time of making the plan:
  designtool lhs                 criterion=phip (its default) and criterion=discrepancy
  OpenTURNS                      SimulatedAnnealingLHS with SpaceFillingPhiP (its default profile)
  scipy                          LatinHypercube(optimization="random-cd")
  plain LHS                      scipy's LatinHypercube without optimisation
designtool's time is that of the whole command (start, plan, CSV written); the peers' that of
their Python calls. Medians over the seeds.
"""
import argparse
import csv
import io
import statistics
import subprocess
import time

import numpy as np
import openturns as ot
from scipy.spatial.distance import pdist
from scipy.stats import qmc


def measure(points):
    points = np.asarray(points, dtype=float)
    return pdist(points).min(), qmc.discrepancy(points, method="CD")


def designtool(n, d, seed, criterion):
    inputs = ",".join(f"x{i}:0:1" for i in range(d))
    started = time.perf_counter()
    result = subprocess.run(["designtool", "plan", f"inputs={inputs}", f"points={n}", f"seed={seed}",
                             f"criterion={criterion}"], check=True, capture_output=True, text=True)
    seconds = time.perf_counter() - started
    rows = list(csv.reader(io.StringIO(result.stdout)))[1:]
    return [[float(v) for v in row] for row in rows], seconds


def openturns(n, d, seed):
    ot.RandomGenerator.SetSeed(seed)
    started = time.perf_counter()
    law = ot.ComposedDistribution([ot.Uniform(0.0, 1.0)] * d)
    algorithm = ot.SimulatedAnnealingLHS(ot.LHSExperiment(law, n), ot.SpaceFillingPhiP(), ot.GeometricProfile())
    points = np.array(algorithm.generate())
    return points, time.perf_counter() - started


def scipy_cd(n, d, seed):
    started = time.perf_counter()
    points = qmc.LatinHypercube(d, optimization="random-cd", seed=seed).random(n)
    return points, time.perf_counter() - started


def plain(n, d, seed):
    started = time.perf_counter()
    points = qmc.LatinHypercube(d, seed=seed).random(n)
    return points, time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seeds", type=int, default=5)
    args = parser.parse_args()
    makers = [
        ("designtool lhs (phip, default)", lambda n, d, s: designtool(n, d, s, "phip")),
        ("designtool lhs criterion=discrepancy", lambda n, d, s: designtool(n, d, s, "discrepancy")),
        ("OpenTURNS SimulatedAnnealingLHS (phiP)", openturns),
        ("scipy LatinHypercube random-cd", scipy_cd),
        ("plain LHS (scipy)", plain),
    ]
    for n, d in ((50, 5), (200, 10)):
        print(f"\nn = {n}, d = {d}, medians over {args.seeds} seeds")
        print(f"  {'':40}{'min distance':>14}{'CD^2':>12}{'seconds':>10}")
        for name, make in makers:
            distances, discrepancies, times = [], [], []
            for seed in range(1, args.seeds + 1):
                points, seconds = make(n, d, seed)
                distance, discrepancy = measure(points)
                distances.append(distance)
                discrepancies.append(discrepancy)
                times.append(seconds)
            print(f"  {name:40}{statistics.median(distances):>14.3f}{statistics.median(discrepancies):>12.5f}"
                  f"{statistics.median(times):>10.3f}")


if __name__ == "__main__":
    main()
