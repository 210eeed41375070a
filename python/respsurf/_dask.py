"""Evaluation and fitting on Dask: the model travels as the bytes of its status file (the
workers need not see the file) and is loaded once per worker process."""

import hashlib
import os

import numpy as np

from ._model import Model, load

# Models loaded in this process, by the digest of their bytes.
_loaded = {}


def _model_of(data, digest):
    model = _loaded.get(digest)
    if model is None:
        model = _loaded[digest] = Model.from_bytes(data)
    return model


def _predict_block(block, data, digest, one_output):
    y = _model_of(data, digest).predict_all(block)
    return y[:, 0] if one_output else y


def _as_model(model):
    """A Model from a Model, a fitted estimator of one model, status-file bytes or a path."""
    if isinstance(model, Model):
        return model
    if isinstance(model, (bytes, bytearray, memoryview)):
        return Model.from_bytes(model)
    if isinstance(model, (str, os.PathLike)):
        return load(model)
    fitted = getattr(model, "model_", None)
    if isinstance(fitted, Model):
        return fitted
    raise TypeError(f"not a model, a fitted estimator of one model, status-file bytes or a path: {model!r}")


def _shipped(model):
    """The bytes of the model and their digest, read once here (a path is read now: the file
    may be gone by the time the workers run)."""
    model = _as_model(model)
    data = model.to_bytes()
    return model, data, hashlib.sha256(data).hexdigest()


def predict_dask(model, X):
    """The predictions at the rows of the Dask array X (points x inputs), block by block on
    the workers: a 1-D Dask array for a model of one output, else points x outputs.
    model: a Model, a fitted estimator of one model, status-file bytes or a path."""
    import dask
    import dask.array as da

    model, data, digest = _shipped(model)
    X = da.asarray(X)
    if X.ndim != 2 or X.shape[1] != model.n_inputs:
        raise ValueError(f"X must be a 2-D array with {model.n_inputs} columns, not of shape {X.shape}")
    if len(X.chunks[1]) > 1:
        X = X.rechunk({1: -1})
    X = X.astype(np.float64)
    # The bytes enter the graph once, as one key every block depends on.
    shipped = dask.delayed(data, pure=True)
    m = model.n_outputs
    if m == 1:
        return X.map_blocks(_predict_block, shipped, digest, True, drop_axis=1, dtype=np.float64)
    return X.map_blocks(_predict_block, shipped, digest, False, chunks=(X.chunks[0], (m,)), dtype=np.float64)


def _predict_partition(part, data, digest, names):
    import pandas as pd

    y = _model_of(data, digest).predict_all(part.to_numpy(dtype=np.float64))
    return pd.DataFrame(y, index=part.index, columns=names)


def predict_dask_dataframe(model, frame, columns=None):
    """The predictions for the rows of a Dask DataFrame, from its columns `columns` (default:
    the model's input names, else its first n_inputs columns), as a DataFrame with one
    column per output."""
    import dask
    import pandas as pd

    model, data, digest = _shipped(model)
    if columns is None:
        names = model.input_names
        columns = names if all(n in frame.columns for n in names) else list(frame.columns[: model.n_inputs])
    names = model.output_names
    meta = pd.DataFrame({name: pd.Series(dtype=np.float64) for name in names})
    return frame[list(columns)].map_partitions(
        _predict_partition, dask.delayed(data, pure=True), digest, names, meta=meta
    )


def _fit(estimator, X, y):
    return estimator.fit(X, y)


def fit_dask(estimators, X, y):
    """Fits several models as Dask tasks and gives them back fitted, in order.
    estimators: a list of (unfitted) estimators, each fitted to X, y; or one estimator,
    fitted to each column of y in turn (one model per output)."""
    import dask
    from sklearn.base import clone

    y = np.asarray(y)
    if isinstance(estimators, (list, tuple)):
        tasks = [dask.delayed(_fit)(clone(e), X, y) for e in estimators]
    else:
        columns = [y] if y.ndim == 1 else [y[:, j] for j in range(y.shape[1])]
        tasks = [dask.delayed(_fit)(clone(estimators), X, column) for column in columns]
    return list(dask.compute(*tasks))
