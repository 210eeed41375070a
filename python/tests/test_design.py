"""Plans from Python are designtool's plans for the same settings."""
import subprocess

import numpy as np
import pytest
from conftest import program

import respsurf


def test_plan_is_designtools_plan_for_the_same_settings(tmp_path):
    runs = respsurf.plan({"x1": (0, 1), "x2": (-5.0, 10.0), "n": (1, 4, "int"), "c": 2.0}, points=12, seed=5)
    assert runs.names == ["x1", "x2", "n", "c"]
    assert runs.values.shape == (12, 4)
    assert np.all(runs.values[:, 3] == 2.0)
    assert np.all(np.isin(runs.values[:, 2], [1, 2, 3, 4]))
    out = tmp_path / "p.csv"
    subprocess.run([program("designtool"), "plan", "inputs=x1:0:1,x2:-5.0:10.0,n:1:4:int,c=2.0", "points=12",
                    "seed=5", f"out={out}"], check=True, capture_output=True)
    runs.to_csv(tmp_path / "q.csv")
    assert (tmp_path / "q.csv").read_text() == out.read_text()
    text = respsurf.plan("x1:0:1, x2:-5.0:10.0, n:1:4:int, c=2.0", points=12, seed=5)
    assert np.array_equal(text.values, runs.values)


def test_plan_errors_are_the_librarys_one_line():
    with pytest.raises(ValueError, match="the lower bound must be below the upper bound"):
        respsurf.plan({"x": (1, 0)}, points=3)
    with pytest.raises(ValueError, match="points= is missing"):
        respsurf.plan({"x": (0, 1)})
    with pytest.raises(ValueError, match="unknown method 'grid'"):
        respsurf.plan({"x": (0, 1)}, points=3, method="grid")
    assert "criterion=name" in respsurf.plan.__doc__
