"""The estimators under scikit-learn's conventions and tools."""

import os
import pickle
import subprocess
import sys
import warnings

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.model_selection import GridSearchCV, cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

import respsurf
from conftest import program
from respsurf import (AutoRegressor, FormulaRegressor, KNearestRegressor, KrigingRegressor, NetworkRegressor,
                      PolynomialRegressor, RBFNetworkRegressor, RBFRegressor)

# Each with the held-out R^2 it reaches at least on 40 Branin samples (a formula of few
# terms cannot follow Branin closely).
ESTIMATORS = [
    (KrigingRegressor(), 0.8),
    (KrigingRegressor(correlation="EXPONENTIAL", regression="LINEAR"), 0.5),
    (RBFRegressor(basis="CUBIC"), 0.5),
    (KNearestRegressor(k=3), 0.3),
    (PolynomialRegressor(formula="a + b*x1 + c*x2 + d*x1*x2 + e*x1^2 + f*x2^2"), 0.3),
    (FormulaRegressor(formula="a + b*exp(c*x1) + d*x2", start="a=1,b=1,c=1,d=1"), 0.05),
    (NetworkRegressor(layers=6, epochs=50, seed=3), 0.3),
    (AutoRegressor(), 0.8),
]


@pytest.mark.parametrize("estimator, least_score", ESTIMATORS, ids=lambda e: repr(e))
def test_fit_predict_score_and_pickle(estimator, least_score, branin_data):
    X, y, test, truth = branin_data
    fitted = clone(estimator).fit(X, y)
    assert fitted.n_features_in_ == 2 and len(fitted.models_) == 1
    prediction = fitted.predict(test)
    assert prediction.shape == (200,) and np.isfinite(prediction).all()
    assert fitted.score(test, truth) > least_score
    again = pickle.loads(pickle.dumps(fitted))
    assert np.array_equal(again.predict(test), prediction)
    with pytest.raises(ValueError, match="features"):
        fitted.predict(test[:, :1])


def test_kriging_interpolates_and_gives_its_error(branin_data):
    X, y, test, truth = branin_data
    # Without a nugget (the pattern search takes none) the model passes through its samples.
    kriging = KrigingRegressor(optimizer="pattern").fit(X, y)
    assert np.allclose(kriging.predict(X), y, rtol=1e-6, atol=1e-6)
    mean, std = kriging.predict(test, return_std=True)
    assert np.array_equal(mean, kriging.predict(test))
    assert std.shape == (200,) and (std >= 0).all() and std.max() > 0
    _, at_samples = kriging.predict(X, return_std=True)
    assert at_samples.max() < 1e-3 * std.max()
    with pytest.raises(TypeError, match="only Kriging"):
        RBFRegressor().fit(X, y).model_.predict_error(test)


def test_kriging_likelihood_optimizer_and_nugget(branin_data):
    X, y, test, truth = branin_data
    pattern = KrigingRegressor(optimizer="pattern").fit(X, y)
    likelihood = KrigingRegressor(optimizer="likelihood", starts=2).fit(X, y)
    error = lambda model: np.sqrt(np.mean((model.predict(test) - truth) ** 2))  # noqa: E731
    assert error(likelihood) < error(pattern)
    # The default is the likelihood optimizer with an automatic nugget, to the bit.
    default = KrigingRegressor().fit(X, y)
    explicit = KrigingRegressor(optimizer="likelihood", nugget="auto", starts=4).fit(X, y)
    assert np.array_equal(default.predict(test), explicit.predict(test))
    # A point given twice with two outputs: only a nugget makes a model of it.
    twice, values = np.vstack([X, X[:1]]), np.append(y, y[0] + 1)
    with pytest.raises(respsurf.FitError):
        KrigingRegressor(optimizer="pattern").fit(twice, values)
    regression = KrigingRegressor(nugget="auto").fit(twice, values)
    assert abs(regression.predict(X[:1])[0] - (y[0] + 0.5)) < 0.6
    for bad in ({"nugget": -1.0}, {"nugget": "sometimes"}, {"starts": 0}, {"optimizer": "annealing"},
                {"thetamin": 10.0, "thetamax": 1.0}):
        with pytest.raises((ValueError, respsurf.FitError)):
            KrigingRegressor(**bad).fit(X, y)


