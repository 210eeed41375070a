#!/usr/bin/env python3
"""designtool propose against OpenTURNS's EfficientGlobalOptimization, side by side in one run.

Usage: /usr/bin/python3 bench/designs/ego_bench.py [--bin build/bin] [--seeds 20]
                                                  [--case branin|hartmann|accuracy|all] [--quick]

Ours, for each seed S: `designtool plan` (optimised LHS, seed=S) for the first runs, then
rounds of `fittool method=kriging folds=0` (its defaults otherwise: Gaussian correlation,
constant regression, likelihood with nugget=auto) and `designtool propose points=4` with
seed=1000*S+round, the box given by inputs= so that proposals may leave the samples' range.
Every run is the test function evaluated here in Python.

  branin     [-5,10]x[0,15], 10 planned + 5 batches of 4 by criterion=ei (30 runs);
             goal: median regret below 1e-3
  hartmann   Hartmann-6 on [0,1]^6, 20 planned + 10 batches of 4 by criterion=ei (60 runs);
             goal: median regret below 0.05
  accuracy   Hartmann-6, 40 planned + 15 batches of 4 by criterion=variance (100 runs) against
             a 100-run `designtool plan`; RMSE of the final model (evaltool) on 10000 seeded
             uniform points, mean over min(seeds, 10) seeds; goal: adaptive at least 20% below
             the plan

OpenTURNS 1.20, same seeds (ot.RandomGenerator.SetSeed(S)), same budgets, one point a round:
the first runs from SimulatedAnnealingLHS with SpaceFillingPhiP (an optimised LHS, as ours),
KrigingAlgorithm with ConstantBasis and SquaredExponential (the correlation our fits use),
its default likelihood search (TNC, default scale bounds), EGO's defaults for the criterion's
search (100 uniform candidates, 20 local starts, re-estimation every round). EGO's stopping
rules (distance between optima, change of the optimum, a fitted correlation length below the
smallest spacing of the design) are switched off, so that it spends the whole budget as ours
does; with them on it often stops after one or two points on Branin. A run that raises is
counted as aborted and scored on the best point it had evaluated: on Hartmann-6 most runs end
so, when none of the local searches of the expected improvement succeeds (handing EGO a
MultiStart of TNC from 20 fixed uniform points of our own avoids the exception, but its regret
stayed near 1 on six seeds, so the defaults are kept); an aborted run has fewer runs and less
time, which flatters OpenTURNS's seconds. For the accuracy case the
peer column is the same Kriging on OpenTURNS's 100-point optimised LHS.

Regret is the best value evaluated minus the known minimum. Seconds are wall time per seed,
everything included (our programs started once per call, OpenTURNS's Python callbacks).
--quick: 3 seeds of each case. A call to our programs that fails is retried once (they may be
rebuilt while this runs).
"""
import argparse
import csv
import math
import os
import statistics
import subprocess
import tempfile
import time

import numpy as np
import openturns as ot

BRANIN_MIN = 0.397887357729739
HARTMANN_MIN = -3.32236801141551

HARTMANN_ALPHA = np.array([1.0, 1.2, 3.0, 3.2])
HARTMANN_A = np.array([[10, 3, 17, 3.5, 1.7, 8],
                       [0.05, 10, 17, 0.1, 8, 14],
                       [3, 3.5, 1.7, 10, 17, 8],
                       [17, 8, 0.05, 10, 0.1, 14]], dtype=float)
HARTMANN_P = 1e-4 * np.array([[1312, 1696, 5569, 124, 8283, 5886],
                              [2329, 4135, 8307, 3736, 1004, 9991],
                              [2348, 1451, 3522, 2883, 3047, 6650],
                              [4047, 8828, 8732, 5743, 1091, 381]], dtype=float)


def branin(x):
    x = np.atleast_2d(x)
    x1, x2 = x[:, 0], x[:, 1]
    return ((x2 - 5.1 / (4 * math.pi ** 2) * x1 ** 2 + 5 / math.pi * x1 - 6) ** 2
            + 10 * (1 - 1 / (8 * math.pi)) * np.cos(x1) + 10)


def hartmann6(x):
    x = np.atleast_2d(x)
    inner = ((x[:, None, :] - HARTMANN_P[None]) ** 2 * HARTMANN_A[None]).sum(axis=2)
    return -(HARTMANN_ALPHA[None] * np.exp(-inner)).sum(axis=1)


