#!/usr/bin/env python3
"""Kriging on 10^4 - 10^6 samples: the toolkit's local approximation against exact Kriging and
scikit-learn's GaussianProcessRegressor, side by side in one run.

Every case: a seeded uniform design in the unit cube mapped to the function's box, 10,000
uniform held-out points (another seed). Ours: respsurf.KrigingRegressor() with its defaults
(approximation=auto: local above 5,000 samples), fitted in a child process whose peak memory
(ru_maxrss) is reported; held-out Q2, RMSE, the share of held-out points within 1.96 predicted
standard deviations, and the time of 1,000,000 predictions on every core.

Peers, in the same run:
  exact       the toolkit's exact Kriging (approximation=none) on the same samples, where it is
              feasible (--exact-sizes, default 5000, of --exact-functions, default borehole;
              10,000 samples take over half an hour), against the local form on them
  sklearn     GaussianProcessRegressor (ConstantKernel * anisotropic RBF, normalize_y, its own
              optimizer without restarts, inputs standardised) on the largest seeded subset it
              fits within our fit's wall time: subsets of 100, 141, 200, ... points are fitted
              until one takes longer than ours; the best held-out RMSE of those within the time
              is reported (the goal: ours at least 10x lower). Every fit runs alone, free to use every
              core (scikit-learn's BLAS as our threads)

Functions: those of bench/fitting/make_data.py, e.g. borehole (8 inputs; the goals' case),
otlcircuit (6), hartmann6 (6), ishigami (3). --huge adds one fit of 1,000,000 OTL-circuit samples
(6 inputs): time and memory.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/kriging/large.py
           [--sizes 10000,100000] [--functions borehole,otlcircuit,hartmann6,ishigami] [--exact-sizes 5000] [--exact-functions borehole]
           [--huge] [--subset 2000]
"""
import argparse
import json
import math
import os
import resource
import subprocess
import sys
import time

import numpy as np


HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fitting"))
import make_data  # noqa: E402


def design(name, n, seed):
    f, d, _ = make_data.FUNCTIONS[name]
    u = np.random.default_rng(seed).random((n, d))
    return u, np.array([f(row)[1] for row in u])


def scores(y, mean, sd):
    error = y - mean
    rmse = float(np.sqrt(np.mean(error**2)))
    q2 = float(1 - np.mean(error**2) / np.var(y))
    coverage = float(np.mean(np.abs(error) <= 1.96 * sd)) if sd is not None else float("nan")
    return rmse, q2, coverage


def child_ours(name, n, approximation, predictions, subset):
    """Runs in a child process: one fit, its scores, its peak memory."""
    import respsurf
    u, y = design(name, n, 1)
    t, yt = design(name, 10000, 99)
    start = time.perf_counter()
    model = respsurf.KrigingRegressor(approximation=approximation, subset=subset or None).fit(u, y)
    fit = time.perf_counter() - start
    mean, sd = model.predict(t, return_std=True)
    rmse, q2, coverage = scores(yt, mean, sd)
    predict = None
    if predictions:
        many = np.random.default_rng(7).random((predictions, u.shape[1]))
        start = time.perf_counter()
        model.predict(many)
        predict = time.perf_counter() - start
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(json.dumps({"fit": fit, "rmse": rmse, "q2": q2, "coverage": coverage, "predict": predict,
                      "method": model.model_.method, "mb": rss}))


def child_sklearn(name, n, budget):
    """The largest subsets scikit-learn fits within the budget, and the best RMSE of them."""
    import warnings
    from sklearn.exceptions import ConvergenceWarning
    from sklearn.gaussian_process import GaussianProcessRegressor
    from sklearn.gaussian_process.kernels import RBF, ConstantKernel
    warnings.simplefilter("ignore", ConvergenceWarning)
    u, y = design(name, n, 1)
    t, yt = design(name, 10000, 99)
    best = None
    size = 100
    while size <= n:
        x = u[:size]
        centre, spread = x.mean(axis=0), x.std(axis=0)
        kernel = ConstantKernel() * RBF(length_scale=np.ones(u.shape[1]))
        gp = GaussianProcessRegressor(kernel=kernel, normalize_y=True, random_state=0)
        start = time.perf_counter()
        gp.fit((x - centre) / spread, y[:size])
        seconds = time.perf_counter() - start
        if seconds > budget:
            break
        rmse, q2, _ = scores(yt, gp.predict((t - centre) / spread), None)
        if best is None or rmse < best["rmse"]:
            best = {"size": size, "seconds": seconds, "rmse": rmse, "q2": q2}
        size = int(round(size * math.sqrt(2)))
    print(json.dumps(best))


