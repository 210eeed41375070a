#!/usr/bin/env python3
"""Network fits against scikit-learn's MLPRegressor (lbfgs), on one thread: test RMSE on 2000
seeded points and time, on standard test functions of 2 to 8 inputs at 200 and 500 samples.

Both fit one hidden layer of 10 tanh nodes. Ours: Levenberg-Marquardt with 15% of the
samples held out for early stopping (patience 10), 3 seeded starts and the weight decay
chosen from the samples (OURS below; --no-decay trains without the decay). The peer:
MLPRegressor(hidden_layer_sizes=(10,), activation="tanh", solver="lbfgs", max_iter=MAX_ITER)
on standardised inputs and output (StandardScaler), fitted with 3 seeds; its RMSE is that of
the seed best on the TEST set (a choice no user could make, which favours the peer), its
time the sum of the 3 fits. Our time is that of one whole fit (all starts), each the best
of --repeat runs; the peer's sums are the best of --repeat too.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/fitting/networks.py [--repeat 3] [--quick] [--no-decay]
       [--designs 10]
"""
import argparse
import os
import time
import warnings

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

OURS = dict(hidden=10, transfer="TanSig", trainer="lm", epochs=200, validation=0.15, starts=3, overfitting=10,
            decay="auto")
MAX_ITER = 500
SEEDS = (1, 2, 3)


def branin(u):
    x1, x2 = 15 * u[:, 0] - 5, 15 * u[:, 1]
    return (x2 - 5.1 / (4 * np.pi**2) * x1**2 + 5 / np.pi * x1 - 6) ** 2 + 10 * (1 - 1 / (8 * np.pi)) * np.cos(x1) + 10


_H3A = np.array([[3.0, 10, 30], [0.1, 10, 35], [3.0, 10, 30], [0.1, 10, 35]])
_H3P = 1e-4 * np.array([[3689, 1170, 2673], [4699, 4387, 7470], [1091, 8732, 5547], [381, 5743, 8828]])
_H6A = np.array([[10, 3, 17, 3.5, 1.7, 8], [0.05, 10, 17, 0.1, 8, 14], [3, 3.5, 1.7, 10, 17, 8],
                 [17, 8, 0.05, 10, 0.1, 14]])
_H6P = 1e-4 * np.array([[1312, 1696, 5569, 124, 8283, 5886], [2329, 4135, 8307, 3736, 1004, 9991],
                        [2348, 1451, 3522, 2883, 3047, 6650], [4047, 8828, 8732, 5743, 1091, 381]])
_HALPHA = np.array([1.0, 1.2, 3.0, 3.2])


def hartmann(a, p):
    def f(u):
        return -np.sum(_HALPHA * np.exp(-np.sum(a[None] * (u[:, None, :] - p[None]) ** 2, axis=2)), axis=1)

    return f


def borehole(u):
    lo = np.array([0.05, 100, 63070, 990, 63.1, 700, 1120, 9855])
    hi = np.array([0.15, 50000, 115600, 1110, 116, 820, 1680, 12045])
    rw, r, tu, hu, tl, hl, l, kw = (lo + u * (hi - lo)).T
    lnr = np.log(r / rw)
    return 2 * np.pi * tu * (hu - hl) / (lnr * (1 + 2 * l * tu / (lnr * rw**2 * kw) + tu / tl))


def otl(u):
    lo = np.array([50, 25, 0.5, 1.2, 0.25, 50])
    hi = np.array([150, 70, 3, 2.5, 1.2, 300])
    rb1, rb2, rf, rc1, rc2, beta = (lo + u * (hi - lo)).T
    vb1 = 12 * rb2 / (rb1 + rb2)
    denom = beta * (rc2 + 9) + rf
    return ((vb1 + 0.74) * beta * (rc2 + 9) / denom + 11.35 * rf / denom
            + 0.74 * rf * beta * (rc2 + 9) / (denom * rc1))


def ishigami(u):
    x = -np.pi + 2 * np.pi * u
    return np.sin(x[:, 0]) + 7 * np.sin(x[:, 1]) ** 2 + 0.1 * x[:, 2] ** 4 * np.sin(x[:, 0])


def friedman(u):
    return 10 * np.sin(np.pi * u[:, 0] * u[:, 1]) + 20 * (u[:, 2] - 0.5) ** 2 + 10 * u[:, 3] + 5 * u[:, 4]


def piston(u):
    lo = np.array([30, 0.005, 0.002, 1000, 90000, 290, 340])
    hi = np.array([60, 0.020, 0.010, 5000, 110000, 296, 360])
    m, s, v0, k, p0, ta, t0 = (lo + u * (hi - lo)).T
    a = p0 * s + 19.62 * m - k * v0 / s
    v = s / (2 * k) * (np.sqrt(a**2 + 4 * k * p0 * v0 / t0 * ta) - a)
    return 2 * np.pi * np.sqrt(m / (k + s**2 * p0 * v0 / t0 * ta / v**2))