def test_kriging_local_approximation_saves_loads_and_calibrates(tmp_path):
    rng = np.random.default_rng(3)
    X, test = rng.random((3000, 3)), rng.random((2000, 3))
    f = lambda Z: np.sin(5 * Z[:, 0]) * np.exp(Z[:, 1]) + Z[:, 2] ** 2  # noqa: E731
    local = KrigingRegressor(approximation="local", neighbours=20, subset=300).fit(X, f(X))
    assert local.model_.method == "LocalKriging"
    mean, std = local.predict(test, return_std=True)
    error = np.abs(mean - f(test))
    assert np.sqrt(np.mean(error**2)) < 1e-3 and 0.9 < np.mean(error <= 1.96 * std) < 0.99
    local.model_.save(tmp_path / "local.rss")
    again = respsurf.load(tmp_path / "local.rss")
    assert np.array_equal(again.predict(test).ravel(), mean)
    assert np.array_equal(np.sqrt(again.predict_error(test)), std)
    # Up to 5000 samples the default stays exact.
    assert KrigingRegressor().fit(X[:200], f(X[:200])).model_.method == "Kriging"
    with pytest.raises(ValueError, match="approximation"):
        KrigingRegressor(approximation="sparse").fit(X, f(X))


def test_sklearn_tools_work_with_the_estimators(branin_data):
    X, y, _, _ = branin_data
    scores = cross_val_score(KrigingRegressor(), X, y, cv=4)
    assert scores.shape == (4,) and np.median(scores) > 0.5
    search = GridSearchCV(RBFRegressor(), {"basis": ["LINEAR", "CUBIC", "THIN", "GAUSS"]}, cv=3).fit(X, y)
    assert search.best_params_["basis"] in {"LINEAR", "CUBIC", "THIN", "GAUSS"}
    pipeline = make_pipeline(StandardScaler(), KNearestRegressor(k=4)).fit(X, y)
    assert pipeline.predict(X[:5]).shape == (5,)
    assert clone(KrigingRegressor(correlation="EXPONENTIAL")).get_params()["correlation"] == "EXPONENTIAL"
    assert KrigingRegressor().set_params(regression="LINEAR").regression == "LINEAR"


def test_several_outputs(branin_data):
    X, y, test, _ = branin_data
    Y = np.column_stack([y, -2 * y + 1])
    kriging = KrigingRegressor().fit(X, Y)
    assert len(kriging.models_) == 2 and kriging.predict(test).shape == (200, 2)
    assert np.allclose(kriging.predict(test)[:, 1], -2 * kriging.predict(test)[:, 0] + 1, rtol=1e-6, atol=1e-6)
    network = NetworkRegressor(layers=(5, 3), epochs=20).fit(X, Y)
    assert len(network.models_) == 1 and network.model_.n_outputs == 2
    assert network.predict(test).shape == (200, 2)


def test_bad_samples_and_options_are_clear_errors(branin_data):
    X, y, test, _ = branin_data
    bad = y.copy()
    bad[3] = np.nan
    with pytest.raises(ValueError, match="NaN"):
        KrigingRegressor().fit(X, bad)
    with pytest.raises(ValueError, match="infinity"):
        KrigingRegressor().fit(np.where(X > 0.9, np.inf, X), y)
    with pytest.raises(ValueError, match="correlation"):
        KrigingRegressor(correlation="NOPE").fit(X, y)
    with pytest.raises(ValueError):
        KrigingRegressor().fit(X[:0], y[:0])
    with pytest.raises(ValueError):
        KrigingRegressor().fit(X, y[:-1])
    twice = np.vstack([X, X[:1]])
    with pytest.raises(respsurf.FitError):
        RBFRegressor().fit(twice, np.append(y, y[0] + 1))
    # NaN in predict is a NaN result, as the library gives it.
    fitted = KrigingRegressor().fit(X, y)
    out = fitted.predict([[np.nan, 0.5], [0.5, 0.5]])
    assert np.isnan(out[0]) and np.isfinite(out[1])


def test_plain_arrays_and_other_inputs_fit_and_predict_alike(branin_data):
    # Arrays of doubles skip the conversions; lists, other types and orders take them.
    X, y, test, _ = branin_data
    estimator = FormulaRegressor(formula="a + b*x1 + c*x2", start="a=1,b=1,c=1")
    reference = clone(estimator).fit(X, y).predict(test)
    for X_in, y_in in ((X.tolist(), y.tolist()), (np.asfortranarray(X), y), (X, y[:, None])):
        fitted = clone(estimator).fit(X_in, y_in)
        assert fitted.n_features_in_ == 2
        assert np.allclose(fitted.predict(np.asfortranarray(test)).ravel(), reference, rtol=1e-6)
    fitted = clone(estimator).fit(X, y)
    assert not hasattr(fitted, "feature_names_in_")
    with pytest.raises(ValueError, match="features"):
        fitted.fit(X[:, :1], y).predict(test)


