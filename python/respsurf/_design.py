"""Sampling plans: where to run simulations, made by the toolkit's design library. The plans
are those designtool and the C API give for the same settings, bit for bit."""

import csv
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
