#!/usr/bin/env python3
"""Fits scikit-learn's GaussianProcessRegressor (anisotropic Gaussian kernel, constant mean,
one start) to a sample table, on one thread, and prints its fit time and held-out RMSE.

Usage: peer_gp.py TRAIN.csv TEST.csv
"""
import sys
import time
import warnings

import numpy as np
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.gaussian_process.kernels import RBF, ConstantKernel


def load(path):
    data = np.loadtxt(path, delimiter=",", skiprows=1)
    return data[:, :-1], data[:, -1]


def main():
    warnings.filterwarnings("ignore")  # convergence notes; the RMSE tells the outcome
    x, y = load(sys.argv[1])
    xt, yt = load(sys.argv[2])
    # Inputs standardised as the toolkit does, so that one length-scale range suits all.
    mean, std = x.mean(axis=0), x.std(axis=0)
    kernel = ConstantKernel(1.0, (1e-3, 1e3)) * RBF(np.ones(x.shape[1]), (1e-2, 1e3))
    model = GaussianProcessRegressor(kernel, normalize_y=True, n_restarts_optimizer=0, random_state=0)
    start = time.perf_counter()
    model.fit((x - mean) / std, y)
    seconds = time.perf_counter() - start
    rmse = float(np.sqrt(np.mean((model.predict((xt - mean) / std) - yt) ** 2)))
    print(f"{seconds:.3f} {rmse:.6g}")


if __name__ == "__main__":
    main()
