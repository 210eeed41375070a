"""Sampling plans: where to run simulations, made by the toolkit's design library. The plans
are those designtool and the C API give for the same settings, bit for bit."""

import csv
import os
import io

import numpy as np

from . import _core


class Plan:
    """A plan: the inputs' names and one row of values per run.

    ``values`` is a runs x inputs array, ``names`` the inputs in its column order,
    ``to_frame()`` a pandas DataFrame, ``to_csv(path)`` the CSV designtool writes."""

    def __init__(self, text):
        self._text = text
        rows = list(csv.reader(io.StringIO(text)))
        self.names = rows[0]
        self.values = np.array([[float(v) for v in row] for row in rows[1:]], dtype=float).reshape(-1, len(rows[0]))

    def __len__(self):
        return self.values.shape[0]

    def __repr__(self):
        return f"<Plan of {len(self)} runs in {', '.join(self.names)}>"

    def to_csv(self, path):
        """Writes the plan as designtool does: a header of the names, a row per run."""
        with open(path, "w", newline="") as out:
            out.write(self._text)

    def to_frame(self):
        """The plan as a pandas DataFrame, a column per input."""
        import pandas as pd

        return pd.DataFrame(self.values, columns=self.names)


def _bound_text(name, bound):
    if isinstance(bound, (int, float)) and not isinstance(bound, bool):
        return f"{name}={bound!r}"
    if isinstance(bound, str):
        return f"{name}:{bound}"
    parts = list(bound)
    if len(parts) == 3 and parts[2] == "int":
        return f"{name}:{parts[0]!r}:{parts[1]!r}:int"
    if len(parts) != 2:
        raise ValueError(f"input {name!r}: give (lo, hi), (lo, hi, 'int') or a fixed number, not {bound!r}")
    return f"{name}:{parts[0]!r}:{parts[1]!r}"


def _inputs_text(inputs):
    """The inputs as the settings write them: x1:0:1,n:1:4:int,c=2."""
    if isinstance(inputs, str):
        return "".join(inputs.split())
    if isinstance(inputs, dict):
        return ",".join(_bound_text(name, bound) for name, bound in inputs.items())
    raise TypeError("inputs: a dict {name: (lo, hi)} or the text designtool takes")


def plan(inputs, points=None, *, method=None, criterion=None, levels=None, rounds=None, seed=None):
    """A sampling plan over the inputs' box.

    ``inputs`` is a dict ``{"x1": (0, 1), "n": (1, 4, "int"), "c": 2.0}`` (a range, whole
    numbers in a range, or a fixed value) or the text designtool takes
    (``"x1:0:1,n:1:4:int,c=2"``). Bad settings raise ``ValueError`` with the library's one-line
    reason. The GIL is released while the plan is made."""
    items = [("inputs", _inputs_text(inputs))]
    items += [(key, value) for key, value in (("points", points), ("method", method), ("criterion", criterion),
                                              ("levels", levels), ("rounds", rounds), ("seed", seed))
              if value is not None]
    for key, value in items:
        if any(c.isspace() for c in str(value)):
            raise ValueError(f"{key}: {value!r} holds blanks")
    return Plan(_core.make_design_plan(" ".join(f"{key}={value}" for key, value in items)))


def design_keys():
    """The settings keys of a plan as (key, value, help), from the design library's own table
    (the one designtool --help shows)."""
    return [tuple(line.split("\t")) for line in _core.design_keys().splitlines()]


plan.__doc__ += "\n\n    Keywords, as the design library describes them:\n\n" + "\n".join(
    f"        {key}={value}: {text}" for key, value, text in design_keys() if key != "inputs")


class Proposals(Plan):
    """Runs a model proposes: ``names`` and ``values`` as for a plan, and the model's
    prediction at each run when it was chosen: ``predicted``, ``sd`` and ``criterion``."""

    def __init__(self, text):
        rows = list(csv.reader(io.StringIO(text)))
        inputs = len(rows[0]) - 3
        super().__init__("\n".join(",".join(row[:inputs]) for row in rows) + "\n")
        extra = np.array([[float(v) for v in row[inputs:]] for row in rows[1:]], dtype=float).reshape(-1, 3)
        self.predicted, self.sd, self.criterion = extra[:, 0], extra[:, 1], extra[:, 2]
        self._text = text

    def __repr__(self):
        return f"<Proposals of {len(self)} runs in {', '.join(self.names)}>"

    def to_frame(self):
        """The runs and the prediction at each as a pandas DataFrame."""
        frame = super().to_frame()
        frame["predicted"], frame["sd"], frame["criterion"] = self.predicted, self.sd, self.criterion
        return frame


def _settings_text(items):
    for key, value in items:
        if any(c.isspace() for c in str(value)):
            raise ValueError(f"{key}: {value!r} holds blanks")
    return " ".join(f"{key}={value}" for key, value in items)


def propose(model, points=1, *, criterion=None, minimize=None, maximize=None, kappa=None, seed=None, inputs=None,
            constraints=()):
    """Where a model (a ``Model`` or a status file's path) would run the next simulations: a
    batch of ``points`` runs, as ``designtool propose`` chooses them from the same settings.
    ``inputs`` gives bounds in place of the ranges of the model's samples (a dict or text, as
    for ``plan``); ``constraints`` holds (model, "<=" or ">=", bound) for other outputs'
    Kriging models. Bad settings raise ``ValueError`` with the library's reason."""
    from ._model import Model, load

    if not isinstance(model, Model):
        model = load(model)
    bounds = []
    for other, op, bound in constraints:
        if not isinstance(other, Model):
            other = load(other)
        if op not in ("<=", ">="):
            raise ValueError(f"constraint operator {op!r}: give '<=' or '>='")
        bounds.append((other, f"{other._handle}{op}{float(bound)!r}"))
    items = [("points", points)]
    if bounds:
        items.append(("constraints", ",".join(text for _, text in bounds)))
    items += [(key, value) for key, value in (("criterion", criterion), ("minimize", minimize),
                                              ("maximize", maximize), ("kappa", kappa), ("seed", seed))
              if value is not None]
    if inputs is not None:
        items.append(("inputs", _inputs_text(inputs)))
    return Proposals(_core.propose(model._handle, _settings_text(items)))


