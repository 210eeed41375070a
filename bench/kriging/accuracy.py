#!/usr/bin/env python3
"""Held-out accuracy and build time of the toolkit's Kriging against scikit-learn's
GaussianProcessRegressor, on standard test functions and seeded Latin hypercube designs.

Times are the best of --repeat builds (default 3), for the peer without restarts too up to
500 points.

Every case: a design of N points in the unit cube, 2000 uniform held-out points, Gaussian
correlation and a constant trend. The toolkit fits with its likelihood optimizer (nugget
auto, the default starts) timed on one core and on all cores, and with its pattern search;
the peer is GaussianProcessRegressor on standardised inputs with ConstantKernel * anisotropic
RBF (their default bounds), normalize_y=True and its own optimizer, without restarts and with 5, on one thread.

The peers' results are kept in a cache file (they take long and do not change); --peers-only
fills it, so it can run apart from the rest.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/kriging/accuracy.py
           [--functions branin,...] [--sizes 20,50,...] [--cache FILE] [--peers-only]
"""
import argparse
import json
import math
import os
import random
import sys
import time
import warnings

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fitting"))
import make_data  # noqa: E402

FUNCTIONS = ["branin", "forrester", "hartmann3", "hartmann6", "otlcircuit", "borehole"]
SIZES = [20, 50, 100, 200, 500, 1000]
HELD_OUT = 2000


def design(name, points):
    function, dims, _ = make_data.FUNCTIONS[name]
    rng = random.Random(1000 * points + FUNCTIONS.index(name))
    u = np.array(make_data.latin_hypercube(points, dims, rng))
    return u, np.array([function(list(row))[1] for row in u])


def held_out(name):
    function, dims, _ = make_data.FUNCTIONS[name]
    u = np.random.default_rng(7 + FUNCTIONS.index(name)).random((HELD_OUT, dims))
    return u, np.array([function(list(row))[1] for row in u])


def rmse(predicted, truth):
    return float(np.sqrt(np.mean((predicted - truth) ** 2)))


def peer(u, y, ut, yt, restarts):
    from sklearn.gaussian_process import GaussianProcessRegressor
    from sklearn.gaussian_process.kernels import RBF, ConstantKernel

    # Inputs standardised, as scikit-learn advises for kernels with length scales.
    mean, std = u.mean(axis=0), u.std(axis=0)
    u, ut = (u - mean) / std, (ut - mean) / std
    kernel = ConstantKernel(1.0) * RBF(np.ones(u.shape[1]))
    model = GaussianProcessRegressor(kernel, normalize_y=True, n_restarts_optimizer=restarts, random_state=0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        start = time.perf_counter()
        model.fit(u, y)
        seconds = time.perf_counter() - start
    return seconds, rmse(model.predict(ut), yt)


def ours(u, y, ut, yt, one_core, **options):
    from respsurf import KrigingRegressor

    cores = os.sched_getaffinity(0)
    if one_core:
        os.sched_setaffinity(0, {min(cores)})
    try:
        model = KrigingRegressor(**options)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            start = time.perf_counter()
            model.fit(u, y)
            seconds = time.perf_counter() - start
    finally:
        os.sched_setaffinity(0, cores)
    return seconds, rmse(model.predict(ut), yt)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--functions", default=",".join(FUNCTIONS))
    parser.add_argument("--sizes", default=",".join(map(str, SIZES)))
    parser.add_argument("--cache", default=os.path.join(HERE, "peers.json"))
    parser.add_argument("--peers-only", action="store_true")
    parser.add_argument("--repeat", type=int, default=3,
                        help="times are the best of this many builds, ours and the peer's without restarts "
                             "up to 500 points (its 1000-point fits take minutes; one timing is kept)")
    args = parser.parse_args()
    functions = args.functions.split(",")
    sizes = [int(s) for s in args.sizes.split(",")]
    cache = json.load(open(args.cache)) if os.path.exists(args.cache) else {}

    header = (f"{'function':10} {'N':>5} | {'RMSE':>9} {'1 core s':>8} {'2 cores':>8} | {'pattern':>9} | "
              f"{'GPR RMSE':>9} {'s':>7} | {'GPR+5':>9} {'s':>7} | {'/best':>6} {'speed':>6}")
    if not args.peers_only:
        print(header)
    rows = []
    for name in functions:
        ut, yt = held_out(name)
        for n in sizes:
            u, y = design(name, n)
            for restarts in (0, 5):
                key = f"{name}/{n}/{restarts}"
                if key not in cache:
                    cache[key] = peer(u, y, ut, yt, restarts)
                    json.dump(cache, open(args.cache, "w"), indent=1)
            # The peer's time without restarts, the best of as many fits as ours (its result
            # does not change from fit to fit).
            timings = cache.setdefault(f"{name}/{n}/0/times", [cache[f"{name}/{n}/0"][0]])
            while n <= 500 and len(timings) < args.repeat:
                timings.append(peer(u, y, ut, yt, 0)[0])
                json.dump(cache, open(args.cache, "w"), indent=1)
            if args.peers_only:
                print(name, n, cache[f"{name}/{n}/0"], cache[f"{name}/{n}/5"], flush=True)
                continue
            one = min((ours(u, y, ut, yt, True, optimizer="likelihood") for _ in range(args.repeat)),
                      key=lambda fit: fit[0])
            both = min((ours(u, y, ut, yt, False, optimizer="likelihood") for _ in range(args.repeat)),
                       key=lambda fit: fit[0])
            try:
                pattern = ours(u, y, ut, yt, True)
            except Exception:  # the pattern search without a nugget fails on dense designs
                pattern = (float("nan"), float("nan"))
            gp0, gp5 = (min(timings), cache[f"{name}/{n}/0"][1]), cache[f"{name}/{n}/5"]
            best = min(gp0[1], gp5[1])
            ratio, speed = one[1] / best, gp0[0] / one[0]
            rows.append((name, n, ratio, speed))
            print(f"{name:10} {n:5} | {one[1]:9.3g} {one[0]:8.3f} {both[0]:8.3f} | {pattern[1]:9.3g} | "
                  f"{gp0[1]:9.3g} {gp0[0]:7.2f} | {gp5[1]:9.3g} {gp5[0]:7.2f} | {ratio:6.2f} {speed:6.1f}",
                  flush=True)
    if rows:
        within = sum(1 for r in rows if r[2] <= 1.05)
        print(f"\nRMSE within 5% of the better peer (or better): {within} of {len(rows)} "
              f"({100.0 * within / len(rows):.0f}%); worst ratio {max(r[2] for r in rows):.2f}")
        large = [r for r in rows if r[1] >= 200]
        if large:
            print(f"build speed against the peer without restarts at N >= 200, one core: "
                  f"at least {min(r[3] for r in large):.1f}x (median "
                  f"{sorted(r[3] for r in large)[len(large) // 2]:.1f}x)")


if __name__ == "__main__":
    main()
