#!/usr/bin/env python3
"""Formula fits (nonlinear least squares) against scipy's least_squares(method="lm") from the
same start, on one thread: final sum of squares (ratio to scipy's), whether our build status
called the fit a success, and time.

Every formula has seeded noisy samples of known parameters and four starts: easy (near the
answer), hard (far from it) and badly scaled both ways (outputs times 1e-3 and 1e3, the
amplitude parameters' starts with them), whose sum of squares must be the easy start's
times the square of the factor.

The second part starts every formula from starts spread over orders of magnitude: each
parameter's true value times 10^k (k from -3 to 3) times a seeded factor in [1/2, 2] with a
seeded sign (one in four negative), three starts for every k. The Borehole flow rate, fitted
by the formula a*rw^b*(Hu-Hl)/L^c, joins it on the 120 bundled samples and on a seeded
200-point design, with the README's start among its starts. A fit reaches the minimum when its
sum of squares is within 1.001x of the least any fit of the same data found (ours with either
solver, scipy's, and scipy's from the true values). Counted per formula for our default
(trustregion: two Levenberg-Marquardt runs, parameters scaled by the Jacobian's columns and
as they are, the lower sum of squares kept), our older line search (solver=linesearch) and
scipy's lm (MINPACK with its defaults), with the median time of one fit.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/fitting/formulas.py [--repeat 3]
       [--part table|spread|both]
"""
import argparse
import csv
import math
import os
import random
import time
import warnings

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from scipy.optimize import least_squares  # noqa: E402

# name, formula (the toolkit's language), the same in numpy, inputs' ranges, parameters,
# true values, hard start, the parameters that scale with the outputs.
CASES = [
    ("decay+sine", "a*exp(-b*x1)+c*sin(d*x2)", lambda p, x: p[0] * np.exp(-p[1] * x[0]) + p[2] * np.sin(p[3] * x[1]),
     [(0, 3), (0, 3)], "abcd", [1.0, 0.8, 0.5, 1.3], [5.0, 3.0, 2.0, 0.3], "ac"),
    ("logarithm", "a*log(x1-b)+c", lambda p, x: p[0] * np.log(x[0] - p[1]) + p[2],
     [(1, 5)], "abc", [2.0, -0.5, 1.0], [5.0, -3.0, 0.0], "ac"),
    ("growth", "a*exp(b*x1)", lambda p, x: p[0] * np.exp(p[1] * x[0]),
     [(0, 3)], "ab", [2.0, 0.5], [10.0, -1.0], "a"),
    ("logistic", "a/(1+exp(-b*(x1-c)))", lambda p, x: p[0] / (1 + np.exp(-p[1] * (x[0] - p[2]))),
     [(0, 10)], "abc", [3.0, 1.5, 5.0], [1.0, 0.2, 1.0], "a"),
    ("power law", "a*x1^b", lambda p, x: p[0] * x[0] ** p[1],
     [(0.5, 4)], "ab", [1.5, 1.7], [10.0, 0.2], "a"),
    ("gaussian peak", "a*exp(-(((x1-b)/c)^2))", lambda p, x: p[0] * np.exp(-(((x[0] - p[1]) / p[2]) ** 2)),
     [(0, 10)], "abc", [2.0, 4.0, 1.5], [1.0, 6.0, 4.0], "a"),
    ("sinusoid", "a*sin(b*x1+c)+d", lambda p, x: p[0] * np.sin(p[1] * x[0] + p[2]) + p[3],
     [(0, 6)], "abcd", [1.0, 1.2, 0.5, 2.0], [3.0, 1.0, 0.0, 0.0], "ad"),
    ("saturation", "a*x1/(b+x1)", lambda p, x: p[0] * x[0] / (p[1] + x[0]),
     [(0, 10)], "ab", [3.0, 2.0], [0.5, 10.0], "a"),
    ("two exponentials", "a*exp(-b*x1)+c*exp(-d*x1)", lambda p, x: p[0] * np.exp(-p[1] * x[0]) + p[2] * np.exp(-p[3] * x[0]),
     [(0, 5)], "abcd", [2.0, 3.0, 1.0, 0.3], [1.0, 1.0, 1.0, 0.1], "ac"),
    ("rise", "a*(1-exp(-b*x1))", lambda p, x: p[0] * (1 - np.exp(-p[1] * x[0])),
     [(0, 5)], "ab", [4.0, 0.7], [1.0, 5.0], "a"),
    ("damped wave", "a*exp(-b*x1)*cos(c*x1)", lambda p, x: p[0] * np.exp(-p[1] * x[0]) * np.cos(p[2] * x[0]),
     [(0, 6)], "abc", [2.0, 0.4, 2.0], [1.0, 1.0, 1.5], "a"),
    ("rational", "(a+b*x1)/(1+c*x1)", lambda p, x: (p[0] + p[1] * x[0]) / (1 + p[2] * x[0]),
     [(0, 4)], "abc", [1.0, 2.0, 0.5], [0.0, 0.0, 0.0], "ab"),
]