class LoopResult:
    """How a loop ended: ``summary`` (the lines designtool prints), ``stopped`` (budget,
    target, grid or time), ``journal`` (its path) and ``runs`` (the journal as a pandas
    DataFrame, one row per run)."""

    def __init__(self, summary, stopped, journal):
        self.summary, self.stopped, self.journal = summary, stopped, journal

    @property
    def runs(self):
        import pandas as pd

        return pd.read_csv(self.journal, keep_default_na=False, na_values=[""])

    def __repr__(self):
        return self.summary


def _outputs_of(value, outputs):
    """A simulation's value as the list of its outputs, in order."""
    if isinstance(value, dict):
        return [float(value[name]) for name in outputs]
    if np.ndim(value) == 0:
        values = [float(value)]
    else:
        values = [float(v) for v in np.ravel(value)]
    if len(values) != len(outputs):
        raise ValueError(f"gave {len(values)} values for {len(outputs)} outputs")
    return values


def _run_one(simulate, point, outputs):
    """One run on whatever computes it: (outputs or None, reason, seconds). A simulation
    that raises is a failed run, not a failed loop."""
    import time

    started = time.perf_counter()
    try:
        values = _outputs_of(simulate(point), outputs)
        return values, "", time.perf_counter() - started
    except Exception as error:  # noqa: BLE001 - any failure of a user's simulation is recorded
        reason = f"{type(error).__name__}: {error}".replace("\n", " ")
        return None, reason, time.perf_counter() - started


def loop(simulate, inputs, journal, *, resume=False, outputs=("y",), jobs=1, client=None, out=None, metrics=None,
         report=None, **settings):
    """Runs ``simulate`` over a plan, then rounds of proposals from Kriging models refitted after
    each round, as ``designtool loop`` does with a command.

    ``simulate(point)`` gets a dict of input values and returns the outputs (a number, a
    sequence in the order of ``outputs``, or a dict by name); one that raises is recorded as a
    failed run with the reason. Runs go to ``jobs`` threads, or to a Dask ``client``
    (``distributed.Client``) when given. Every finished run is in the ``journal`` (CSV),
    synced, before the next decision; ``resume=True`` goes on with one without running any
    finished run again. ``out``, ``metrics`` and ``report`` name the final model, the metrics
    JSON and the HTML report. The other keywords are the loop's settings (``minimize``,
    ``points``, ``budget``, ...; see ``loop_keys()``)."""
    items = [("inputs", _inputs_text(inputs)), ("outputs", ",".join(outputs))]
    if "points" not in settings:
        settings["points"] = jobs if client is None else max(1, sum(client.nthreads().values()))
    items += [(key, value) for key, value in settings.items() if value is not None]
    handle = _core.open_loop(_settings_text(items), os.fspath(journal), bool(resume))
    try:
        while True:
            runs, stopped = _core.next_runs(handle)
            rows = list(csv.reader(io.StringIO(runs)))
            names, rows = rows[0][3:], rows[1:]
            if not rows:
                break
            points = {int(row[0]): dict(zip(names, (float(v) for v in row[3:]))) for row in rows}
            for run, (values, reason, seconds) in _completed(simulate, points, list(outputs), jobs, client):
                _core.record_run(handle, run, values, reason, seconds)
        summary, problem = _core.finish_loop(handle, os.fspath(out or ""), os.fspath(metrics or ""),
                                             os.fspath(report or ""))
        if problem:
            raise RuntimeError(problem)
        return LoopResult(summary, stopped, os.fspath(journal))
    finally:
        _core.close_loop(handle)


def _completed(simulate, points, outputs, jobs, client):
    """(run, result) for each point as its run ends, on threads or on a Dask cluster."""
    if client is not None:
        from distributed import as_completed

        futures = {client.submit(_run_one, simulate, point, outputs, pure=False): run for run, point in points.items()}
        yield from _as_they_end(futures, as_completed)
        return
    from concurrent.futures import ThreadPoolExecutor, as_completed

    with ThreadPoolExecutor(max_workers=max(1, int(jobs))) as pool:
        futures = {pool.submit(_run_one, simulate, point, outputs): run for run, point in points.items()}
        yield from _as_they_end(futures, as_completed)


def _as_they_end(futures, as_completed):
    """(run, result) of futures (future -> run) in the order they end; the rest are cancelled
    when the caller stops early (an interrupt)."""
    try:
        for future in as_completed(futures):
            yield futures[future], future.result()
    finally:
        for future in futures:
            future.cancel()


def loop_keys():
    """The loop's settings keys as (key, value, help), from the design library's own table."""
    return [tuple(line.split("\t")) for line in _core.loop_keys().splitlines()]


def proposal_keys():
    """The proposals' settings keys as (key, value, help), from the design library's own table."""
    return [tuple(line.split("\t")) for line in _core.proposal_keys().splitlines()]


loop.__doc__ += "\n\n    Settings, as the design library describes them:\n\n" + "\n".join(
    f"        {key}={value}: {text}" for key, value, text in loop_keys() if key not in ("inputs", "outputs"))
propose.__doc__ += "\n\n    Keywords, as the design library describes them:\n\n" + "\n".join(
    f"        {key}={value}: {text}" for key, value, text in proposal_keys() if key != "inputs")
