"""Response-surface models: fit them, save them as status files, evaluate them anywhere.

    import respsurf
    model = respsurf.load("model.rss")          # any model the toolkit reads
    y = model.predict(X)                        # X: points x inputs; on every core

    from respsurf import KrigingRegressor       # scikit-learn style estimators
    est = KrigingRegressor().fit(X, y)
    est.model_.save("model.rss")                # evaltool, the C API and the add-in read it

    from respsurf import predict_dask           # block by block on a Dask cluster
    y = predict_dask(model, dask_array).compute()

    result = respsurf.sobol(model, inputs={"x1": "normal(0,1)"}, samples=65536)
    print(result)                               # which inputs matter; sobol_dask on a cluster

    runs = respsurf.plan({"x1": (0, 1), "x2": (-5, 10)}, points=20)   # where to simulate
    nxt = respsurf.propose(model, points=4, criterion="ei", minimize="y")   # where next
    respsurf.loop(simulate, {"x1": (0, 1)}, "journal.csv", minimize="y")   # all of it
"""

from ._core import FitError, __version__
from ._model import FitWarning, Model, load

__all__ = ["FitError", "FitWarning", "Model", "load", "__version__"]

try:  # the estimators need scikit-learn
    from ._estimators import (
        AutoRegressor,
        FormulaRegressor,
        KNearestRegressor,
        KrigingRegressor,
        NetworkRegressor,
        PolynomialRegressor,
        RBFNetworkRegressor,
        RBFRegressor,
    )

    __all__ += [
        "AutoRegressor",
        "FormulaRegressor",
        "KNearestRegressor",
        "KrigingRegressor",
        "NetworkRegressor",
        "PolynomialRegressor",
        "RBFNetworkRegressor",
        "RBFRegressor",
    ]
except ImportError:  # pragma: no cover - scikit-learn is not installed
    pass

from ._dask import (  # noqa: E402  (Dask is imported on use)
    fit_dask,
    morris_dask,
    predict_dask,
    predict_dask_dataframe,
    propagate_dask,
    sobol_dask,
)
from ._study import Estimate, MorrisResult, PropagationResult, SobolResult, morris, propagate, sobol  # noqa: E402
from ._design import LoopResult, Plan, Proposals, loop, loop_keys, plan, propose, proposal_keys  # noqa: E402

__all__ += ["fit_dask", "predict_dask", "predict_dask_dataframe", "sobol_dask", "morris_dask", "propagate_dask"]
__all__ += ["Estimate", "MorrisResult", "PropagationResult", "SobolResult", "morris", "propagate", "sobol"]
__all__ += ["LoopResult", "Plan", "Proposals", "loop", "loop_keys", "plan", "propose", "proposal_keys"]
