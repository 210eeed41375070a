"""Models loaded from status files and fitted from arrays, through respsurf.Model."""

import os
import pickle
import stat
import subprocess

import numpy as np
import pytest

import respsurf
from conftest import program


@pytest.mark.parametrize(
    "fixture, n_inputs, n_outputs",
    [("kriging2.txt", 2, 1), ("radbasis1.txt", 1, 1), ("knearest3.txt", 3, 1), ("knearest_v2990.txt", 1, 1),
     ("ffnet2.txt", 2, 2), ("rbfnet1.txt", 1, 1), ("userpoly2.txt", 2, 1), ("userprm_v3030.txt", 1, 1)],
)
def test_every_kind_of_model_loads_and_predicts_like_evaltool(status_file, tmp_path, fixture, n_inputs, n_outputs):
    path = status_file(fixture)
    model = respsurf.load(path)
    assert (model.n_inputs, model.n_outputs) == (n_inputs, n_outputs)
    assert len(model.input_names) == n_inputs and len(model.output_names) == n_outputs
    assert model.method and str(n_inputs) in model.summary()

    X = np.linspace(0.5, 2.5, 5 * n_inputs).reshape(5, n_inputs)
    y = model.predict(X)
    assert y.shape == ((5,) if n_outputs == 1 else (5, n_outputs))
    # evaltool prints what the library computes, six significant digits.
    points = tmp_path / "points.txt"
    points.write_text("".join(", ".join(repr(v) for v in row) + "\n" for row in X))
    subprocess.run([program("evaltool"), f"rss={path}", f"inp={points}", f"out={tmp_path / 'out.txt'}"], check=True,
                   capture_output=True)
    printed = (tmp_path / "out.txt").read_text().splitlines()
    Y = y.reshape(5, -1)
    for line, row in zip(printed, Y):
        if line.startswith("'"):
            assert np.isnan(row).all()
        else:
            assert line == ", ".join(f"{v:g}" for v in row)


def test_arrays_of_any_layout_and_type_are_converted(status_file):
    model = respsurf.load(status_file("kriging2.txt"))
    X = np.array([[0.5, 1.0], [1.5, 0.25], [2.0, 2.0]])
    expected = model.predict(X)
    for variant in (np.asfortranarray(X), X.astype(np.float32).astype(np.float64), X.tolist(),
                    np.array(X, dtype=object), X[:, ::1].copy()):
        assert np.array_equal(model.predict(variant), expected)
    assert np.array_equal(model.predict(np.array([[1, 2], [0, 1]])), model.predict([[1.0, 2.0], [0.0, 1.0]]))
    wide = np.zeros((3, 4))
    assert np.array_equal(model.predict(wide[:, ::2]), model.predict(np.zeros((3, 2))))  # strided view
    assert model.predict(np.empty((0, 2))).shape == (0,)


def test_bad_shapes_and_values(status_file):
    model = respsurf.load(status_file("kriging2.txt"))
    with pytest.raises(ValueError, match="3 columns; the model takes 2"):
        model.predict(np.zeros((4, 3)))
    with pytest.raises(ValueError, match="2-D"):
        model.predict(np.zeros(2))
    # What the library gives: NaN for a NaN input (an infinite one may still have a limit).
    y = model.predict([[np.nan, 1.0], [1.0, 1.0]])
    assert np.isnan(y[0]) and np.isfinite(y[1])
    with pytest.raises(ValueError):
        model.predict([["a", "b"]])


def test_load_failures_say_why(tmp_path):
    with pytest.raises(FileNotFoundError, match="No such file or directory"):
        respsurf.load(tmp_path / "none.rss")
    with pytest.raises(OSError, match="Is a directory"):
        respsurf.load(tmp_path)
    garbage = tmp_path / "garbage.rss"
    garbage.write_bytes(b"\x00\x01not a model")
    with pytest.raises(ValueError, match="not a status file"):
        respsurf.load(garbage)
    text = tmp_path / "text.rss"
    text.write_text(open(os.path.join(os.environ.get("RESPSURF_TESTDATA", ""), "models", "knearest3.txt")).read())
    with pytest.raises(ValueError, match="text form"):
        respsurf.load(text)


def test_save_pickle_and_bytes_round_trip_bit_for_bit(status_file, tmp_path):
    model = respsurf.load(status_file("ffnet2.txt"))
    X = np.random.default_rng(1).random((50, 2)) * 3
    expected = model.predict(X)
    copy = pickle.loads(pickle.dumps(model))
    assert np.array_equal(copy.predict(X), expected)
    model.save(tmp_path / "again.rss")
    assert np.array_equal(respsurf.load(tmp_path / "again.rss").predict(X), expected)
    assert np.array_equal(respsurf.Model.from_bytes(model.to_bytes()).predict(X), expected)
    with pytest.raises(ValueError, match="not a status file"):
        respsurf.Model.from_bytes(model.to_bytes()[:40])
    with pytest.raises((ValueError, pickle.UnpicklingError)):
        pickle.loads(pickle.dumps(model)[:-30] + b"x" * 30)


def _without_timestamp(data):
    """A status file's bytes with the time of writing blanked: two saves a moment apart
    differ there only."""
    name = data.find(b"timestamp")
    value = data.find(b"r", name + 9)
    return data[:value + 1] + bytes(8) + data[value + 9:]


def test_save_replaces_a_file_keeping_its_mode_and_never_a_device(status_file, tmp_path):
    model = respsurf.load(status_file("radbasis1.txt"))
    folder = tmp_path / "saved"
    folder.mkdir()
    kept = folder / "kept.rss"
    kept.write_bytes(b"an earlier model")
    kept.chmod(0o600)
    model.save(kept)
    assert kept.stat().st_mode & 0o7777 == 0o600
    assert _without_timestamp(kept.read_bytes()) == _without_timestamp(model.to_bytes())
    if os.geteuid() != 0:
        return
    # A full device of our own: the save fails, and the device stays.
    full = folder / "full"
    os.mknod(full, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
    with pytest.raises(OSError, match="cannot write the model"):
        model.save(full)
    assert stat.S_ISCHR(full.lstat().st_mode)
    assert sorted(p.name for p in folder.iterdir()) == ["full", "kept.rss"]


def test_texts_with_a_nul_are_refused_not_cut(status_file, tmp_path):
    model = respsurf.load(status_file("radbasis1.txt"))
    for call in (lambda: model.save(str(tmp_path / "model\x00.rss")), lambda: respsurf.load("model\x00.rss")):
        with pytest.raises(ValueError, match="NUL"):
            call()
    assert not (tmp_path / "model").exists()
    X = np.random.default_rng(2).random((20, 2))
    with pytest.raises(ValueError, match="NUL"):
        respsurf.FormulaRegressor(formula="a + b*x1\x00 + c*x2").fit(X, X[:, 0])


def test_batch_prediction_equals_one_point_at_a_time(status_file):
    model = respsurf.load(status_file("radbasis1.txt"))
    X = np.linspace(-1, 3, 1001).reshape(-1, 1)
    whole = model.predict(X)
    single = np.array([model.predict(X[i : i + 1])[0] for i in range(len(X))])
    assert np.array_equal(whole, single)
    assert np.array_equal(model.predict(X, threads=1), whole)