def test_a_model_fitted_in_python_evaluates_alike_in_evaltool(branin_data, tmp_path):
    X, y, test, _ = branin_data
    kriging = KrigingRegressor().fit(X, y)
    kriging.model_.save(tmp_path / "branin.rss")
    points = tmp_path / "points.txt"
    points.write_text("".join(f"{a!r}, {b!r}\n" for a, b in test))
    subprocess.run([program("evaltool"), f"rss={tmp_path / 'branin.rss'}", f"inp={points}",
                    f"out={tmp_path / 'out.txt'}"], check=True, capture_output=True)
    printed = (tmp_path / "out.txt").read_text().splitlines()
    assert printed == [f"{v:g}" for v in kriging.predict(test)]


def test_check_estimator_except_the_listed_checks():
    from sklearn.utils.estimator_checks import check_estimator

    # Checks these estimators do not pass, each for a reason the README gives.
    expected = {
        "check_estimators_nan_inf",  # NaN in predict is a NaN result, as the C library gives it
    }
    failed = {}
    for estimator in (KrigingRegressor(), RBFRegressor(), KNearestRegressor()):
        for check_estimator_, check in check_estimator(estimator, generate_only=True):
            name = getattr(check, "func", check).__name__
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    check(check_estimator_)
            except Exception as error:  # noqa: BLE001 - every failure is collected and compared
                failed.setdefault(name, f"{type(check_estimator_).__name__}: {error}")
    assert set(failed) <= expected, failed


def test_formula_fit_limits(branin_data):
    X, y, _, _ = branin_data
    formula = dict(formula="a + b*exp(c*x1) + d*x2", start="a=1,b=1,c=1,d=1")
    # The warning says why the fit ended: the iteration limit, and the option that sets it.
    with pytest.warns(respsurf.FitWarning,
                      match="built \\(but with one or more warnings\\): .*Maximum number of iterations exceeded; "
                            "the fit ended on its limit of 1 iteration a run \\(option iterations\\)"):
        FormulaRegressor(iterations=1, **formula).fit(X, y)
    for bad in ({"ftol": 0}, {"xtol": -1.0}, {"rtol": -1.0}, {"iterations": 0}, {"evaluations": 0}):
        with pytest.raises(ValueError):
            FormulaRegressor(**bad, **formula).fit(X, y)


def test_a_start_behind_at_the_probe_but_gaining_fast_goes_on():
    # Six-hump camel, 200 seeded samples: after a fifth of the epochs the third start is the
    # worst on the held-out samples but still falling fast; it is the one that fits (a held-out
    # RMSE of 0.20 on 2000 points against 0.73 for the better two, stuck near a poor minimum).
    rng = np.random.default_rng(205)
    cells = np.array([rng.permutation(200) for _ in range(2)]).T
    X = (cells + rng.random((200, 2))) / 200
    rng = np.random.default_rng(77)
    cells = np.array([rng.permutation(2000) for _ in range(2)]).T
    test = (cells + rng.random((2000, 2))) / 2000

    def camel(u):
        x, y = -3 + 6 * u[:, 0], -2 + 4 * u[:, 1]
        return (4 - 2.1 * x**2 + x**4 / 3) * x**2 + x * y + (-4 + 4 * y**2) * y**2

    net = NetworkRegressor(hidden=10, transfer="TanSig", trainer="lm", epochs=200, validation=0.15, overfitting=10,
                           starts=3, seed=7)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        net.fit(X, camel(X))
    assert np.sqrt(np.mean((net.predict(test) - camel(test)) ** 2)) < 0.4


def test_network_training_keywords(branin_data):
    X, y, test, truth = branin_data
    as_layers = NetworkRegressor(layers=6, epochs=50, seed=3).fit(X, y).predict(test)
    assert np.array_equal(NetworkRegressor(hidden=6, epochs=50, seed=3).fit(X, y).predict(test), as_layers)
    tuned = NetworkRegressor(hidden=6, trainer="lm", epochs=100, decay=1e-4, validation=0.2, starts=3, seed=3)
    prediction = tuned.fit(X, y).predict(test)
    assert tuned.score(test, truth) > 0.3
    assert np.array_equal(clone(tuned).fit(X, y).predict(test), prediction), "the seed decides every draw"
    assert not np.array_equal(prediction, as_layers)
    chosen = NetworkRegressor(hidden=6, epochs=100, decay="auto", validation=0.2, starts=3, seed=3).fit(X, y)
    assert chosen.score(test, truth) > 0.3
    with pytest.warns(RuntimeWarning) as caught:
        NetworkRegressor(hidden=6, epochs=2, seed=3).fit(X, y)
    assert [str(w.message).count("Maximum number of iterations") for w in caught] == [1], "said once"
    radial = RBFNetworkRegressor(nodes=6, epochs=30, validation=0.25, starts=2).fit(X, y)
    assert np.isfinite(radial.predict(test)).all()
    for bad in ({"validation": 1.5}, {"validation": float("nan")}, {"starts": 0}, {"decay": -1.0}, {"decay": "lots"},
                {"trainer": "lstsq", "starts": 2}, {"hidden": 4, "layers": 4}):
        with pytest.raises(ValueError):
            NetworkRegressor(epochs=5, **bad).fit(X, y)


