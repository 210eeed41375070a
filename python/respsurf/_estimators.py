"""scikit-learn style estimators over the toolkit's fitting methods.

Constructor keywords are the method's options (None: the method's default); fit(X, y) fits
one model per output column (networks fit all outputs in one model); the fitted models are
in models_ (model_ when there is one), as respsurf.Model objects that save status files."""

import inspect
import warnings

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.utils.validation import check_is_fitted

from . import _core
from ._model import FitWarning, Model


def _option_text(value):
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, (list, tuple)):
        return ",".join(_option_text(v) for v in value)
    if isinstance(value, float):
        return repr(value)
    return str(value)


class _ToolkitRegressor(RegressorMixin, BaseEstimator):
    _method = None  # the toolkit's method name
    _many_outputs = False  # whether one model takes every output

    def _options(self):
        # The keyword names come from the constructor's signature, which scikit-learn reads
        # with inspect at every get_params: once per class is enough, and a fit of a small
        # formula is otherwise a fifth longer.
        cls = type(self)
        names = cls.__dict__.get("_keyword_names")
        if names is None:
            names = sorted(cls._get_param_names())
            cls._keyword_names = names
        values = {name: getattr(self, name) for name in names}
        return {name: _option_text(value) for name, value in values.items() if value is not None}

    def fit(self, X, y, time=None):
        """Fits the model(s) to X (points x inputs) and y (points, or points x outputs).
        ValueError for samples that are not finite numbers or an invalid option, FitError
        when the method cannot fit them (the toolkit's message says why). time: seconds for
        each model's fit, after which it ends with what it has (a network its weights, Kriging
        its best parameters so far) and a FitWarning says so. An interrupt (Ctrl-C) stops the
        fit at once and raises KeyboardInterrupt."""
        X, y = self._checked_samples(X, y)
        if X.shape[0] < 2:
            raise ValueError(f"{type(self).__name__} needs at least 2 samples; got {X.shape[0]} sample")
        Y = y.reshape(len(y), -1) if y.ndim == 1 else y
        input_names = [str(name) for name in getattr(self, "feature_names_in_", [])]
        options = self._options()
        if time is not None:
            options["time"] = _option_text(time)
        names, values = list(options), list(options.values())
        columns = [Y] if self._many_outputs else [Y[:, [j]] for j in range(Y.shape[1])]
        models = []
        for column in columns:
            handle, status, message, why, leaderboard = _core.build(
                self._method, np.ascontiguousarray(X), np.ascontiguousarray(column), names, values, input_names, []
            )
            self._keep_leaderboard(leaderboard)
            model = Model(handle)
            if status == 2:
                # The method's own warnings say why, e.g. which limit ended a fit.
                # (A method whose one warning is the build message itself says it once.)
                reasons = [line for line in why.splitlines() if line and line != message] if why else []
                warnings.warn(f"{message}: {'; '.join(reasons)}" if reasons else message, FitWarning, stacklevel=2)
            models.append(model)
        self.models_ = models
        self.n_outputs_ = Y.shape[1]
        self._y_1d = y.ndim == 1
        if len(models) == 1:
            self.model_ = models[0]
        return self

    def _keep_leaderboard(self, text):
        """Only the automatic choice has a leaderboard."""

    def _checked_samples(self, X, y):
        """X and y as scikit-learn's checks give them. Arrays of finite doubles in the shapes
        fit takes need no conversion: they only have their feature count and names noted,
        which is most of what a fit of a small formula would otherwise spend here."""
        if (type(X) is np.ndarray and type(y) is np.ndarray and X.dtype == np.float64 and y.dtype == np.float64
                and X.ndim == 2 and y.ndim in (1, 2) and len(X) == len(y) > 0 and X.shape[1] > 0
                and y[:1].size > 0 and np.isfinite(X).all() and np.isfinite(y).all()):
            self._check_feature_names(X, reset=True)
            self._check_n_features(X, reset=True)
            return X, y
        return self._validate_data(X, y, dtype=np.float64, y_numeric=True, multi_output=True)

    def _checked_points(self, X):
        """X as the checks for predict give it (NaN allowed), C-ordered doubles."""
        check_is_fitted(self, "models_")
        if type(X) is np.ndarray and X.dtype == np.float64 and X.ndim == 2 and X.flags.c_contiguous and X.size > 0:
            self._check_feature_names(X, reset=False)
            self._check_n_features(X, reset=False)
            return X
        return self._validate_data(X, reset=False, dtype=np.float64, force_all_finite=False, order="C")

    def _predict_all(self, X):
        X = self._checked_points(X)
        return np.hstack([model.predict_all(X) for model in self.models_])

    def predict(self, X):
        """The predictions at the rows of X, on every core; NaN where a point cannot be
        computed (a NaN input, for one)."""
        Y = self._predict_all(X)
        return Y[:, 0] if self._y_1d else Y

    def _more_tags(self):
        return {"allow_nan": False, "multioutput": True}


