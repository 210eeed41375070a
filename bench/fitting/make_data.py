#!/usr/bin/env python3
"""Sample tables of standard test functions on seeded Latin hypercube designs.

Usage: make_data.py FUNCTION POINTS SEED OUT.csv
FUNCTION is borehole (8 inputs), branin (2), hartmann3 (3), hartmann6 (6), otlcircuit (6),
ishigami (3) or forrester (1).
"""
import math
import random
import sys


def latin_hypercube(points, dims, rng):
    columns = []
    for _ in range(dims):
        cells = list(range(points))
        rng.shuffle(cells)
        columns.append([(c + rng.random()) / points for c in cells])
    return [[columns[d][i] for d in range(dims)] for i in range(points)]


def borehole(u):
    bounds = [(0.05, 0.15), (100, 50000), (63070, 115600), (990, 1110),
              (63.1, 116), (700, 820), (1120, 1680), (9855, 12045)]
    rw, r, tu, hu, tl, hl, l, kw = [lo + (hi - lo) * x for x, (lo, hi) in zip(u, bounds)]
    lnr = math.log(r / rw)
    y = 2 * math.pi * tu * (hu - hl) / (lnr * (1 + 2 * l * tu / (lnr * rw * rw * kw) + tu / tl))
    return [rw, r, tu, hu, tl, hl, l, kw], y


def branin(u):
    x1, x2 = -5 + 15 * u[0], 15 * u[1]
    y = (x2 - 5.1 / (4 * math.pi ** 2) * x1 ** 2 + 5 / math.pi * x1 - 6) ** 2 + 10 * (1 - 1 / (8 * math.pi)) * math.cos(x1) + 10
    return [x1, x2], y


HARTMANN_A = [[10, 3, 17, 3.5, 1.7, 8], [0.05, 10, 17, 0.1, 8, 14], [3, 3.5, 1.7, 10, 17, 8], [17, 8, 0.05, 10, 0.1, 14]]
HARTMANN_P = [[0.1312, 0.1696, 0.5569, 0.0124, 0.8283, 0.5886], [0.2329, 0.4135, 0.8307, 0.3736, 0.1004, 0.9991],
              [0.2348, 0.1451, 0.3522, 0.2883, 0.3047, 0.6650], [0.4047, 0.8828, 0.8732, 0.5743, 0.1091, 0.0381]]


def hartmann6(u):
    alpha = [1.0, 1.2, 3.0, 3.2]
    y = -sum(alpha[i] * math.exp(-sum(HARTMANN_A[i][j] * (u[j] - HARTMANN_P[i][j]) ** 2 for j in range(6)))
             for i in range(4))
    return list(u), y


HARTMANN3_A = [[3, 10, 30], [0.1, 10, 35], [3, 10, 30], [0.1, 10, 35]]
HARTMANN3_P = [[0.3689, 0.1170, 0.2673], [0.4699, 0.4387, 0.7470], [0.1091, 0.8732, 0.5547], [0.0381, 0.5743, 0.8828]]


def hartmann3(u):
    alpha = [1.0, 1.2, 3.0, 3.2]
    y = -sum(alpha[i] * math.exp(-sum(HARTMANN3_A[i][j] * (u[j] - HARTMANN3_P[i][j]) ** 2 for j in range(3)))
             for i in range(4))
    return list(u), y


def otlcircuit(u):
    bounds = [(50, 150), (25, 70), (0.5, 3), (1.2, 2.5), (0.25, 1.2), (50, 300)]
    rb1, rb2, rf, rc1, rc2, beta = [lo + (hi - lo) * x for x, (lo, hi) in zip(u, bounds)]
    vb1 = 12 * rb2 / (rb1 + rb2)
    b = beta * (rc2 + 9)
    y = (vb1 + 0.74) * b / (b + rf) + 11.35 * rf / (b + rf) + 0.74 * rf * b / ((b + rf) * rc1)
    return [rb1, rb2, rf, rc1, rc2, beta], y


def ishigami(u):
    x = [-math.pi + 2 * math.pi * v for v in u]
    return x, math.sin(x[0]) + 7 * math.sin(x[1]) ** 2 + 0.1 * x[2] ** 4 * math.sin(x[0])


def forrester(u):
    x = u[0]
    return [x], (6 * x - 2) ** 2 * math.sin(12 * x - 4)


FUNCTIONS = {"borehole": (borehole, 8, ["rw", "r", "Tu", "Hu", "Tl", "Hl", "L", "Kw"]),
             "branin": (branin, 2, ["x1", "x2"]),
             "hartmann3": (hartmann3, 3, ["x1", "x2", "x3"]),
             "hartmann6": (hartmann6, 6, ["x1", "x2", "x3", "x4", "x5", "x6"]),
             "otlcircuit": (otlcircuit, 6, ["Rb1", "Rb2", "Rf", "Rc1", "Rc2", "beta"]),
             "ishigami": (ishigami, 3, ["x1", "x2", "x3"]),
             "forrester": (forrester, 1, ["x"])}


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in FUNCTIONS:
        sys.exit(__doc__)
    name, points, seed, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    function, dims, names = FUNCTIONS[name]
    rng = random.Random(seed)
    with open(out, "w") as f:
        f.write(",".join(names + ["y"]) + "\n")
        for u in latin_hypercube(points, dims, rng):
            x, y = function(u)
            f.write(",".join(repr(v) for v in x + [y]) + "\n")


if __name__ == "__main__":
    main()