def camel(u):
    x, y = -3 + 6 * u[:, 0], -2 + 4 * u[:, 1]
    return (4 - 2.1 * x**2 + x**4 / 3) * x**2 + x * y + (-4 + 4 * y**2) * y**2


def rosenbrock(u):
    x = -2 + 4 * u
    return np.sum(100 * (x[:, 1:] - x[:, :-1] ** 2) ** 2 + (1 - x[:, :-1]) ** 2, axis=1)


CASES = [("branin", 2, branin), ("hartmann3", 3, hartmann(_H3A, _H3P)), ("otl", 6, otl),
         ("hartmann6", 6, hartmann(_H6A, _H6P)), ("borehole", 8, borehole), ("camel", 2, camel),
         ("ishigami", 3, ishigami), ("rosen4", 4, rosenbrock), ("friedman", 5, friedman), ("piston", 7, piston)]


def design(points, dims, seed):
    """A seeded Latin hypercube on the unit cube."""
    rng = np.random.default_rng(seed)
    cells = np.array([rng.permutation(points) for _ in range(dims)]).T
    return (cells + rng.random((points, dims))) / points


def rmse(a, b):
    return float(np.sqrt(np.mean((a - b) ** 2)))


def ours(X, y, test, truth, repeat, settings):
    from respsurf import NetworkRegressor

    best = float("inf")
    for _ in range(repeat):
        model = NetworkRegressor(seed=7, **settings)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            t0 = time.perf_counter()
            model.fit(X, y)
            best = min(best, time.perf_counter() - t0)
    return rmse(model.predict(test), truth), best


def peer(X, y, test, truth, repeat):
    from sklearn.exceptions import ConvergenceWarning
    from sklearn.neural_network import MLPRegressor
    from sklearn.preprocessing import StandardScaler

    best_time, best_rmse = float("inf"), float("inf")
    for _ in range(repeat):
        total, errors = 0.0, []
        for seed in SEEDS:
            t0 = time.perf_counter()
            xs, ys = StandardScaler().fit(X), StandardScaler().fit(y[:, None])
            net = MLPRegressor(hidden_layer_sizes=(10,), activation="tanh", solver="lbfgs", max_iter=MAX_ITER,
                               random_state=seed)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", ConvergenceWarning)
                net.fit(xs.transform(X), ys.transform(y[:, None]).ravel())
            total += time.perf_counter() - t0
            errors.append(rmse(ys.inverse_transform(net.predict(xs.transform(test))[:, None]).ravel(), truth))
        best_time, best_rmse = min(best_time, total), min(errors)
    return best_rmse, best_time


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3, help="runs per fit; the fastest counts (default 3)")
    parser.add_argument("--quick", action="store_true", help="200 samples only")
    parser.add_argument("--no-decay", action="store_true", help="train ours without the chosen decay")
    parser.add_argument("--designs", type=int, default=10,
                        help="seed of the sample designs, plus the sample count (default 10)")
    args = parser.parse_args()
    settings = {k: v for k, v in OURS.items() if not (args.no_decay and k == "decay")}

    sizes = (200,) if args.quick else (200, 500)
    print(f"ours: {settings}, seed 7; peer: MLPRegressor tanh lbfgs max_iter={MAX_ITER}, best of seeds {SEEDS}")
    head = f"{'case':<10} {'N':>4} {'our RMSE':>10} {'peer RMSE':>10} {'ratio':>6} {'our s':>7} {'peer s':>7} {'t ratio':>7}"
    print(head)
    print("-" * len(head))
    wins = faster = total = 0
    for name, dims, f in CASES:
        test = design(2000, dims, 99)
        truth = f(test)
        for n in sizes:
            X = design(n, dims, args.designs + n)
            y = f(X)
            our_rmse, our_time = ours(X, y, test, truth, args.repeat, settings)
            peer_rmse, peer_time = peer(X, y, test, truth, args.repeat)
            total += 1
            wins += our_rmse <= peer_rmse
            faster += our_time <= peer_time
            print(f"{name:<10} {n:>4} {our_rmse:>10.4g} {peer_rmse:>10.4g} {our_rmse / peer_rmse:>6.2f} "
                  f"{our_time:>7.3f} {peer_time:>7.3f} {our_time / peer_time:>7.2f}", flush=True)
    print(f"\nour RMSE at most the peer's: {wins} of {total}; our time at most the peer's: {faster} of {total}")


if __name__ == "__main__":
    main()
