#!/usr/bin/env python3
"""Prediction time of the peer libraries on one thread, for the evaluation benchmark.

Usage: peer_eval.py TRAIN.csv POINTS.f64 [--cases A,B,...] [--repeat R] [--predictions DIR]

TRAIN.csv is a make_data.py table (inputs, then the output in the last column); POINTS.f64
holds the query points as raw little-endian float64, row-major, as many columns as inputs.
Each peer is fitted untimed, then its prediction of every point is timed (best of R runs),
the scaling of the query points included, since our models scale every point they
evaluate. One line per case: "CASE SECONDS".

Cases, each doing per point the work of the model of the same name:
  Kriging         GaussianProcessRegressor, fixed anisotropic RBF kernel, mean only
  Kriging-predict the same through predict() itself (only when named in --cases)
  KNearest        KNeighborsRegressor, 5 neighbours, 1/d weights, algorithm 'auto'
  KNearest-brute  the same with algorithm 'brute', the search our model does
  RBF-LINEAR, RBF-CUBIC, RBF-THIN, RBF-GAUSS
                  RBFInterpolator with 'linear', 'cubic', 'thin_plate_spline', 'gaussian'
"""
import os
import sys

# Before numpy loads: the BLAS and OpenMP pools size themselves once, at import. OpenBLAS
# core and cache overrides in the environment are dropped, as bench/fitting does, so that
# the library picks its kernels itself.
for _name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_name] = "1"
for _name in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
    os.environ.pop(_name, None)

import argparse  # noqa: E402
import time  # noqa: E402
import warnings  # noqa: E402

import numpy as np  # noqa: E402
from scipy.interpolate import RBFInterpolator  # noqa: E402
from sklearn.gaussian_process import GaussianProcessRegressor  # noqa: E402
from sklearn.gaussian_process.kernels import RBF  # noqa: E402
from sklearn.neighbors import KNeighborsRegressor  # noqa: E402

RBF_KERNELS = {"RBF-LINEAR": "linear", "RBF-CUBIC": "cubic", "RBF-THIN": "thin_plate_spline",
               "RBF-GAUSS": "gaussian"}
CASES = ["Kriging", "KNearest", "KNearest-brute"] + list(RBF_KERNELS)
# Not run unless asked for: the library's predict() with its superfluous triangular solve.
EXTRA_CASES = ["Kriging-predict"]

# Entries of the points x samples cross-covariance formed at once. Formed whole, a million
# points would take gigabytes. Which block is fastest varies with N, by up to a factor of
# two between 2^15 and 2^18 entries (allocation and cache effects, not arithmetic), so the
# Kriging case is timed with both ends and the better counts: the peer's best showing.
GP_BLOCK_ENTRIES = (1 << 15, 1 << 17)


def read_training(path):
    with open(path) as f:
        header = f.readline().strip().split(",")
    data = np.loadtxt(path, delimiter=",", skiprows=1, ndmin=2)
    if data.shape[1] != len(header) or data.shape[1] < 2:
        sys.exit(f"{path}: expected a header and rows of {len(header)} numbers")
    return data[:, :-1].copy(), data[:, -1].copy()


def read_points(path, inputs):
    raw = np.fromfile(path, dtype="<f8")
    if raw.size == 0 or raw.size % inputs:
        sys.exit(f"{path}: {raw.size} doubles are not rows of {inputs} inputs")
    return raw.reshape(-1, inputs)


class Scaling:
    """x -> (x - offset) / spread per input, with the training set's statistics."""

    def __init__(self, offset, spread):
        self.offset = offset
        self.spread = np.where(spread != 0.0, spread, 1.0)

    def __call__(self, x):
        return (x - self.offset) / self.spread


def min_max(x):
    lo, hi = x.min(axis=0), x.max(axis=0)
    return Scaling(lo, hi - lo)


def standard(x):
    return Scaling(x.mean(axis=0), x.std(axis=0, ddof=1))


