"""Shared fixtures: the programs of the build, the model fixtures as status files, and a
small data set of a standard test function."""

import os
import subprocess

import numpy as np
import pytest

BIN = os.environ.get("RESPSURF_BIN", "")
TESTDATA = os.environ.get("RESPSURF_TESTDATA", os.path.join(os.path.dirname(__file__), "..", "..", "testdata"))


def program(name):
    path = os.path.join(BIN, name)
    if not os.path.exists(path):
        pytest.skip(f"{name} is not built (RESPSURF_BIN={BIN!r})")
    return path


@pytest.fixture
def status_file(tmp_path):
    """The binary status file of one of testdata/models/*.txt."""

    def convert(name):
        out = tmp_path / (name + ".rss")
        subprocess.run([program("cmdconvert"), os.path.join(TESTDATA, "models", name), str(out)], check=True,
                       capture_output=True)
        return out

    return convert


def branin(X):
    x1, x2 = 15 * X[:, 0] - 5, 15 * X[:, 1]
    return (x2 - 5.1 / (4 * np.pi**2) * x1**2 + 5 / np.pi * x1 - 6) ** 2 + 10 * (1 - 1 / (8 * np.pi)) * np.cos(x1) + 10


@pytest.fixture
def branin_data():
    """40 seeded samples of the Branin function on the unit square, and 200 test points."""
    rng = np.random.default_rng(7)
    X = rng.random((40, 2))
    test = rng.random((200, 2))
    return X, branin(X), test, branin(test)