CASES = {
    "branin": dict(title="Branin", function=branin, bounds=[(-5.0, 10.0), (0.0, 15.0)],
                   minimum=BRANIN_MIN, first=10, rounds=5, goal=1e-3),
    "hartmann": dict(title="Hartmann-6", function=hartmann6, bounds=[(0.0, 1.0)] * 6,
                     minimum=HARTMANN_MIN, first=20, rounds=10, goal=0.05),
}
BATCH = 4


class Tools:
    def __init__(self, bindir):
        self.bindir = bindir

    def run(self, program, *args, cwd):
        command = [os.path.join(self.bindir, program), *args]
        try:
            return subprocess.run(command, cwd=cwd, check=True, capture_output=True, text=True)
        except (subprocess.CalledProcessError, OSError):
            # Another build may be swapping the binary under us; one retry covers that window.
            time.sleep(2)
            return subprocess.run(command, cwd=cwd, check=True, capture_output=True, text=True)


def inputs_key(bounds):
    return ",".join(f"x{i + 1}:{lo!r}:{hi!r}" for i, (lo, hi) in enumerate(bounds))


def read_points(path):
    with open(path, newline="") as handle:
        rows = list(csv.reader(handle))
    return np.array([[float(v) for v in row] for row in rows[1:] if row], dtype=float)


def write_samples(path, X, y):
    with open(path, "w", newline="") as handle:
        out = csv.writer(handle)
        out.writerow([f"x{i + 1}" for i in range(X.shape[1])] + ["y"])
        for point, value in zip(X, y):
            out.writerow([repr(float(v)) for v in point] + [repr(float(value))])


def ours_adaptive(tools, case, seed, first, rounds, criterion):
    """Returns (X, y, aborted) after the plan and the rounds of proposals."""
    function, bounds = case["function"], case["bounds"]
    key = inputs_key(bounds)
    X = np.empty((0, len(bounds)))
    y = np.empty(0)
    with tempfile.TemporaryDirectory() as work:
        try:
            tools.run("designtool", "plan", f"inputs={key}", f"points={first}", f"seed={seed}",
                      "out=plan.csv", cwd=work)
            X = read_points(os.path.join(work, "plan.csv"))
            y = function(X)
            for round_ in range(1, rounds + 1):
                write_samples(os.path.join(work, "samples.csv"), X, y)
                tools.run("fittool", "data=samples.csv", "method=kriging", "out=m.rss", "quiet=1",
                          "folds=0", cwd=work)
                extra = ["minimize=y"] if criterion != "variance" else []
                tools.run("designtool", "propose", "rss=m.rss", f"criterion={criterion}", *extra,
                          f"points={BATCH}", f"seed={1000 * seed + round_}", f"inputs={key}",
                          "out=next.csv", cwd=work)
                new = read_points(os.path.join(work, "next.csv"))
                X = np.vstack([X, new])
                y = np.concatenate([y, function(new)])
            return X, y, False
        except (subprocess.CalledProcessError, OSError) as error:
            detail = getattr(error, "stderr", "") or str(error)
            print(f"    ours, seed {seed}: aborted: {detail.strip().splitlines()[-1:] or error}")
            return X, y, True


def ot_experiment(bounds, n):
    law = ot.ComposedDistribution([ot.Uniform(lo, hi) for lo, hi in bounds])
    search = ot.SimulatedAnnealingLHS(ot.LHSExperiment(law, n), ot.SpaceFillingPhiP(), ot.GeometricProfile())
    return search.generate()


def ot_kriging(X, Y, bounds):
    covariance = ot.SquaredExponential([hi - lo for lo, hi in bounds], [1.0])
    algorithm = ot.KrigingAlgorithm(X, Y, covariance, ot.ConstantBasisFactory(len(bounds)).build())
    algorithm.run()
    return algorithm.getResult()


def openturns_ego(case, seed, first, iterations):
    """Returns (best value evaluated, evaluations, aborted)."""
    function, bounds = case["function"], case["bounds"]
    seen = []

    def evaluate(x):
        value = float(function(np.asarray(x))[0])
        seen.append(value)
        return [value]

    model = ot.PythonFunction(len(bounds), 1, evaluate)
    ot.RandomGenerator.SetSeed(seed)
    try:
        X = ot_experiment(bounds, first)
        Y = model(X)
        problem = ot.OptimizationProblem(model)
        problem.setBounds(ot.Interval([lo for lo, _ in bounds], [hi for _, hi in bounds]))
        ego = ot.EfficientGlobalOptimization(problem, ot_kriging(X, Y, bounds))
        ego.setMaximumEvaluationNumber(iterations)
        ego.setMaximumAbsoluteError(-1.0)
        ego.setMaximumRelativeError(-1.0)
        ego.setMaximumResidualError(-1.0)
        ego.setMaximumConstraintError(-1.0)
        ego.setCorrelationLengthFactor(1e300)
        ego.run()
        return min(seen), len(seen), False
    except Exception as error:  # any OpenTURNS failure ends the run: that is what is counted
        print(f"    OpenTURNS, seed {seed}: aborted: {str(error).strip().splitlines()[:1]}")
        return (min(seen) if seen else math.inf), len(seen), True