def run_child(args):
    # Each case's children run one after the other, each free to use every core.
    out = subprocess.run([sys.executable, __file__, "--child"] + [str(a) for a in args], capture_output=True,
                         text=True)
    if out.returncode != 0:
        return {"error": out.stderr.strip().splitlines()[-1] if out.stderr.strip() else "failed"}
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        kind = sys.argv[2]
        if kind == "ours":
            child_ours(sys.argv[3], int(sys.argv[4]), sys.argv[5], int(sys.argv[6]), int(sys.argv[7]))
        else:
            child_sklearn(sys.argv[3], int(sys.argv[4]), float(sys.argv[5]))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10000,100000")
    parser.add_argument("--functions", default="borehole,otlcircuit,hartmann6,ishigami")
    parser.add_argument("--exact-sizes", default="5000")
    parser.add_argument("--exact-functions", default="borehole")
    parser.add_argument("--huge", action="store_true")
    parser.add_argument("--subset", type=int, default=0, help="the local form's subset (default: its own)")
    options = parser.parse_args()

    print(f"{'case':24s} {'fit s':>8s} {'MB':>7s} {'Q2':>11s} {'RMSE':>10s} {'cover':>6s} {'1e6 pred s':>10s}")
    for name in options.functions.split(","):
        exact_sizes = options.exact_sizes.split(",") if name in options.exact_functions.split(",") else []
        for n in [int(s) for s in exact_sizes if s]:
            exact = run_child(["ours", name, n, "none", 0, 0])
            local = run_child(["ours", name, n, "local", 0, options.subset])
            for label, r in (("exact", exact), ("local", local)):
                if "error" in r:
                    print(f"{name} {n} {label}: {r['error']}")
                    continue
                print(f"{name + ' ' + str(n) + ' ' + label:24s} {r['fit']:8.1f} {r['mb']:7.0f} {r['q2']:11.8f} "
                      f"{r['rmse']:10.4g} {r['coverage']:6.3f}")
            if "error" not in exact and "error" not in local:
                print(f"  local/exact: RMSE ratio {local['rmse'] / exact['rmse']:.2f} (goal <= 1.2), "
                      f"time {exact['fit'] / local['fit']:.0f}x less (goal >= 10x)")
        for n in [int(s) for s in options.sizes.split(",") if s]:
            ours = run_child(["ours", name, n, "auto", 1000000 if n == 100000 else 0, options.subset])
            if "error" in ours:
                print(f"{name} {n}: {ours['error']}")
                continue
            predict = f"{ours['predict']:10.2f}" if ours["predict"] else f"{'':>10s}"
            print(f"{name + ' ' + str(n) + ' ours':24s} {ours['fit']:8.1f} {ours['mb']:7.0f} {ours['q2']:11.8f} "
                  f"{ours['rmse']:10.4g} {ours['coverage']:6.3f} {predict}   ({ours['method']})")
            peer = run_child(["sklearn", name, n, ours["fit"]])
            if peer and "error" not in peer:
                print(f"{name + ' ' + str(n) + ' sklearn':24s} {peer['seconds']:8.1f} {'':>7s} {peer['q2']:11.8f} "
                      f"{peer['rmse']:10.4g} {'':>6s} {'':>10s}   ({peer['size']} samples in our fit's time)")
                print(f"  sklearn/ours RMSE: {peer['rmse'] / ours['rmse']:.1f}x (goal >= 10x)")
            else:
                print(f"{name} {n} sklearn: no subset fits within {ours['fit']:.1f} s")
    if options.huge:
        huge = run_child(["ours", "otlcircuit", 1000000, "auto", 1000000, options.subset])
        if "error" in huge:
            print(f"otlcircuit 1000000: {huge['error']}")
        else:
            print(f"{'otlcircuit 1000000 ours':24s} {huge['fit']:8.1f} {huge['mb']:7.0f} {huge['q2']:11.8f} "
                  f"{huge['rmse']:10.4g} {huge['coverage']:6.3f} {huge['predict']:10.2f}   ({huge['method']})")


if __name__ == "__main__":
    main()