class KrigingRegressor(_ToolkitRegressor):
    """Kriging (Gaussian-process interpolation) with a fitted correlation.

    correlation: GAUSSIAN, EXPONENTIAL, ... (default GAUSSIAN);
    regression: CONSTANT, LINEAR, QUADRATIC (default CONSTANT);
    optimizer: "likelihood" (default), the multi-start likelihood search, or "pattern";
    starts: its local searches (default 4); evaluations: most likelihood evaluations of one;
    nugget: a number or "auto" added to the correlation matrix's diagonal (default "auto" with
    the likelihood optimizer, none with the pattern search; a nugget makes the model a
    regression); thetamin, thetamax: bounds of the correlation parameters (default 1e-8 with
    the likelihood optimizer, 1e-5 with the pattern search, and 100); theta: correlation
    parameters taken as they are, one per input (no search).

    approximation: "auto" (default: exact up to 5,000 samples, local above), "local" or "none"
    (exact). The local form takes theta, trend and nugget from an exact fit on `subset` samples
    (default 1000) and predicts each point from its `neighbours` nearest samples (default 30),
    with errors calibrated by leave-one-out: time and memory linear in the samples."""

    _method = "kriging"

    def __init__(self, correlation=None, regression=None, optimizer=None, starts=None, evaluations=None,
                 nugget=None, thetamin=None, thetamax=None, theta=None, approximation=None, neighbours=None,
                 subset=None):
        self.correlation = correlation
        self.regression = regression
        self.optimizer = optimizer
        self.starts = starts
        self.evaluations = evaluations
        self.nugget = nugget
        self.thetamin = thetamin
        self.thetamax = thetamax
        self.theta = theta
        self.approximation = approximation
        self.neighbours = neighbours
        self.subset = subset

    def predict(self, X, return_std=False):
        """The predictions; with return_std=True also the standard deviation of each (the
        square root of the model's predicted mean squared error)."""
        mean = super().predict(X)
        if not return_std:
            return mean
        X = self._checked_points(X)
        std = np.column_stack([np.sqrt(model.predict_error(X)) for model in self.models_])
        return mean, (std[:, 0] if self._y_1d else std)


class RBFRegressor(_ToolkitRegressor):
    """Radial basis functions through every sample; basis: LINEAR, CUBIC, THIN, GAUSS."""

    _method = "rbf"

    def __init__(self, basis=None):
        self.basis = basis


class KNearestRegressor(_ToolkitRegressor):
    """Inverse-distance mean of the k nearest samples (weights 1/d^exponent)."""

    _method = "knearest"

    def __init__(self, k=None, exponent=None):
        self.k = k
        self.exponent = exponent


class PolynomialRegressor(_ToolkitRegressor):
    """A formula of the inputs (x1, x2, ... or the column names) linear in its parameters,
    fitted by least squares: formula="a + b*x1 + c*x1^2"."""

    _method = "polynomial"

    def __init__(self, formula="a + b*x1"):
        self.formula = formula


class FormulaRegressor(_ToolkitRegressor):
    """A formula nonlinear in its parameters, by nonlinear least squares:
    formula="a*exp(-b*x1)", start="a=1,b=0.5". The fit ends when a step would gain less than
    ftol of the sum of squares, no parameter changes by more than xtol of its value, or the
    largest residual is below rtol of the start's root mean square residual (the trust region:
    or of the outputs' standard deviation, where smaller; all 1e-4 by default; rtol=0: never), or
    after iterations (300; 100 with the line search) or evaluations (1000) of a run; a fit that
    ends on a limit warns with FitWarning. solver: "trustregion" (Levenberg-Marquardt, run with
    the parameters scaled and as they are, the better kept; the default) or "linesearch", the
    iteration fits used before it."""

    _method = "formula"

    def __init__(self, formula="a*x1", start=None, ftol=None, xtol=None, rtol=None, iterations=None,
                 evaluations=None, solver=None):
        self.formula = formula
        self.start = start
        self.ftol = ftol
        self.xtol = xtol
        self.rtol = rtol
        self.iterations = iterations
        self.evaluations = evaluations
        self.solver = solver


class NetworkRegressor(_ToolkitRegressor):
    """A feed-forward neural network; all outputs in one model. layers (or hidden): nodes of
    each hidden layer (10, or (8, 4)); trainer LvnMar ("lm") or LstSqr ("lstsq"). With the
    Levenberg-Marquardt trainer: decay (weight decay, >= 0, or "auto" to choose it from the
    samples as training goes), validation (share of the samples held out to stop early and
    keep the best weights, in [0, 1)), starts (runs from different seeded weights, the best
    kept; after a fifth of the epochs the worse half stop unless still gaining fast). By
    default a feed-forward network trains by Levenberg-Marquardt with decay="auto" and
    starts=3, without held-out samples."""

    _method = "network"
    _many_outputs = True

    def __init__(self, layers=None, transfer=None, epochs=None, tolerance=None, overfitting=None, trainer=None,
                 seed=None, hidden=None, decay=None, validation=None, starts=None):
        self.layers = layers
        self.transfer = transfer
        self.epochs = epochs
        self.tolerance = tolerance
        self.overfitting = overfitting
        self.trainer = trainer
        self.seed = seed
        self.hidden = hidden
        self.decay = decay
        self.validation = validation
        self.starts = starts