def quartiles(values):
    finite = sorted(values)
    if len(finite) < 2:
        return finite[0], finite[0], finite[0]
    q1, q2, q3 = statistics.quantiles(finite, n=4, method="inclusive")
    return q1, q2, q3


def ratio(a, b):
    return a / b if b and math.isfinite(a) and math.isfinite(b) else math.nan


def optimisation_case(tools, name, seeds):
    case = CASES[name]
    first, rounds = case["first"], case["rounds"]
    budget = first + rounds * BATCH
    print(f"\n{case['title']}: {first} planned + {rounds} batches of {BATCH} = {budget} runs "
          f"(OpenTURNS: {first} + {rounds * BATCH} one at a time), {len(seeds)} seeds, "
          f"goal: median regret < {case['goal']:g}")
    rows = {"ours": [], "ot": []}
    for seed in seeds:
        started = time.perf_counter()
        X, y, aborted = ours_adaptive(tools, case, seed, first, rounds, "ei")
        seconds = time.perf_counter() - started
        best = y.min() if len(y) else math.inf
        rows["ours"].append((best - case["minimum"], len(y), aborted, seconds))
        started = time.perf_counter()
        best_ot, runs_ot, aborted_ot = openturns_ego(case, seed, first, rounds * BATCH)
        seconds_ot = time.perf_counter() - started
        rows["ot"].append((best_ot - case["minimum"], runs_ot, aborted_ot, seconds_ot))
        print(f"  seed {seed:3}: regret ours {rows['ours'][-1][0]:10.3g} ({seconds:6.2f} s)"
              f"   OpenTURNS {rows['ot'][-1][0]:10.3g} ({seconds_ot:6.2f} s, {runs_ot} runs)")
    print(f"  {'':28}{'median':>11}{'q1':>11}{'q3':>11}{'< goal':>8}{'aborted':>9}{'runs':>7}{'s/seed':>9}")
    summary = {}
    for key, label in (("ours", "ours (propose ei, batch 4)"), ("ot", "OpenTURNS EGO")):
        regrets = [r[0] for r in rows[key]]
        q1, med, q3 = quartiles(regrets)
        below = sum(r < case["goal"] for r in regrets)
        aborted = sum(r[2] for r in rows[key])
        runs = statistics.mean(r[1] for r in rows[key])
        seconds = statistics.mean(r[3] for r in rows[key])
        summary[key] = (med, seconds)
        print(f"  {label:28}{med:>11.3g}{q1:>11.3g}{q3:>11.3g}{below:>5}/{len(regrets):<2}{aborted:>9}"
              f"{runs:>7.1f}{seconds:>9.2f}")
    print(f"  {'ours / OpenTURNS':28}{ratio(summary['ours'][0], summary['ot'][0]):>11.3g}"
          f"{'':49}{ratio(summary['ours'][1], summary['ot'][1]):>9.3g}")
    verdict = "met" if summary["ours"][0] < case["goal"] else "NOT met"
    print(f"  goal (median regret < {case['goal']:g}): {verdict}")


def rmse_of_model(tools, work, rss, points, truth):
    text = tools.run("evaltool", f"rss={rss}", "inp=points.txt", "out=-", cwd=work).stdout
    predicted = np.array([float(line) for line in text.split()], dtype=float)
    return float(np.sqrt(np.mean((predicted - truth) ** 2)))


