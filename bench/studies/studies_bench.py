#!/usr/bin/env python3
"""Sensitivity studies against OpenTURNS, side by side in one run.

Usage: PATH=build/bin:$PATH studies_bench.py [--seeds S] [--ot-base N] [--skip NAME ...]

  accuracy  the exact Ishigami function (a formula model, a = 7, b = 0.1) with 2^17 base
            samples: largest error of the six indices, and how often the 95 % intervals
            cover the analytic values over S seeds (default 50), for studytool's replicate
            intervals and for OpenTURNS's Saltelli with bootstrap intervals
  fromdata  Ishigami from a seeded 300-point Latin hypercube through fittool's Kriging, then
            a study of 2^14 base samples: errors against the analytic indices and whether the
            intervals with the surrogate's error cover them; OpenTURNS's Kriging on the same
            300 points with its Saltelli estimator beside it
  speed     Ishigami at 10^5 base samples, 3 inputs, intervals from 200 bootstrap resamples:
            studytool interval=bootstrap vs OpenTURNS's Saltelli, Jansen and Martinez with
            bootstrap 200; studytool's default (16 replicates) as well
  kriging8  Borehole (8 inputs) on a seeded 500-point Latin hypercube: fittool's Kriging and a
            study of 10^6 base samples (10^7 evaluations) vs OpenTURNS's KrigingAlgorithm on the
            same samples with Saltelli on its metamodel at --ot-base base samples (default
            10^6; a smaller figure is timed and scaled linearly, and the table says so), with
            its default bootstrap intervals and with none
Wall times of whole commands (loading the model, writing the table) for the toolkit, of the
Python calls for OpenTURNS.
"""
import argparse
import json
import math
import os
import random
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fitting"))
import make_data  # noqa: E402

import openturns as ot  # noqa: E402

PI = math.pi
FIRST = [0.3139, 0.4424, 0.0]
TOTAL = [0.5576, 0.4424, 0.2437]
ISHIGAMI_LAWS = ",".join(f"x{i}:uniform({-PI!r},{PI!r})" for i in (1, 2, 3))


def ishigami(x):
    return math.sin(x[0]) + 7 * math.sin(x[1]) ** 2 + 0.1 * x[2] ** 4 * math.sin(x[0])


def run(args, cwd):
    started = time.perf_counter()
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - started


def write_csv(path, rows, names):
    with open(path, "w") as out:
        out.write(",".join(names) + "\n")
        for row in rows:
            out.write(",".join(repr(v) for v in row) + "\n")


def ishigami_formula(work):
    """The exact function as a formula model: its two parameters fitted to exact values."""
    rng = random.Random(1)
    rows = []
    for _ in range(50):
        x = [rng.uniform(-PI, PI) for _ in range(3)]
        rows.append(x + [ishigami(x)])
    write_csv(os.path.join(work, "ish.csv"), rows, ["x1", "x2", "x3", "y"])
    run(["fittool", "data=ish.csv", "out=ish.rss", "method=formula", "formula=sin(x1)+a*sin(x2)^2+b*x3^4*sin(x1)"],
        work)
    return "ish.rss"


def study(work, rss, *keys):
    out = os.path.join(work, "study.json")
    seconds = run(["studytool", f"rss={rss}", "out=study.json", *keys], work)
    with open(out) as f:
        result = json.load(f)
    return seconds, result["outputs"][0]["indices"]


def errors(indices):
    return max(max(abs(x["first"]["value"] - FIRST[i]), abs(x["total"]["value"] - TOTAL[i]))
               for i, x in enumerate(indices))


def covered(estimate, value):
    return estimate["low"] is not None and estimate["low"] <= value <= estimate["high"]


def ot_ishigami():
    model = ot.SymbolicFunction(["x1", "x2", "x3"], ["sin(x1)+7*sin(x2)^2+0.1*x3^4*sin(x1)"])
    law = ot.ComposedDistribution([ot.Uniform(-PI, PI)] * 3)
    return model, law


def ot_saltelli(model, law, base, seed, algorithm=ot.SaltelliSensitivityAlgorithm, bootstrap=200):
    ot.RandomGenerator.SetSeed(seed)
    started = time.perf_counter()
    design = ot.SobolIndicesExperiment(law, base).generate()
    values = model(design)
    estimator = algorithm(design, values, base)
    estimator.setBootstrapSize(bootstrap)
    first, total = estimator.getFirstOrderIndices(), estimator.getTotalOrderIndices()
    first_ci, total_ci = estimator.getFirstOrderIndicesInterval(), estimator.getTotalOrderIndicesInterval()
    seconds = time.perf_counter() - started
    return seconds, first, total, first_ci, total_ci


