#!/usr/bin/env python3
"""method=auto against every single method it chooses from, and the new defaults against the
old ones, on standard test functions: held-out RMSE on 2000 seeded points and fit time.

For every case (function, samples) the table gives the held-out RMSE of each single method
with its best settings (the candidates auto tries: Kriging, the radial bases, k-nearest, a
network, a quadratic or linear polynomial), of auto's choice, the ratio of auto's RMSE to the
best single method's, and auto's time against one Kriging fit (the default fit, no
cross-validation) and against fittool's default run of Kriging (the fit and its 5-fold
cross-validation). --defaults prints the held-out RMSE of the default Kriging and network
fits against the settings they had before (pattern search; one start without decay or
held-out stopping).

--network-settings prints how each combination of the networks' guards against overfitting
(decay, starts, held-out stopping) does, the measurement the network defaults were chosen by.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/fitting/auto.py [--repeat 3] [--designs 11]
       [--defaults | --network-settings]
"""
import argparse
import time
import warnings

import numpy as np

import respsurf
from networks import _H3A, _H3P, _H6A, _H6P, borehole, branin, friedman, hartmann, ishigami, otl  # the test functions
from respsurf import (AutoRegressor, KNearestRegressor, KrigingRegressor, NetworkRegressor, PolynomialRegressor,
                      RBFRegressor)


CASES = [("branin", branin, 2, 40), ("hartmann3", hartmann(_H3A, _H3P), 3, 80),
         ("hartmann6", hartmann(_H6A, _H6P), 6, 150), ("borehole", borehole, 8, 60),
         ("borehole", borehole, 8, 200), ("otl", otl, 6, 100), ("ishigami", ishigami, 3, 150),
         ("friedman", friedman, 5, 100)]


def lhs(n, d, rng):
    cells = np.column_stack([rng.permutation(n) for _ in range(d)])
    return (cells + rng.random((n, d))) / n


def samples(f, d, n, seed):
    """n seeded design points of f with their values, and 2000 held-out points with theirs."""
    rng = np.random.default_rng(seed * 1000 + n)
    X = lhs(n, d, rng)
    Xt = rng.random((2000, d))
    return X, f(X), Xt, f(Xt)


def quadratic(d):
    names = [f"x{j + 1}" for j in range(d)]
    terms = ["c0"] + [f"c{j + 1}*{x}" for j, x in enumerate(names)]
    k = d + 1
    for a in range(d):
        for b in range(a, d):
            terms.append(f"c{k}*{names[a]}*{names[b]}")
            k += 1
    return " + ".join(terms), k


def singles(d, n):
    """The single methods auto chooses from, with the settings it gives them."""
    out = [("kriging", KrigingRegressor())]
    out += [(f"rbf {b}", RBFRegressor(basis=b)) for b in ("LINEAR", "CUBIC", "THIN", "GAUSS")]
    out += [("knearest", KNearestRegressor()), ("network", NetworkRegressor())]
    formula, terms = quadratic(d)
    if 0.8 * n >= 2 * terms:
        out.append(("quadratic", PolynomialRegressor(formula=formula)))
    return out


def timed(estimator, X, y, repeat):
    best, fitted = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            fitted = estimator.fit(X, y)
        best = min(best, time.perf_counter() - start)
    return fitted, best


def kriging_with_cv(X, y, repeat):
    """fittool's default Kriging run: the fit and a model for each of 5 folds, 2 at a time."""
    from sklearn.model_selection import cross_val_predict
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            KrigingRegressor().fit(X, y)
            cross_val_predict(KrigingRegressor(), X, y, cv=5, n_jobs=2)
        best = min(best, time.perf_counter() - start)
    return best


def rmse(model, Xt, yt):
    return float(np.sqrt(np.mean((model.predict(Xt) - yt) ** 2)))