class RBFNetworkRegressor(_ToolkitRegressor):
    """A radial-basis neural network; all outputs in one model. decay, validation and
    starts as for NetworkRegressor."""

    _method = "rbfnetwork"
    _many_outputs = True

    def __init__(self, nodes=None, epochs=None, tolerance=None, overfitting=None, trainer=None, seed=None,
                 decay=None, validation=None, starts=None):
        self.nodes = nodes
        self.epochs = epochs
        self.tolerance = tolerance
        self.overfitting = overfitting
        self.trainer = trainer
        self.seed = seed
        self.decay = decay
        self.validation = validation
        self.starts = starts


class AutoRegressor(_ToolkitRegressor):
    """Every method that suits the samples, scored by 5-fold cross-validation; the one of the
    lowest cross-validated RMSE is fitted to every sample and kept (one model per output).
    The candidates: a polynomial (quadratic where the samples determine it, else linear),
    k-nearest, the radial bases LINEAR, CUBIC, THIN and GAUSS, Kriging and a network, each
    with its best settings. budget: seconds for the choice (default 120); once they are spent
    no further method is tried.

    After fit, leaderboards_ holds one list per output of the methods tried, best first, each
    a dict of method, options, cv_rmse, q2 (None without a score), seconds and note ("chosen"
    for the model kept, else why it has no score); leaderboard_ is the list of the first
    output."""

    _method = "auto"

    def __init__(self, budget=None):
        self.budget = budget

    def fit(self, X, y, time=None):
        self.leaderboards_ = []
        return super().fit(X, y, time=time)

    def _keep_leaderboard(self, text):
        rows = []
        lines = [line for line in text.splitlines() if line]
        for line in lines[1:]:
            method, options, rmse, q2, seconds, note = (line.split("\t") + [""] * 6)[:6]
            rows.append({
                "method": method,
                "options": options,
                "cv_rmse": float(rmse) if rmse else None,
                "q2": float(q2) if q2 else None,
                "seconds": float(seconds) if seconds else 0.0,
                "note": note,
            })
        self.leaderboards_.append(rows)
        self.leaderboard_ = self.leaderboards_[0]

    def chosen(self, output=0):
        """The method kept for an output, as its leaderboard row."""
        check_is_fitted(self, "leaderboards_")
        return next(row for row in self.leaderboards_[output] if row["note"] == "chosen")


def _document_keywords(cls):
    """Adds the method's own description of every keyword to the class's docstring: the
    method's table is the one place an option is described."""
    keywords = set(cls._get_param_names())
    lines = []
    for line in _core.method_options(cls._method).splitlines():
        name, _, kind, default, text = (line.split("\t") + [""] * 5)[:5]
        if name in keywords:
            lines.append(f"    {name} ({kind}{', default ' + default if default else ''}): {text}")
    cls.__doc__ = (cls.__doc__ or "") + "\n\n    Keywords, as the method describes them:\n\n" + "\n".join(lines)


# Options that are no keywords: the model's name, and starts seeded by the clock (a clone
# would not fit as its original).
_NOT_KEYWORDS = {"name", "randomize"}


def _keywords_from_table(cls):
    """Every option in the method's table is a keyword: those the class does not list come
    after its own, keyword-only, so an option added to a method reaches its estimator with no
    edit here (scikit-learn reads the keywords from the signature)."""
    init = cls.__init__
    signature = inspect.signature(init)
    options = [line.split("\t")[0] for line in _core.method_options(cls._method).splitlines()]
    extra = [name for name in options if name not in signature.parameters and name not in _NOT_KEYWORDS]
    if not extra:
        return

    def __init__(self, *args, **kwargs):
        values = {name: kwargs.pop(name, None) for name in extra}
        init(self, *args, **kwargs)
        for name, value in values.items():
            setattr(self, name, value)

    added = [inspect.Parameter(name, inspect.Parameter.KEYWORD_ONLY, default=None) for name in extra]
    __init__.__signature__ = signature.replace(parameters=[*signature.parameters.values(), *added])
    __init__.__doc__ = init.__doc__
    cls.__init__ = __init__


for _estimator in (KrigingRegressor, RBFRegressor, KNearestRegressor, PolynomialRegressor, FormulaRegressor,
                   NetworkRegressor, RBFNetworkRegressor, AutoRegressor):
    _keywords_from_table(_estimator)
    _document_keywords(_estimator)