def kriging(x, y, block_entries, library_predict=False):
    # Our Kriging standardises inputs and output and evaluates a constant regression term
    # plus one Gaussian correlation per sample. The length scales decide the values, not
    # the work (one exp per sample either way), so they are fixed rather than fitted; the
    # nugget keeps the Cholesky factorisation of the fit alive for smooth kernels on the
    # larger sets, and does not enter the prediction's cost either.
    scale = standard(x)
    model = GaussianProcessRegressor(kernel=RBF(length_scale=np.ones(x.shape[1])), optimizer=None,
                                     normalize_y=True, alpha=1e-8)
    model.fit(scale(x), y)
    block = max(1, block_entries // x.shape[0])
    kernel, train, alpha = model.kernel_, model.X_train_, model.alpha_
    mean, std = model._y_train_mean, model._y_train_std

    def predict(points):
        out = np.empty(points.shape[0])
        for start in range(0, points.shape[0], block):
            stop = start + block
            if library_predict:
                out[start:stop] = model.predict(scale(points[start:stop]), return_std=False)
            else:
                # predict()'s own mean path. scikit-learn 1.2 solves L v = k(x) for every point
                # in predict() even when only the mean is asked for (N^2 work per point that
                # nothing uses); our model computes the mean alone, and so does this.
                out[start:stop] = std * (kernel(scale(points[start:stop]), train) @ alpha) + mean
        return out

    return predict


def knearest(x, y, algorithm):
    # Our KNearest measures distances in inputs scaled by the samples' ranges and weights
    # the 5 nearest by 1/d (exponent 1), taking a sample's value where a point meets it;
    # weights="distance" is the same rule.
    scale = min_max(x)
    model = KNeighborsRegressor(n_neighbors=5, weights="distance", algorithm=algorithm)
    model.fit(scale(x), y)
    return lambda points: model.predict(scale(points))


def radial(x, y, kernel):
    # Our radial-basis surface scales inputs to [0, 1] by the samples' ranges and sums one
    # basis function per sample, with no polynomial term: degree=-1 is that model. scipy
    # would add a linear polynomial for 'cubic' and 'thin_plate_spline' by default (n + 1
    # more terms per point, next to N basis functions) and warns that without it those
    # kernels need not give a solvable system; ours are solved without it too, and they
    # solve here. epsilon=1 on [0, 1] inputs makes 'gaussian' exp(-r^2), our GAUSS; the
    # other kernels are scale-free. Our THIN is r^2 log(r^2 + 1) where scipy's is r^2 log r:
    # another function, the same work.
    scale = min_max(x)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        model = RBFInterpolator(scale(x), y, kernel=kernel, epsilon=1.0, degree=-1)
    return lambda points: model(scale(points))


def make_case(name, x, y):
    """The case's prediction functions: variants of one computation, the fastest counts."""
    if name in ("Kriging", "Kriging-predict"):
        return [kriging(x, y, entries, library_predict=name == "Kriging-predict") for entries in GP_BLOCK_ENTRIES]
    if name == "KNearest":
        return [knearest(x, y, "auto")]
    if name == "KNearest-brute":
        return [knearest(x, y, "brute")]
    return [radial(x, y, RBF_KERNELS[name])]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("train")
    parser.add_argument("points")
    parser.add_argument("--cases", default=",".join(CASES), help="comma-separated, of " + ", ".join(CASES))
    parser.add_argument("--repeat", type=int, default=3, help="timed runs per case; the best counts")
    parser.add_argument("--predictions", help="directory to write each case's predictions to (CASE.txt)")
    args = parser.parse_args()
    cases = [c for c in args.cases.split(",") if c]
    unknown = [c for c in cases if c not in CASES + EXTRA_CASES]
    if unknown:
        parser.error("unknown case(s): " + ", ".join(unknown))
    if args.repeat < 1:
        parser.error("--repeat must be positive")

    x, y = read_training(args.train)
    points = read_points(args.points, x.shape[1])
    for name in cases:
        best = float("inf")
        for predict in make_case(name, x, y):
            for _ in range(args.repeat):
                start = time.perf_counter()
                values = predict(points)
                best = min(best, time.perf_counter() - start)
        if args.predictions:
            os.makedirs(args.predictions, exist_ok=True)
            np.savetxt(os.path.join(args.predictions, name + ".txt"), values, fmt="%.17g")
        print(f"{name} {best:.6f}", flush=True)


if __name__ == "__main__":
    main()