def samples(case, points=100, seed=1):
    _, _, f, ranges, _, truth, _, _ = case
    rng = np.random.default_rng(seed)
    x = np.array([rng.uniform(lo, hi, points) for lo, hi in ranges])
    y = f(truth, x)
    return x, y + 0.02 * np.std(y) * rng.standard_normal(points)


def ours(formula, names, x, y, start, repeat, solver=None):
    from respsurf import FitError, FormulaRegressor

    text = ",".join(f"{n}={v!r}" for n, v in zip(names, start))
    best = float("inf")
    for _ in range(repeat):
        model = FormulaRegressor(formula=formula, start=text, solver=solver)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            t0 = time.perf_counter()
            try:
                model.fit(x.T, y)
            except FitError:  # the formula is not defined at the start
                return float("inf"), time.perf_counter() - t0, False
            best = min(best, time.perf_counter() - t0)
    with np.errstate(all="ignore"):
        sse = float(np.sum((model.predict(x.T) - y) ** 2))
    return (sse if math.isfinite(sse) else float("inf")), best, not caught


def scipy_lm(f, x, y, start, repeat):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        with np.errstate(all="ignore"):
            try:
                r = least_squares(lambda p: f(p, x) - y, np.array(start, dtype=float), method="lm")
            except ValueError:  # the formula is not defined at the start
                return float("inf"), time.perf_counter() - t0
        best = min(best, time.perf_counter() - t0)
    sse = 2 * r.cost
    return (sse if math.isfinite(sse) else float("inf")), best


# a*rw^b*(Hu-Hl)/L^c in the estimators' input names x1 .. x8.
BOREHOLE_FORMULA = "a*x1^b*(x4-x6)/x7^c"
BOREHOLE_INPUTS = ["rw", "r", "Tu", "Hu", "Tl", "Hl", "L", "Kw"]


def borehole_model(p, x):
    return p[0] * x[0] ** p[1] * (x[3] - x[5]) / x[6] ** p[2]


def borehole_bundled():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "..", "examples", "fit", "borehole.csv")
    with open(path) as f:
        rows = list(csv.reader(f))
    header, values = rows[0], np.array([[float(v) for v in row] for row in rows[1:]])
    x = np.array([values[:, header.index(n)] for n in BOREHOLE_INPUTS])
    return x, values[:, header.index("y")]


def borehole_design(points=200, seed=200):
    import importlib.util

    here = os.path.dirname(os.path.abspath(__file__))
    spec = importlib.util.spec_from_file_location("make_data", os.path.join(here, "make_data.py"))
    make_data = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(make_data)
    rng = random.Random(seed)
    rows = [make_data.borehole(u) for u in make_data.latin_hypercube(points, 8, rng)]
    x = np.array([[inputs[i] for inputs, _ in rows] for i in range(8)])
    return x, np.array([y for _, y in rows])


def spread_starts(truth, seed):
    """Three starts for every k in -3..3: truth * 10^k * factor in [1/2, 2], a quarter negative."""
    rng = random.Random(seed)
    starts = []
    for k in range(-3, 4):
        for _ in range(3):
            starts.append([v * 10.0 ** k * 2.0 ** rng.uniform(-1, 1) * (-1 if rng.random() < 0.25 else 1)
                           for v in truth])
    return starts


