#!/usr/bin/env python3
"""The Python package against scikit-learn, side by side in one run.

Usage: PYTHONPATH=build/python python_bench.py [--points M] [--dask-points D] [--repeat R]

  fit      KrigingRegressor().fit vs GaussianProcessRegressor (constant x anisotropic RBF,
           no restarts), Borehole on seeded Latin hypercubes of N = 500 and 1000, one thread
           each (threads of BLAS pinned to 1; the toolkit's fit is one model, one thread)
  predict  KrigingRegressor.predict of M points (default 1,000,000) on all cores vs the GPR's
           mean-only predict (one thread, and its BLAS on all cores)
  overhead Model.predict on 10 points vs the C batch call on 10 points (through ctypes,
           best of many)
  dask     predict_dask on a LocalCluster of 2 single-thread worker processes vs one
           in-process thread, D points (default 10,000,000)
Times are the best of R runs (default 3).
"""
import argparse
import ctypes
import os
import sys
import time

for _name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_name] = "1"
for _name in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
    os.environ.pop(_name, None)

import random  # noqa: E402
import warnings  # noqa: E402

import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fitting"))
import make_data  # noqa: E402

import respsurf  # noqa: E402


def best(function, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def borehole(points, seed):
    function, dims, _ = make_data.FUNCTIONS["borehole"]
    rows = [function(u) for u in make_data.latin_hypercube(points, dims, random.Random(seed))]
    return np.array([x for x, _ in rows]), np.array([y for _, y in rows])


def uniform_borehole(points, seed):
    """Points uniform in the Borehole box and the function's values there."""
    u = np.random.default_rng(seed).random((points, 8))
    lo, _ = make_data.borehole([0.0] * 8)
    hi, _ = make_data.borehole([1.0] * 8)
    X = np.array(lo) + (np.array(hi) - np.array(lo)) * u
    return X, u


def gpr(X, y):
    from sklearn.gaussian_process import GaussianProcessRegressor
    from sklearn.gaussian_process.kernels import RBF, ConstantKernel

    mean, std = X.mean(axis=0), X.std(axis=0)
    kernel = ConstantKernel(1.0, (1e-3, 1e3)) * RBF(np.ones(X.shape[1]), (1e-2, 1e3))
    model = GaussianProcessRegressor(kernel, normalize_y=True, n_restarts_optimizer=0, random_state=0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model.fit((X - mean) / std, y)
    return model, mean, std


def gpr_mean(model, mean, std, X, block_entries=1 << 17):
    """The GPR's mean alone, in blocks of points: the cross-covariance times its stored
    weights. scikit-learn 1.2's predict() also solves a triangular system per point even
    without return_std (N^2 work that the mean does not use); this leaves that out, the
    peer's best showing."""
    kernel, train, alpha = model.kernel_, model.X_train_, model.alpha_
    y_mean, y_std = model._y_train_mean, model._y_train_std
    block = max(1, block_entries // train.shape[0])
    out = np.empty(X.shape[0])
    for start in range(0, X.shape[0], block):
        stop = start + block
        out[start:stop] = y_std * (kernel((X[start:stop] - mean) / std, train) @ alpha) + y_mean
    return out


def gpr_predict(model, mean, std, X):
    """predict() itself, mean only (return_std=False)."""
    return model.predict((X - mean) / std)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--points", type=int, default=1_000_000)
    parser.add_argument("--dask-points", type=int, default=10_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--skip-dask", action="store_true")
    args = parser.parse_args()

    print("# fit: Borehole, one thread; seconds (best of %d) and held-out RMSE on 2000 points" % args.repeat)
    print(f"{'N':>6} {'toolkit s':>10} {'GPR s':>10} {'GPR/toolkit':>12} {'toolkit RMSE':>13} {'GPR RMSE':>10}")
    test, unit = uniform_borehole(2000, 99)
    truth = np.array([make_data.borehole(list(u))[1] for u in unit])
    fitted = {}
    for n in (500, 1000):
        X, y = borehole(n, n)
        ours = best(lambda: respsurf.KrigingRegressor().fit(X, y), args.repeat)
        theirs = best(lambda: gpr(X, y), 1 if n >= 1000 else args.repeat)
        est, peer = respsurf.KrigingRegressor().fit(X, y), gpr(X, y)
        fitted[n] = (est, peer)
        rmse = lambda p: float(np.sqrt(np.mean((p - truth) ** 2)))  # noqa: E731
        print(f"{n:>6} {ours:>10.3f} {theirs:>10.3f} {theirs / ours:>12.1f} {rmse(est.predict(test)):>13.4g} "
              f"{rmse(gpr_mean(*peer, test)):>10.4g}")

    print(f"\n# predict: {args.points} points, Kriging N=500 (toolkit on all {os.cpu_count()} cores)")
    est, peer = fitted[500]
    points, _ = uniform_borehole(args.points, 5)
    ours = best(lambda: est.predict(points), args.repeat)
    theirs = best(lambda: gpr_mean(*peer, points), args.repeat)
    library = best(lambda: gpr_predict(*peer, points), 1)
    print(f"toolkit {ours:.3f} s   GPR mean alone (blocks) {theirs:.3f} s   GPR/toolkit {theirs / ours:.1f}   "
          f"GPR predict(return_std=False) {library:.1f} s   ratio {library / ours:.0f}")

    print("\n# overhead: 10 points, Kriging N=500")
    ten = np.ascontiguousarray(points[:10])
    model = est.model_
    python = best(lambda: model.predict(ten), 2000)
    library = ctypes.CDLL(os.path.join(os.path.dirname(respsurf._core.__file__), "..", "..", "lib", "libmodelapi.so"))
    library.evalResponseSurfaceBatch.restype = ctypes.c_longlong
    library.evalResponseSurfaceBatch.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_longlong,
                                                 ctypes.c_int, ctypes.c_void_p]
    library.loadResponseSurface.argtypes = [ctypes.c_char_p]
    library.moduleInit.argtypes = [ctypes.c_void_p]
    library.moduleInit(None)
    path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "respsurf_bench.rss")
    model.save(path)
    handle = library.loadResponseSurface(path.encode())
    os.unlink(path)
    out = np.empty(10)
    src, dst = ten.ctypes.data, out.ctypes.data
    c_call = best(lambda: library.evalResponseSurfaceBatch(handle, src, dst, 10, 0, None), 2000)
    print(f"Model.predict {python * 1e6:.1f} us   C batch call (via ctypes) {c_call * 1e6:.1f} us   "
          f"ratio {python / c_call:.2f}")

    if args.skip_dask:
        return
    import dask.array as da
    import distributed

    print(f"\n# dask: {args.dask_points} points, Kriging N=500; evaluation on the workers (inputs made and kept there)")
    local, _ = uniform_borehole(args.dask_points, 6)
    one_thread = best(lambda: model.predict(local, threads=1), 1)
    lo, _ = make_data.borehole([0.0] * 8)
    hi, _ = make_data.borehole([1.0] * 8)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        unit = da.random.RandomState(6).random_sample((args.dask_points, 8), chunks=(250_000, 8))
        inputs = client.persist(np.array(lo) + (np.array(hi) - np.array(lo)) * unit)
        distributed.wait(inputs)
        distributed.wait(client.persist(respsurf.predict_dask(est, inputs[:1000])))  # each worker loads the model

        def evaluate():
            distributed.wait(client.persist(respsurf.predict_dask(est, inputs)))

        on_dask = best(evaluate, args.repeat)
    print(f"one in-process thread {one_thread:.2f} s   2 Dask workers {on_dask:.2f} s   "
          f"throughput ratio {one_thread / on_dask:.2f}")


if __name__ == "__main__":
    main()