def run_auto(args):
    print(f"{'case':<14} {'N':>4} | {'best single':<14} {'RMSE':>9} | {'auto chose':<14} {'RMSE':>9} {'ratio':>6} | "
          f"{'auto s':>7} {'krig s':>7} {'x fit':>6} {'krigCV s':>8} {'x CV':>5}")
    within = 0
    for name, f, d, n in CASES:
        X, y, Xt, yt = samples(f, d, n, args.designs)
        scores = {label: rmse(est.fit(X, y), Xt, yt) for label, est in singles(d, n)}
        best_label = min(scores, key=scores.get)
        auto, auto_s = timed(AutoRegressor(), X, y, args.repeat)
        chosen = auto.chosen()
        chose = chosen["method"] + (" " + chosen["options"].split("=")[-1] if chosen["options"] else "")
        if chosen["method"] == "polynomial":
            chose = "polynomial"
        auto_rmse = rmse(auto, Xt, yt)
        _, kriging_s = timed(KrigingRegressor(), X, y, args.repeat)
        cv_s = kriging_with_cv(X, y, args.repeat)
        ratio = auto_rmse / scores[best_label]
        within += ratio <= 1.1
        print(f"{name:<14} {n:>4} | {best_label:<14} {scores[best_label]:>9.4g} | {chose:<14} {auto_rmse:>9.4g} "
              f"{ratio:>6.2f} | {auto_s:>7.3f} {kriging_s:>7.3f} {auto_s / kriging_s:>6.1f} {cv_s:>8.3f} "
              f"{auto_s / cv_s:>5.1f}")
    print(f"auto within 1.1x of the best single method: {within} of {len(CASES)}")


def run_defaults(args):
    print(f"{'case':<14} {'N':>4} | {'kriging default':>15} {'pattern':>9} {'ratio':>6} | {'network default':>15} "
          f"{'before':>9} {'ratio':>6}")
    for name, f, d, n in CASES + [("borehole", borehole, 8, 50), ("hartmann6", hartmann(_H6A, _H6P), 6, 100)]:
        X, y, Xt, yt = samples(f, d, n, args.designs)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            k_new = rmse(KrigingRegressor().fit(X, y), Xt, yt)
            k_old = rmse(KrigingRegressor(optimizer="pattern").fit(X, y), Xt, yt)
            n_new = rmse(NetworkRegressor().fit(X, y), Xt, yt)
            n_old = rmse(NetworkRegressor(decay=0, validation=0, starts=1).fit(X, y), Xt, yt)
        print(f"{name:<14} {n:>4} | {k_new:>15.4g} {k_old:>9.4g} {k_new / k_old:>6.2f} | {n_new:>15.4g} "
              f"{n_old:>9.4g} {n_new / n_old:>6.2f}")


NETWORK_SETTINGS = {
    "before": dict(decay=0, validation=0, starts=1),
    "decay": dict(decay="auto", validation=0, starts=1),
    "decay+starts": dict(decay="auto", validation=0, starts=3),
    "starts": dict(decay=0, validation=0, starts=3),
    "val+starts": dict(decay=0, validation=0.15, starts=3, overfitting=10),
    "all": dict(decay="auto", validation=0.15, starts=3, overfitting=10),
}


def run_network_settings(args):
    """The choice of the networks' defaults: held-out RMSE of each combination of the guards
    against overfitting, on the cases above and at 500 samples, for two design seeds."""
    cases = CASES + [("borehole", borehole, 8, 50), ("hartmann6", hartmann(_H6A, _H6P), 6, 100),
                     ("borehole", borehole, 8, 500), ("hartmann6", hartmann(_H6A, _H6P), 6, 500)]
    near = dict.fromkeys(NETWORK_SETTINGS, 0)
    logs = dict.fromkeys(NETWORK_SETTINGS, 0.0)
    print(f"{'case':<14} {'N':>4} | " + " ".join(f"{k:>12}" for k in NETWORK_SETTINGS))
    for seed in (args.designs, 5):
        for name, f, d, n in cases:
            X, y, Xt, yt = samples(f, d, n, seed)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                r = {k: rmse(NetworkRegressor(**o).fit(X, y), Xt, yt) for k, o in NETWORK_SETTINGS.items()}
            for k, v in r.items():
                near[k] += v <= 1.05 * min(r.values())
                logs[k] += np.log(v / r["before"])
            print(f"{name:<14} {n:>4} | " + " ".join(f"{v:>12.4g}" for v in r.values()))
    runs = 2 * len(cases)
    print("within 5% of the best: " + ", ".join(f"{k} {v} of {runs}" for k, v in near.items()))
    print("geometric mean of RMSE / before: " + ", ".join(f"{k} {np.exp(v / runs):.3f}" for k, v in logs.items()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--designs", type=int, default=11, help="seed of the designs")
    parser.add_argument("--defaults", action="store_true")
    parser.add_argument("--network-settings", action="store_true", help="how the networks' defaults were chosen")
    args = parser.parse_args()
    print(f"respsurf {respsurf.__version__}")
    (run_network_settings if args.network_settings else run_defaults if args.defaults else run_auto)(args)


if __name__ == "__main__":
    main()