def spread(repeat):
    problems = []
    for case in CASES:
        name, formula, f, _, names, truth, _, _ = case
        x, y = samples(case)
        problems.append((name, formula, f, names, x, y, truth, spread_starts(truth, len(problems) + 1)))
    for label, (x, y) in (("borehole 120", borehole_bundled()), ("borehole 200", borehole_design())):
        # The true values of a formula that only approximates: scipy's fit from near them.
        truth = list(least_squares(lambda p: borehole_model(p, x) - y, [3e4, 2.0, 1.0], method="lm").x)
        starts = [[1.0, 2.0, 1.0]] + spread_starts(truth, len(problems) + 1)
        problems.append((label, BOREHOLE_FORMULA, borehole_model, "abc", x, y, truth, starts))

    solvers = ("trustregion", "linesearch", "scipy")
    print(f"{'formula':17} {'starts':>6} | " + " | ".join(f"{s:>11} {'ms':>6}" for s in solvers))
    totals = {s: 0 for s in solvers}
    count = 0
    for name, formula, f, names, x, y, truth, starts in problems:
        results = {s: [] for s in solvers}
        for start in starts:
            for solver in solvers[:2]:
                sse, seconds, _ = ours(formula, names, x, y, start, repeat, solver)
                results[solver].append((sse, seconds))
            results["scipy"].append(scipy_lm(f, x, y, start, repeat))
        least = min(scipy_lm(f, x, y, truth, 1)[0], *(sse for r in results.values() for sse, _ in r))
        row = []
        for s in solvers:
            reached = sum(sse <= 1.001 * least for sse, _ in results[s])
            totals[s] += reached
            row.append(f"{reached:>5} of {len(starts):<3} {1000 * np.median([t for _, t in results[s]]):6.2f}")
        count += len(starts)
        print(f"{name:17} {len(starts):>6} | " + " | ".join(row))
    print(f"{'all':17} {count:>6} | " + " | ".join(f"{totals[s]:>5} of {count:<3} {'':6}" for s in solvers))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--part", choices=("table", "spread", "both"), default="both")
    args = parser.parse_args()
    if args.part != "table":
        spread(args.repeat)
        if args.part == "spread":
            return
        print()
    print(f"{'formula':17} {'start':7} | {'SSE':>10} {'ok':>3} {'ms':>7} | {'scipy SSE':>10} {'ms':>7} | "
          f"{'SSE ratio':>9} {'time ratio':>10}")
    within = total = claimed = 0
    ratios = []
    for case in CASES:
        name, formula, f, _, names, truth, hard, scaled = case
        x, y = samples(case)
        easy = [1.2 * v for v in truth]
        for label, start, factor in (("easy", easy, 1.0), ("hard", hard, 1.0), ("small", easy, 1e-3),
                                     ("large", easy, 1e3)):
            start = [v * factor if n in scaled else v for n, v in zip(names, start)]
            ys = y * factor
            sse, seconds, success = ours(formula, names, x, ys, start, args.repeat)
            peer_sse, peer_seconds = scipy_lm(f, x, ys, start, args.repeat)
            ratio = sse / peer_sse if peer_sse > 0 else float("inf")
            total += 1
            within += ratio <= 1.001
            claimed += success and ratio > 1.001
            ratios.append(seconds / peer_seconds)
            print(f"{name:17} {label:7} | {sse:10.4g} {'yes' if success else 'no':>3} {1000 * seconds:7.2f} | "
                  f"{peer_sse:10.4g} {1000 * peer_seconds:7.2f} | {ratio:9.4f} {seconds / peer_seconds:10.2f}")
    print(f"\nSSE within 1.001x of scipy lm's: {within} of {total}; success claimed where it was not: {claimed}; "
          f"time ratio median {np.median(ratios):.2f} (ours / scipy)")


if __name__ == "__main__":
    main()