def test_auto_keeps_the_method_of_the_lowest_cross_validated_error(branin_data):
    X, y, test, truth = branin_data
    auto = AutoRegressor().fit(X, y)
    board = auto.leaderboard_
    scored = [row["cv_rmse"] for row in board if row["cv_rmse"] is not None]
    assert scored == sorted(scored) and len(board) >= 6
    # Those far behind the leader on their first folds stop there, and say so.
    assert all(row["cv_rmse"] is not None or row["note"].startswith("dropped after") for row in board)
    assert [row["note"] for row in board].count("chosen") == 1 and board[0]["note"] == "chosen"
    assert {row["method"] for row in board} >= {"kriging", "rbf", "knearest", "network", "polynomial"}
    # The chosen model is the method's own fit with the same options, to the bit.
    chosen = auto.chosen()
    if chosen["method"] == "kriging":
        assert np.array_equal(auto.predict(test), KrigingRegressor().fit(X, y).predict(test))
    # Two outputs: a choice for each.
    two = AutoRegressor(budget=30).fit(X, np.column_stack([y, X[:, 0]]))
    assert len(two.models_) == 2 and len(two.leaderboards_) == 2
    assert two.chosen(1)["method"] == "polynomial"  # x1 itself: a linear polynomial is exact
    for bad in ({"budget": 0}, {"budget": "soon"}):
        with pytest.raises(ValueError):
            AutoRegressor(**bad).fit(X, y)


def test_a_time_limit_or_an_interrupt_ends_a_fit_that_would_run_for_hours(branin_data):
    X, y, _, _ = branin_data
    endless = "layers=300, trainer='lstsq', epochs=100000000, tolerance=0"
    with pytest.warns(respsurf.FitWarning, match="stopped"):
        network = NetworkRegressor(layers=300, trainer="lstsq", epochs=100000000, tolerance=0).fit(X, y, time=0.5)
    assert np.isfinite(network.predict(X)).all()
    with pytest.raises(ValueError, match="option time"):
        RBFRegressor().fit(X, y, time=-1)

    # Ctrl-C in the middle of it: the fit stops at once and the program gets KeyboardInterrupt.
    script = "\n".join([
        "import os, signal, threading, numpy as np, respsurf",
        "X = np.random.default_rng(1).random((30, 2))",
        "threading.Timer(1.0, os.kill, (os.getpid(), signal.SIGINT)).start()",
        "try:",
        f"    respsurf.NetworkRegressor({endless}).fit(X, X.sum(axis=1))",
        "except KeyboardInterrupt:",
        "    print('interrupted')",
    ])
    package = os.path.dirname(os.path.dirname(respsurf.__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([package, os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120, env=env)
    assert done.stdout.strip() == "interrupted", done.stderr


def test_keywords_are_the_options_of_their_method():
    # The method's table is the one place an option is described: every keyword of an
    # estimator is one of its method's options, and every option but the model's name and
    # clock-seeded starts (which would break scikit-learn's reproducible clones) is a keyword.
    from respsurf import _core
    for cls in {type(estimator) for estimator, _ in ESTIMATORS} | {RBFNetworkRegressor}:
        table = [line.split("\t") for line in _core.method_options(cls._method).splitlines()]
        options = {row[0] for row in table}
        keywords = set(cls._get_param_names())
        assert keywords - options <= {"hidden"}, cls.__name__  # hidden is layers' other name
        assert options - keywords <= {"name", "randomize"}, cls.__name__
        for keyword in keywords & options:
            assert f"    {keyword} (" in cls.__doc__, (cls.__name__, keyword)
    with pytest.raises(ValueError, match="unknown method"):
        _core.method_options("splines")


def test_an_option_a_class_does_not_list_becomes_a_keyword(branin_data):
    # How an option added to a method's table reaches its estimator without an edit there.
    from respsurf._estimators import _keywords_from_table
    X, y, test, _ = branin_data

    class Bare(KNearestRegressor):
        def __init__(self, k=None):
            self.k = k

    _keywords_from_table(Bare)
    assert Bare._get_param_names() == ["exponent", "k"]
    estimator = clone(Bare(k=3, exponent=1.5))
    assert estimator.get_params() == {"k": 3, "exponent": 1.5}
    expected = KNearestRegressor(k=3, exponent=1.5).fit(X, y).predict(test)
    assert np.array_equal(estimator.fit(X, y).predict(test), expected)
