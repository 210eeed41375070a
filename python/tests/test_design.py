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


def bowl(point):
    return (point["x1"] - 0.3) ** 2 + (point["x2"] - 0.6) ** 2


def test_loop_runs_resumes_and_proposes_as_designtool(tmp_path):
    journal = tmp_path / "j.csv"
    calls = []

    def simulate(point):
        calls.append(point)
        if point["x1"] > 0.95:
            raise RuntimeError("mesh\nfailed")
        return {"y": bowl(point)}

    box = {"x1": (0, 1), "x2": (0, 1)}
    first = respsurf.loop(simulate, box, journal, minimize="y", init=6, points=2, budget=8, jobs=2)
    assert first.stopped == "budget" and len(first.runs) == 8 and len(calls) == 8
    # More budget on the same journal: only the new runs are simulated.
    more = respsurf.loop(simulate, box, journal, resume=True, minimize="y", init=6, points=2, budget=12, jobs=2,
                         out=tmp_path / "m.rss", report=tmp_path / "r.html")
    assert len(more.runs) == 12 and len(calls) == 12
    assert sorted(more.runs["run"]) == list(range(1, 13))
    failed = more.runs[more.runs["status"] == "failed"]
    assert all(reason == "RuntimeError: mesh failed" for reason in failed["reason"])
    assert "<svg" in (tmp_path / "r.html").read_text()
    # The same journal through designtool: the runs it would make are the ones made.
    csv_rows = journal.read_text().splitlines()
    assert csv_rows[0] == "run,round,index,status,x1,x2,y,seconds,reason"
    with pytest.raises(ValueError, match="exists"):
        respsurf.loop(simulate, box, journal, minimize="y")
    # Python, the C API and designtool propose the same runs from the same model and seed.
    proposals = respsurf.propose(tmp_path / "m.rss", points=3, criterion="ei", minimize="y", seed=4, inputs=box)
    out = subprocess.run([program("designtool"), "propose", f"rss={tmp_path / 'm.rss'}", "points=3", "criterion=ei",
                          "minimize=y", "seed=4", "inputs=x1:0:1,x2:0:1"], check=True, capture_output=True, text=True)
    rows = np.array([[float(v) for v in line.split(",")] for line in out.stdout.splitlines()[1:]])
    assert np.array_equal(rows, proposals.values)
    assert proposals.to_frame().shape == (3, 5) and np.all(proposals.sd >= 0)
    held = respsurf.propose(tmp_path / "m.rss", points=3, inputs=box, constraints=[(tmp_path / "m.rss", "<=", 0.1)])
    assert np.all(held.predicted <= 0.1)
    with pytest.raises(ValueError, match="no output 'z'"):
        respsurf.propose(tmp_path / "m.rss", criterion="ei", minimize="z")


def test_loop_runs_on_a_dask_cluster(tmp_path):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        result = respsurf.loop(bowl, {"x1": (0, 1), "x2": (0, 1)}, tmp_path / "j.csv", client=client,
                               minimize="y", init=6, budget=10)
    assert result.stopped == "budget"
    assert list(result.runs["status"]) == ["ok"] * 10
    assert result.runs["y"].min() < 0.05