def accuracy_case(tools, seeds):
    case = dict(CASES["hartmann"])
    bounds = case["bounds"]
    first, rounds, total = 40, 15, 100
    print(f"\nHartmann-6 accuracy: {first} planned + {rounds} batches of {BATCH} by variance vs a "
          f"{total}-run plan, RMSE on 10000 uniform points, {len(seeds)} seeds, "
          f"goal: adaptive / plan <= 0.8")
    results = {"adaptive": [], "plan": [], "ot": []}
    for seed in seeds:
        test = np.random.default_rng(10_000 + seed).random((10000, len(bounds)))
        truth = hartmann6(test)
        with tempfile.TemporaryDirectory() as work:
            np.savetxt(os.path.join(work, "points.txt"), test, delimiter=",", fmt="%.17g")
            started = time.perf_counter()
            X, y, aborted = ours_adaptive(tools, case, seed, first, rounds, "variance")
            if aborted:
                rmse = math.nan
            else:
                write_samples(os.path.join(work, "samples.csv"), X, y)
                tools.run("fittool", "data=samples.csv", "method=kriging", "out=adaptive.rss", "quiet=1",
                          "folds=0", cwd=work)
                rmse = rmse_of_model(tools, work, "adaptive.rss", test, truth)
            results["adaptive"].append((rmse, time.perf_counter() - started))

            started = time.perf_counter()
            tools.run("designtool", "plan", f"inputs={inputs_key(bounds)}", f"points={total}", f"seed={seed}",
                      "out=plan.csv", cwd=work)
            P = read_points(os.path.join(work, "plan.csv"))
            write_samples(os.path.join(work, "samples.csv"), P, hartmann6(P))
            tools.run("fittool", "data=samples.csv", "method=kriging", "out=plan.rss", "quiet=1", "folds=0",
                      cwd=work)
            results["plan"].append((rmse_of_model(tools, work, "plan.rss", test, truth),
                                    time.perf_counter() - started))

        started = time.perf_counter()
        try:
            ot.RandomGenerator.SetSeed(seed)
            Xo = ot_experiment(bounds, total)
            Yo = ot.Sample(hartmann6(np.array(Xo))[:, None])
            predicted = np.array(ot_kriging(Xo, Yo, bounds).getMetaModel()(test)).ravel()
            rmse_ot = float(np.sqrt(np.mean((predicted - truth) ** 2)))
        except Exception as error:
            print(f"    OpenTURNS, seed {seed}: aborted: {str(error).strip().splitlines()[:1]}")
            rmse_ot = math.nan
        results["ot"].append((rmse_ot, time.perf_counter() - started))
        print(f"  seed {seed:3}: RMSE adaptive {results['adaptive'][-1][0]:.4g}   plan {results['plan'][-1][0]:.4g}"
              f"   OpenTURNS LHS {rmse_ot:.4g}")
    print(f"  {'':36}{'mean RMSE':>11}{'median':>11}{'failed':>8}{'s/seed':>9}")
    means = {}
    labels = (("adaptive", f"adaptive ({first} + {rounds}x{BATCH} variance)"),
              ("plan", f"designtool plan ({total})"),
              ("ot", f"OpenTURNS LHS + Kriging ({total})"))
    for key, label in labels:
        values = [r[0] for r in results[key] if math.isfinite(r[0])]
        failed = len(results[key]) - len(values)
        mean = statistics.mean(values) if values else math.nan
        median = statistics.median(values) if values else math.nan
        seconds = statistics.mean(r[1] for r in results[key])
        means[key] = (mean, seconds)
        print(f"  {label:36}{mean:>11.4g}{median:>11.4g}{failed:>8}{seconds:>9.2f}")
    adaptive_vs_plan = ratio(means["adaptive"][0], means["plan"][0])
    print(f"  {'adaptive / plan':36}{adaptive_vs_plan:>11.3g}{'':27}{ratio(means['adaptive'][1], means['plan'][1]):>9.3g}")
    print(f"  {'adaptive / OpenTURNS':36}{ratio(means['adaptive'][0], means['ot'][0]):>11.3g}"
          f"{'':27}{ratio(means['adaptive'][1], means['ot'][1]):>9.3g}")
    verdict = "met" if adaptive_vs_plan <= 0.8 else "NOT met"
    print(f"  goal (adaptive at least 20% below the plan): {verdict}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default="build/bin", help="folder of designtool, fittool and evaltool")
    parser.add_argument("--seeds", type=int, default=20)
    parser.add_argument("--case", choices=("branin", "hartmann", "accuracy", "all"), default="all")
    parser.add_argument("--quick", action="store_true", help="3 seeds: a smoke run")
    args = parser.parse_args()
    tools = Tools(os.path.abspath(args.bin))
    count = 3 if args.quick else args.seeds
    ot.Log.Show(ot.Log.NONE)
    for name in ("branin", "hartmann"):
        if args.case in (name, "all"):
            optimisation_case(tools, name, list(range(1, count + 1)))
    if args.case in ("accuracy", "all"):
        accuracy_case(tools, list(range(1, min(count, 10) + 1)))


if __name__ == "__main__":
    main()