def accuracy(work, seeds):
    rss = ishigami_formula(work)
    worst, hits, cases, boot_hits = 0.0, 0, 0, 0
    for seed in range(1, seeds + 1):
        _, indices = study(work, rss, "samples=131072", f"seed={seed}", f"inputs={ISHIGAMI_LAWS}")
        _, boot = study(work, rss, "samples=131072", f"seed={seed}", "interval=bootstrap", f"inputs={ISHIGAMI_LAWS}")
        if seed == 1:
            worst_first = errors(indices)
        worst = max(worst, errors(indices))
        for i, x in enumerate(indices):
            hits += covered(x["first"], FIRST[i]) + covered(x["total"], TOTAL[i])
            boot_hits += covered(boot[i]["first"], FIRST[i]) + covered(boot[i]["total"], TOTAL[i])
            cases += 2
    model, law = ot_ishigami()
    ot_worst, ot_hits, ot_cases = 0.0, 0, 0
    for seed in range(1, seeds + 1):
        _, first, total, first_ci, total_ci = ot_saltelli(model, law, 131072, seed, bootstrap=100)
        for i in range(3):
            ot_worst = max(ot_worst, abs(first[i] - FIRST[i]), abs(total[i] - TOTAL[i]))
            ot_hits += (first_ci.getLowerBound()[i] <= FIRST[i] <= first_ci.getUpperBound()[i])
            ot_hits += (total_ci.getLowerBound()[i] <= TOTAL[i] <= total_ci.getUpperBound()[i])
            ot_cases += 2
    print(f"\naccuracy: exact Ishigami, 2^17 base samples, {seeds} seeds")
    print(f"  {'':34}{'largest error':>15}{'coverage':>10}")
    print(f"  {'studytool (16 replicates), seed 1':34}{worst_first:>15.5f}")
    print(f"  {'studytool, every seed':34}{worst:>15.5f}{hits / cases:>10.1%}")
    print(f"  {'studytool interval=bootstrap':34}{'':>15}{boot_hits / cases:>10.1%}")
    print(f"  {'OpenTURNS Saltelli, bootstrap 100':34}{ot_worst:>15.5f}{ot_hits / ot_cases:>10.1%}")


def lhs(points, dims, seed):
    return make_data.latin_hypercube(points, dims, random.Random(seed))


def fromdata(work):
    rows = [[-PI + 2 * PI * u for u in point] for point in lhs(300, 3, 11)]
    write_csv(os.path.join(work, "ish300.csv"), [x + [ishigami(x)] for x in rows], ["x1", "x2", "x3", "y"])
    fit = run(["fittool", "data=ish300.csv", "out=ish300.rss", "quiet=1"], work)
    seconds, indices = study(work, "ish300.rss", "samples=16384", "seed=1", f"inputs={ISHIGAMI_LAWS}")
    print("\nfromdata: Ishigami from 300 samples (seeded Latin hypercube), 2^14 base samples")
    print(f"  toolkit: Kriging fit {fit:.2f} s, study {seconds:.2f} s")
    print(f"  {'':8}{'index':>8}{'analytic':>10}{'error':>9}{'interval with the surrogate':>32}{'covers':>8}{'share':>7}")
    for i, x in enumerate(indices):
        for kind, analytic in (("first", FIRST[i]), ("total", TOTAL[i])):
            wide = x["surrogate"][kind]
            share = x["surrogate"][kind + "Share"]
            print(f"  x{i + 1:<7}{x[kind]['value']:>8.4f}{analytic:>10.4f}{x[kind]['value'] - analytic:>9.4f}"
                  f"   [{wide['low']:.4f}, {wide['high']:.4f}]{'':>11}{'yes' if covered(wide, analytic) else 'NO':>8}"
                  f"{share:>7.0%}")
    # The peer: its Kriging on the same points, its Saltelli on the metamodel.
    sample_x = ot.Sample(rows)
    sample_y = ot.Sample([[ishigami(x)] for x in rows])
    started = time.perf_counter()
    kriging = ot.KrigingAlgorithm(sample_x, sample_y, ot.SquaredExponential([1.0] * 3, [1.0]),
                                  ot.ConstantBasisFactory(3).build())
    kriging.run()
    metamodel = kriging.getResult().getMetaModel()
    fitted = time.perf_counter() - started
    _, law = ot_ishigami()
    ot_seconds, first, total, _, _ = ot_saltelli(metamodel, law, 16384, 1, bootstrap=100)
    print(f"  OpenTURNS: Kriging fit {fitted:.2f} s, Saltelli {ot_seconds:.2f} s, largest error "
          f"{max(max(abs(first[i] - FIRST[i]), abs(total[i] - TOTAL[i])) for i in range(3)):.4f}; "
          f"toolkit's largest error {errors(indices):.4f}")


def speed(work):
    rss = ishigami_formula(work)
    model, law = ot_ishigami()
    print("\nspeed: Ishigami, 10^5 base samples (5 * 10^5 evaluations), 3 inputs")
    ours_boot = min(study(work, rss, "samples=100000", "seed=1", "interval=bootstrap", "resamples=200",
                          f"inputs={ISHIGAMI_LAWS}")[0] for _ in range(3))
    ours_rep = min(study(work, rss, "samples=100000", "seed=1", f"inputs={ISHIGAMI_LAWS}")[0] for _ in range(3))
    print(f"  {'':44}{'seconds':>9}{'vs ours (bootstrap)':>21}")
    print(f"  {'studytool interval=bootstrap resamples=200':44}{ours_boot:>9.3f}{1.0:>20.1f}x")
    print(f"  {'studytool, 16 replicates (default)':44}{ours_rep:>9.3f}{ours_rep / ours_boot:>20.1f}x")
    for name, algorithm in (("Saltelli", ot.SaltelliSensitivityAlgorithm), ("Jansen", ot.JansenSensitivityAlgorithm),
                            ("Martinez", ot.MartinezSensitivityAlgorithm)):
        seconds = ot_saltelli(model, law, 100000, 1, algorithm)[0]
        print(f"  {'OpenTURNS ' + name + ', bootstrap 200':44}{seconds:>9.3f}{seconds / ours_boot:>20.1f}x")


def kriging8(work, ot_base):
    points = [make_data.borehole(u) for u in lhs(500, 8, 7)]
    names = ["rw", "r", "Tu", "Hu", "Tl", "Hl", "L", "Kw"]
    write_csv(os.path.join(work, "bh500.csv"), [x + [y] for x, y in points], names + ["y"])
    fit = run(["fittool", "data=bh500.csv", "out=bh500.rss", "quiet=1"], work)
    seconds, _ = study(work, "bh500.rss", "samples=1000000", "seed=1")
    plain, _ = study(work, "bh500.rss", "samples=1000000", "seed=1", "simulations=0")
    print("\nkriging8: Borehole, 500 samples, 8 inputs; 10^6 base samples (10^7 model evaluations)")
    # Ratios to the default study (intervals from replicates, surrogate simulations) and to
    # the study without simulations (intervals still), which OpenTURNS does not run either.
    print(f"  {'':64}{'seconds':>9}{'vs ours':>9}{'vs ours, simulations=0':>24}")
    print(f"  {'fittool Kriging fit':64}{fit:>9.2f}")
    print(f"  {'studytool study (with 100 surrogate simulations)':64}{seconds:>9.2f}{1.0:>8.1f}x")
    print(f"  {'studytool study, simulations=0':64}{plain:>9.2f}{plain / seconds:>8.1f}x{1.0:>23.1f}x")
    bounds = [(0.05, 0.15), (100, 50000), (63070, 115600), (990, 1110), (63.1, 116), (700, 820), (1120, 1680),
              (9855, 12045)]
    law = ot.ComposedDistribution([ot.Uniform(lo, hi) for lo, hi in bounds])
    started = time.perf_counter()
    # Its correlation lengths start at the inputs' ranges (from 1, its search fails on inputs
    # that span 10^4).
    kriging = ot.KrigingAlgorithm(ot.Sample([x for x, _ in points]), ot.Sample([[y] for _, y in points]),
                                  ot.SquaredExponential([hi - lo for lo, hi in bounds], [1.0]),
                                  ot.ConstantBasisFactory(8).build())
    kriging.run()
    metamodel = kriging.getResult().getMetaModel()
    ot_fit = time.perf_counter() - started
    print(f"  {'OpenTURNS KrigingAlgorithm fit':64}{ot_fit:>9.2f}")
    # Its default: intervals from a bootstrap of 100 resamples, as the toolkit's study gives
    # intervals; and its point estimates alone (a bootstrap of one), its fastest.
    default_size = ot.ResourceMap.GetAsUnsignedInteger("SobolIndicesAlgorithm-DefaultBootstrapSize")
    for size, what in ((default_size, f"{default_size}-resample intervals (its default)"), (1, "no intervals")):
        ot_seconds = ot_saltelli(metamodel, law, ot_base, 1, bootstrap=size)[0]
        scaled = ot_seconds * 1000000 / ot_base
        label = f"OpenTURNS Saltelli on its metamodel, {what}" + ("" if ot_base == 1000000 else " (scaled)")
        print(f"  {label:64}{scaled:>9.2f}{scaled / seconds:>8.1f}x{scaled / plain:>23.1f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seeds", type=int, default=50)
    parser.add_argument("--ot-base", type=int, default=1000000)
    parser.add_argument("--skip", nargs="*", default=[])
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        if "accuracy" not in args.skip:
            accuracy(work, args.seeds)
        if "fromdata" not in args.skip:
            fromdata(work)
        if "speed" not in args.skip:
            speed(work)
        if "kriging8" not in args.skip:
            kriging8(work, args.ot_base)


if __name__ == "__main__":
    main()
