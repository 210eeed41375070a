#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

#include "nonlinearleastsquares.h"

namespace {

using namespace leastsquare;
using Residuals = std::function<void(const std::vector<double>& p, std::vector<double>& r)>;

// A problem given by its residual function; counts how often the residuals are computed.
class FunctionPoint : public virtual IPoint {
public:
    FunctionPoint(Residuals f, size_t m, std::vector<double> start, std::shared_ptr<size_t> calls)
        : f_(std::move(f)), m_(m), p_(std::move(start)), calls_(std::move(calls)) {}
    IPoint* clone() const override { return new FunctionPoint(*this); }
    double getParameter(size_t i) const override { return p_[i]; }
    void setParameter(size_t i, double value) override { p_[i] = value; }
    size_t getNParameters() const override { return p_.size(); }
    size_t getNResiduals() const override { return m_; }
    double getSumOfSquares() override {
        std::vector<double> r;
        getResiduals(r);
        double s = 0.0;
        for (double v : r) s += v * v;
        return s;
    }
    void getResiduals(std::vector<double>& r) override {
        ++*calls_;
        f_(p_, r);
    }
    double getMaxResidual() override {
        std::vector<double> r;
        f_(p_, r);
        double largest = 0.0;
        for (double v : r) largest = std::max(largest, std::fabs(v));
        return largest;
    }
    bool applyStep(const IPoint& base, const std::vector<double>& step) override {
        bool changed = false;
        for (size_t j = 0; j < p_.size(); ++j) {
            const double v = base.getParameter(j) + step[j];
            changed = changed || !(v == p_[j]);
            p_[j] = v;
        }
        return changed;
    }

private:
    Residuals f_;
    size_t m_;
    std::vector<double> p_;
    std::shared_ptr<size_t> calls_;
};

// Records what the solver reports and can refuse to go on after a number of questions.
class Probe : public LstSquare {
public:
    long answersLeft = -1;  // negative: always go on
    size_t lastIteration = 0, lastEvaluations = 0, progressCalls = 0;
    double isRunning() override {
        if (answersLeft < 0) return 1.0;
        return answersLeft-- > 0 ? 1.0 : 0.0;
    }
    void progress(size_t iteration, size_t evaluations) override {
        lastIteration = iteration;
        lastEvaluations = evaluations;
        ++progressCalls;
    }
};

struct Outcome {
    unsigned reason;
    std::vector<double> p;
    double objective;
};

Outcome solve(Probe& solver, Residuals f, size_t m, std::vector<double> start) {
    auto calls = std::make_shared<size_t>(0);
    FunctionPoint point(f, m, start, calls);
    FwdDiffJacobian jacobian(start.size());
    std::unique_ptr<IPoint> reached(solver.solve(point, jacobian));
    Outcome outcome{solver.getTermination(), {}, reached->getSumOfSquares()};
    for (size_t j = 0; j < reached->getNParameters(); ++j) outcome.p.push_back(reached->getParameter(j));
    return outcome;
}

const std::vector<double> kXs = {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5};

// a exp(b x) against samples of 2 exp(0.5 x).
void exponential(const std::vector<double>& p, std::vector<double>& r) {
    r.resize(kXs.size());
    for (size_t k = 0; k < kXs.size(); ++k) r[k] = p[0] * std::exp(p[1] * kXs[k]) - 2.0 * std::exp(0.5 * kXs[k]);
}

TEST(LstSquare, FitsNonlinearProblemsToTheirTolerances) {
    struct Case {
        const char* what;
        Residuals f;
        size_t m;
        std::vector<double> start, expected;
        double tolerance;
    };
    const Case cases[] = {
        {"exponential", exponential, kXs.size(), {1, 1}, {2, 0.5}, 1e-3},
        {"Rosenbrock valley",
         [](const std::vector<double>& p, std::vector<double>& r) {
             r = {10 * (p[1] - p[0] * p[0]), 1 - p[0]};
         },
         2,
         {-1.2, 1},
         {1, 1},
         1e-2},
        // Outputs in the millions: the damping must not grow with the size of the residuals.
        // The residual tolerance is relative to the start's residuals, a tenth of a per mille
        // of them here.
        {"large outputs",
         [](const std::vector<double>& p, std::vector<double>& r) {
             r.resize(kXs.size());
             for (size_t k = 0; k < kXs.size(); ++k) r[k] = p[0] + p[1] * kXs[k] - (1e6 + 3e5 * kXs[k]);
         },
         kXs.size(),
         {1, 1},
         {1e6, 3e5},
         1e-4},
    };
    for (const Case& c : cases) {
        Probe solver;
        const Outcome outcome = solve(solver, c.f, c.m, c.start);
        EXPECT_TRUE(outcome.reason == OBJECTIVE_CONVERGED || outcome.reason == VARIABLES_CONVERGED)
            << c.what << ": " << terminationMessage(outcome.reason);
        for (size_t j = 0; j < c.expected.size(); ++j)
            EXPECT_NEAR(outcome.p[j], c.expected[j], c.tolerance * std::fabs(c.expected[j])) << c.what << " " << j;
        EXPECT_EQ(solver.lastIteration, solver.getIterations()) << c.what << ": progress ends with the final counts";
        EXPECT_EQ(solver.lastEvaluations, solver.getEvaluations()) << c.what;
        EXPECT_LE(solver.getIterations(), solver.settings.maxIterations);
    }
}

TEST(LstSquare, LeastSquaresOfAnOverdeterminedLinearProblem) {
    // a + b x through (0,0), (1,1), (2,1), (3,2): a = 0.1, b = 0.6 with SSE 0.2.
    Probe solver;
    const Outcome outcome = solve(solver,
                                  [](const std::vector<double>& p, std::vector<double>& r) {
                                      r = {p[0] - 0, p[0] + p[1] - 1, p[0] + 2 * p[1] - 1, p[0] + 3 * p[1] - 2};
                                  },
                                  4, {1, 1});
    EXPECT_NEAR(outcome.objective, 0.2, 1e-4);
    EXPECT_NEAR(outcome.p[0], 0.1, 0.01);
    EXPECT_NEAR(outcome.p[1], 0.6, 0.01);
}

TEST(LstSquare, LimitsEndTheSolveWithTheirReasons) {
    // Nothing is asked of the problem beyond what each limit allows.
    {
        Probe solver;
        solver.answersLeft = 0;
        const Outcome outcome = solve(solver, exponential, kXs.size(), {1, 1});
        EXPECT_EQ(outcome.reason, USER_TERMINATION);
        EXPECT_EQ(outcome.p, (std::vector<double>{1, 1})) << "a stop at once gives the start point back";
        EXPECT_EQ(solver.lastIteration, 1u);
        EXPECT_EQ(solver.lastEvaluations, 1u);
    }
    {
        Probe solver;
        solver.answersLeft = 7;  // a stop asked for in the middle of the run
        const Outcome outcome = solve(solver, exponential, kXs.size(), {1, 1});
        EXPECT_EQ(outcome.reason, USER_TERMINATION);
        double startObjective = 0;
        for (double x : kXs) startObjective += std::pow(std::exp(x) - 2 * std::exp(0.5 * x), 2);
        EXPECT_LE(outcome.objective, startObjective) << "the point returned is never worse than the start";
    }
    {
        Probe solver;
        solver.settings.maxIterations = 1;
        const Outcome outcome = solve(solver, exponential, kXs.size(), {1, 1});
        EXPECT_EQ(outcome.reason, MAX_ITERATIONS);
        EXPECT_EQ(solver.getEvaluations(), 1u) << "no line search";
        EXPECT_EQ(outcome.p, (std::vector<double>{1, 1}));
    }
    {
        Probe solver;
        solver.settings.maxLineSearch = 1;
        const Outcome outcome = solve(solver, exponential, kXs.size(), {1, 1});
        EXPECT_EQ(outcome.reason, LINE_SEARCH_LIMIT);
        EXPECT_EQ(solver.getEvaluations(), 1u) << "no trial was evaluated";
    }
    {
        Probe solver;
        solver.settings.maxEvaluations = 3;
        const Outcome outcome = solve(solver, exponential, kXs.size(), {1, 1});
        EXPECT_EQ(outcome.reason, MAX_EVALUATIONS);
        EXPECT_EQ(solver.getEvaluations(), 4u) << "the limit is passed by one trial at most";
    }
}

TEST(LstSquare, ProblemsWithNothingToImprove) {
    // Residuals that do not depend on the parameters: a line search long enough to shrink its
    // step to nothing leaves the point where it was, which counts as converged.
    const Residuals constant = [](const std::vector<double>&, std::vector<double>& r) { r = {1, 2}; };
    for (const std::vector<double>& start : {std::vector<double>{1}, std::vector<double>{}}) {
        Probe solver;
        solver.settings.maxLineSearch = 100;
        const Outcome outcome = solve(solver, constant, 2, start);
        EXPECT_EQ(outcome.reason, VARIABLES_CONVERGED) << start.size() << " parameters";
        EXPECT_EQ(solver.getIterations(), 2u);
        EXPECT_EQ(outcome.p, start);
    }
    // With the usual line-search limit the same problem runs into it.
    Probe solver;
    EXPECT_EQ(solve(solver, constant, 2, {1}).reason, LINE_SEARCH_LIMIT);
}

TEST(LstSquare, ResidualsThatAreNotNumbersEndWithinTheLimits) {
    const Residuals failing = [](const std::vector<double>& p, std::vector<double>& r) {
        r = {std::numeric_limits<double>::quiet_NaN(), p[0]};
    };
    const Residuals overflowing = [](const std::vector<double>& p, std::vector<double>& r) {
        r = {std::exp(800 * p[0]), p[0] - 1};
    };
    for (const Residuals& f : {failing, overflowing}) {
        Probe solver;
        const Outcome outcome = solve(solver, f, 2, {1});
        EXPECT_LE(outcome.reason, VARIABLES_CONVERGED);
        EXPECT_LE(solver.getIterations(), solver.settings.maxIterations);
        EXPECT_LE(solver.getEvaluations(), solver.settings.maxEvaluations + 1);
        EXPECT_TRUE(std::isfinite(outcome.p[0])) << "a point with parameters that are no numbers is never chosen";
    }
}

// Samples of a exp(-b x1) + c sin(d x2) with seeded noise, times a scale of the outputs.
struct ScaledDecay {
    std::vector<double> x1, x2, y;
    ScaledDecay(double scale, size_t count) {
        uint64_t state = 7;
        const auto uniform = [&state] {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<double>(state >> 11) * 0x1.0p-53;
        };
        for (size_t k = 0; k < count; ++k) {
            x1.push_back(3 * uniform());
            x2.push_back(3 * uniform());
            const double noise = 0.05 * (uniform() + uniform() + uniform() - 1.5);
            y.push_back(scale * (std::exp(-0.8 * x1.back()) + 0.5 * std::sin(1.3 * x2.back()) + noise));
        }
    }
    Residuals residuals() const {
        return [this](const std::vector<double>& p, std::vector<double>& r) {
            r.resize(y.size());
            for (size_t k = 0; k < y.size(); ++k)
                r[k] = p[0] * std::exp(-p[1] * x1[k]) + p[2] * std::sin(p[3] * x2[k]) - y[k];
        };
    }
};

TEST(LstSquare, ConvergenceDoesNotDependOnTheUnitsOfTheOutputs) {
    // Outputs of order 1e-3 once ended at the start, their objective below an absolute
    // tolerance, and called that converged; outputs of order 1e3 ended at another minimum,
    // the damping being in the outputs' units. However small or large the outputs, the fit
    // must end at the same minimum (in scaled units) from the same (scaled) start.
    double reference = 0.0;
    std::vector<double> shape;
    for (double scale : {1.0, 1e-3, 1e-6, 1e3, 1e6}) {
        const ScaledDecay data(scale, 100);
        Probe solver;
        const Outcome outcome = solve(solver, data.residuals(), data.y.size(), {2 * scale, 0.3, 0.2 * scale, 1.0});
        EXPECT_TRUE(outcome.reason == OBJECTIVE_CONVERGED || outcome.reason == VARIABLES_CONVERGED)
            << scale << ": " << terminationMessage(outcome.reason);
        const double objective = outcome.objective / (scale * scale);
        if (scale == 1.0) {
            reference = objective;
            shape = {outcome.p[1], outcome.p[3]};
            continue;
        }
        EXPECT_NEAR(objective, reference, 1e-3 * reference) << scale;
        EXPECT_NEAR(outcome.p[1], shape[0], 1e-2) << scale;
        EXPECT_NEAR(outcome.p[3], shape[1], 1e-2) << scale;
    }
}

TEST(LstSquare, FitsReachTheMinimumFromFarStartsThroughUndefinedRegions) {
    // a log(x - b) + c on [1, 5] with small outputs noise, from random starts: steps take b
    // past the smallest x, where the residuals are not numbers. Such a trial is shortened,
    // not compared, and the fit must end where a fit from the true parameters ends, never
    // "converged" above it. (Before: 36 of 200 ended at the line-search limit far from it,
    // others converged early on absolute tolerances.)
    uint64_t state = 5;
    const auto uniform = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    for (int trial = 0; trial < 200; ++trial) {
        const double a = 0.5 + 3 * uniform(), b = -2 + 2.9 * uniform(), c = -2 + 4 * uniform();
        std::vector<double> xs, ys;
        for (int k = 0; k < 100; ++k) {
            xs.push_back(1 + 4 * uniform());
            ys.push_back(a * std::log(xs.back() - b) + c + 0.01 * (uniform() - 0.5));
        }
        const std::vector<double> start = {5 * uniform(), -4 * uniform(), 4 * uniform() - 2};
        const Residuals logarithm = [&](const std::vector<double>& p, std::vector<double>& r) {
            r.resize(xs.size());
            for (size_t k = 0; k < xs.size(); ++k) r[k] = p[0] * std::log(xs[k] - p[1]) + p[2] - ys[k];
        };
        Probe far, near;
        const Outcome reached = solve(far, logarithm, xs.size(), start);
        const Outcome best = solve(near, logarithm, xs.size(), {a, b, c});
        ASSERT_LE(reached.objective, 1.01 * best.objective)
            << "trial " << trial << ": " << terminationMessage(reached.reason);
    }
}

TEST(LstSquare, TerminationMessages) {
    EXPECT_STREQ(terminationMessage(0), "No improvement on the residual function and up-hill direction.");
    EXPECT_STREQ(terminationMessage(1), "User termination (Task has been stopped)");
    EXPECT_STREQ(terminationMessage(2), "Convergence reached on Objective function");
    EXPECT_STREQ(terminationMessage(3), "Maximum number of evaluations exceeded");
    EXPECT_STREQ(terminationMessage(4), "Maximum number of iterations exceeded");
    EXPECT_STREQ(terminationMessage(5), "Too many consecutive upHill iterations");
    EXPECT_STREQ(terminationMessage(6),
                 "Step size is too small, unable to converge to the required variable tolerances");
    EXPECT_STREQ(terminationMessage(7),
                 "Maximum number of line-search iteration reached, unable to converge to the required variable "
                 "tolerances");
    EXPECT_STREQ(terminationMessage(8), "Convergence reached on Variable tolerance");
    EXPECT_STREQ(terminationMessage(9), "");
}

// Exact results of a few solves, recorded from the solver as it stood when these were
// written: any change to the arithmetic or its order shows here first, before it shows as
// a change of the fitted surfaces.
TEST(LstSquare, ResultsAreReproducedBitForBit) {
    const Residuals rosenbrock = [](const std::vector<double>& p, std::vector<double>& r) {
        r = {10 * (p[1] - p[0] * p[0]), 1 - p[0]};
    };
    const Residuals decay = [](const std::vector<double>& p, std::vector<double>& r) {
        r.resize(kXs.size());
        for (size_t k = 0; k < kXs.size(); ++k)
            r[k] = p[0] * std::exp(-p[1] * kXs[k]) + p[2] - (3 * std::exp(-0.7 * kXs[k]) + 1);
    };
    const Residuals wave = [](const std::vector<double>& p, std::vector<double>& r) {
        r.resize(kXs.size());
        for (size_t k = 0; k < kXs.size(); ++k)
            r[k] = std::sin(p[0] * kXs[k]) + p[1] * kXs[k] - std::sin(1.3 * kXs[k]) - 0.2 * kXs[k];
    };
    const Residuals product = [](const std::vector<double>& p, std::vector<double>& r) { r = {p[0] * p[1] - 2.0}; };
    const Residuals overflowing = [](const std::vector<double>& p, std::vector<double>& r) {
        r = {std::exp(800 * p[0]), p[0] - 1};
    };
    using Adjust = void (*)(LstSquare::Settings&);
    const Adjust defaults = [](LstSquare::Settings&) {};
    // A long first step, for up-hill iterations and shrinking line searches.
    const Adjust longFirstStep = [](LstSquare::Settings& s) { s.tolerance = 10; };
    struct Problem {
        Residuals f;
        size_t m;
        std::vector<double> start;
        Adjust adjust;
    };
    struct Result {
        unsigned reason;
        size_t iterations, evaluations;
        double objective;
        std::vector<double> p;
    };
    const std::tuple<const char*, Problem, Result> cases[] = {
        {"exponential",
         {exponential, kXs.size(), {1, 1}, defaults},
         {OBJECTIVE_CONVERGED, 13, 37, 0x1.2a18a36d07b5bp-21, {0x1.ffeff8b1da533p+0, 0x1.000443b573124p-1}}},
        {"exponential, long first step",
         {exponential, kXs.size(), {5, -1}, longFirstStep},
         {OBJECTIVE_CONVERGED, 11, 40, 0x1.755ce103ca9ecp-28, {0x1.00009f23d927cp+1, 0x1.ffff750f42cd7p-2}}},
        {"Rosenbrock",
         {rosenbrock, 2, {-1.2, 1}, defaults},
         {OBJECTIVE_CONVERGED, 23, 74, 0x1.ce7be6e25feacp-25, {0x1.ffefc3117ec2fp-1, 0x1.ffdcf454b7079p-1}}},
        {"decay, three parameters",
         {decay, kXs.size(), {1, 1, 0}, defaults},
         {OBJECTIVE_CONVERGED,
          14,
          43,
          0x1.a3ef0ac24281bp-24,
          {0x1.800c2433e1874p+1, 0x1.6644fea7cb6b9p-1, 0x1.ffcd1a4352a05p-1}}},
        {"decay, up-hill on the way",
         {decay, kXs.size(), {10, 3, -5}, longFirstStep},
         {OBJECTIVE_CONVERGED,
          13,
          39,
          0x1.8998f6e54311fp-22,
          {0x1.800a23bfedb77p+1, 0x1.6623b9046fbd7p-1, 0x1.ff9b1d9458758p-1}}},
        {"wave, short line searches",
         {wave, kXs.size(), {0.2, 1}, [](LstSquare::Settings& s) { s.maxLineSearch = 6, s.residualTolerance = 0; }},
         {OBJECTIVE_CONVERGED, 27, 88, 0x1.e0cf8fe0efd83p+1, {-0x1.322786425b2d6p-14, 0x1.1f099268639c1p-3}}},
        {"wave, tight tolerances",
         {wave,
          kXs.size(),
          {3, 0},
          [](LstSquare::Settings& s) { s.variableTolerance = 1e-12, s.objectiveTolerance = 1e-14; }},
         {LINE_SEARCH_LIMIT, 12, 59, 0x1.81bb3e7364334p+2, {0x1.b5803bb7db4e2p+1, 0x1.a9b1ae52e958fp-3}}},
        {"fewer residuals than parameters",
         {product, 1, {1, 1}, defaults},
         {OBJECTIVE_CONVERGED, 3, 7, 0x1.4e5db58d151p-50, {0x1.6a09e69babfbbp+0, 0x1.6a09e69babfbbp+0}}},
        {"overflowing", {overflowing, 2, {1}, defaults}, {LINE_SEARCH_LIMIT, 1, 20, HUGE_VAL, {1}}},
    };
    for (const auto& [what, problem, expected] : cases) {
        Probe solver;
        problem.adjust(solver.settings);
        const Outcome outcome = solve(solver, problem.f, problem.m, problem.start);
        EXPECT_EQ(outcome.reason, expected.reason) << what;
        EXPECT_EQ(solver.getIterations(), expected.iterations) << what;
        EXPECT_EQ(solver.getEvaluations(), expected.evaluations) << what;
        EXPECT_EQ(outcome.objective, expected.objective) << what;
        EXPECT_EQ(outcome.p, expected.p) << what;
    }
}

TEST(LstSquare, ForwardDifferencesOfALinearProblemAreExact) {
    auto calls = std::make_shared<size_t>(0);
    FunctionPoint point(
        [](const std::vector<double>& p, std::vector<double>& r) {
            r = {3 * p[0], 5 - p[1], 2e6 * p[1]};
        },
        3, {1e9, -2}, calls);
    FwdDiffJacobian jacobian(2);
    jacobian.setStep(0, 1e-8);
    jacobian.setStep(1, 1e-8);
    mtr::Full<double> J;
    ASSERT_TRUE(jacobian.evaluate(point, J));
    ASSERT_EQ(J.rows(), 3u);
    ASSERT_EQ(J.cols(), 2u);
    EXPECT_NEAR(J(0, 0), 3, 1e-9) << "a large parameter still moves by more than its rounding";
    EXPECT_EQ(J(0, 1), 0);
    EXPECT_EQ(J(1, 0), 0);
    EXPECT_NEAR(J(1, 1), -1, 1e-6);
    EXPECT_NEAR(J(2, 1), 2e6, 1);
    EXPECT_EQ(point.getParameter(0), 1e9) << "the point itself is not moved";
}

}  // namespace

namespace trustregion {

struct TrustProbe : Probe {
    TrustProbe() { settings.method = LstSquare::Method::TrustRegion; }
};

TEST(TrustRegion, FitsProblemsToTheirMinimum) {
    struct Case {
        const char* what;
        Residuals f;
        size_t m;
        std::vector<double> start;
        double objective;  // the least sum of squares
    };
    const Case cases[] = {
        {"exponential", exponential, kXs.size(), {1, 1}, 0},
        {"Rosenbrock valley",
         [](const std::vector<double>& p, std::vector<double>& r) {
             r = {10 * (p[1] - p[0] * p[0]), 1 - p[0]};
         },
         2,
         {-1.2, 1},
         0},
        // a + b x through (0,0), (1,1), (2,1), (3,2): SSE 0.2 at a = 0.1, b = 0.6.
        {"overdetermined line",
         [](const std::vector<double>& p, std::vector<double>& r) {
             r = {p[0], p[0] + p[1] - 1, p[0] + 2 * p[1] - 1, p[0] + 3 * p[1] - 2};
         },
         4,
         {1e4, -1e4},
         0.2},
        {"fewer residuals than parameters",
         [](const std::vector<double>& p, std::vector<double>& r) { r = {p[0] * p[1] - 2.0}; },
         1,
         {1, 1},
         0},
        // Two parameters that act as one, q = ab: the Jacobian has rank one everywhere. The
        // least squares in q leave 0.04 - 0.8^2 / 35 (the sums over the odd samples and of x^2).
        {"parameters acting as one",
         [](const std::vector<double>& p, std::vector<double>& r) {
             r.resize(kXs.size());
             for (size_t k = 0; k < kXs.size(); ++k) r[k] = p[0] * p[1] * kXs[k] - 3 * kXs[k] - 0.1 * (k % 2);
         },
         kXs.size(),
         {0.5, 0.5},
         0.04 - 0.64 / 35},
    };
    for (const Case& c : cases) {
        TrustProbe solver;
        const Outcome outcome = solve(solver, c.f, c.m, c.start);
        EXPECT_TRUE(outcome.reason == OBJECTIVE_CONVERGED || outcome.reason == VARIABLES_CONVERGED)
            << c.what << ": " << terminationMessage(outcome.reason);
        EXPECT_NEAR(outcome.objective, c.objective, 1e-6 + 1e-3 * c.objective) << c.what;
        EXPECT_EQ(solver.lastIteration, solver.getIterations()) << c.what << ": progress ends with the final counts";
        EXPECT_EQ(solver.lastEvaluations, solver.getEvaluations()) << c.what;
    }
}

// y = a rw^b (hu - hl) / L^c, the flow-rate formula fitted to seeded samples of it with a
// little noise: a is about 3e4, so a start of a = 1 is more than four orders of magnitude off.
// From every start the fit must reach the least sum of squares, with the residual tolerance
// taken of the outputs' spread as the formula surfaces do. (The line search ended at the
// start for some of these, its first step failing and the damping then growing without end.)
TEST(TrustRegion, StartsFarOffInScaleReachTheMinimum) {
    uint64_t state = 11;
    const auto uniform = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    std::vector<std::array<double, 3>> xs;
    std::vector<double> ys;
    for (int k = 0; k < 60; ++k) {
        const double rw = 0.05 + 0.1 * uniform(), head = 170 + 240 * uniform(), length = 1120 + 560 * uniform();
        xs.push_back({rw, head, length});
        ys.push_back(3.1e4 * std::pow(rw, 1.96) * head / length * (1 + 0.03 * (uniform() - 0.5)));
    }
    double mean = 0, spread = 0;
    for (double y : ys) mean += y / static_cast<double>(ys.size());
    for (double y : ys) spread += (y - mean) * (y - mean) / static_cast<double>(ys.size());
    const Residuals flow = [&](const std::vector<double>& p, std::vector<double>& r) {
        r.resize(ys.size());
        for (size_t k = 0; k < ys.size(); ++k)
            r[k] = p[0] * std::pow(xs[k][0], p[1]) * xs[k][1] / std::pow(xs[k][2], p[2]) - ys[k];
    };
    TrustProbe reference;
    const double least = solve(reference, flow, ys.size(), {3e4, 2, 1}).objective;
    for (int k = -4; k <= 4; ++k) {
        for (const std::vector<double>& shape : {std::vector<double>{2, 1}, {1, 0.5}, {-1, 2}, {3, -1}}) {
            const std::vector<double> start = {3e4 * std::pow(10.0, k), shape[0], shape[1]};
            TrustProbe solver;
            solver.settings.residualReference = std::sqrt(spread);
            const Outcome outcome = solve(solver, flow, ys.size(), start);
            EXPECT_LE(outcome.objective, 1.001 * least)
                << "a = " << start[0] << ", b = " << start[1] << ", c = " << start[2] << ": "
                << terminationMessage(outcome.reason);
            EXPECT_TRUE(outcome.reason == OBJECTIVE_CONVERGED || outcome.reason == VARIABLES_CONVERGED)
                << start[0] << ": " << terminationMessage(outcome.reason);
        }
    }
}

TEST(TrustRegion, LimitsAndStopsEndTheSolveWithTheirReasons) {
    double startObjective = 0;
    for (double x : kXs) startObjective += std::pow(std::exp(x) - 2 * std::exp(0.5 * x), 2);
    {
        TrustProbe solver;
        solver.answersLeft = 0;
        const Outcome outcome = solve(solver, exponential, kXs.size(), {1, 1});
        EXPECT_EQ(outcome.reason, USER_TERMINATION);
        EXPECT_EQ(outcome.p, (std::vector<double>{1, 1})) << "a stop at once gives the start point back";
        EXPECT_EQ(solver.getEvaluations(), 1u);
    }
    for (long answers : {2, 5, 9}) {
        TrustProbe solver;
        solver.answersLeft = answers;
        const Outcome outcome = solve(solver, exponential, kXs.size(), {1, 1});
        EXPECT_EQ(outcome.reason, USER_TERMINATION) << answers;
        EXPECT_LE(outcome.objective, startObjective) << "the point returned is never worse than the start";
    }
    // Each of the two runs keeps to the limits; the counts reported are the sums.
    {
        TrustProbe solver;
        solver.settings.maxIterations = 1;
        const Outcome outcome = solve(solver, exponential, kXs.size(), {1, 1});
        EXPECT_EQ(outcome.reason, MAX_ITERATIONS);
        EXPECT_EQ(solver.getIterations(), 2u);
        EXPECT_LT(outcome.objective, startObjective);
    }
    {
        TrustProbe solver;
        solver.settings.maxEvaluations = 3;
        const Outcome outcome = solve(solver, exponential, kXs.size(), {5, -1});
        EXPECT_EQ(outcome.reason, MAX_EVALUATIONS);
        EXPECT_LE(solver.getEvaluations(), 6u) << "never past the limit";
    }
}

TEST(TrustRegion, ResidualsThatAreNotNumbers) {
    // Undefined at the start: nothing to compare a step with.
    TrustProbe undefined;
    const Outcome none = solve(undefined,
                               [](const std::vector<double>& p, std::vector<double>& r) {
                                   r = {std::numeric_limits<double>::quiet_NaN(), p[0]};
                               },
                               2, {1});
    EXPECT_EQ(none.reason, NOT_SOLVED);
    EXPECT_EQ(undefined.getEvaluations(), 1u);
    // Overflowing past the minimum: trials there shrink the radius until they land short of it.
    TrustProbe overflowing;
    const Outcome reached = solve(overflowing,
                                  [](const std::vector<double>& p, std::vector<double>& r) {
                                      r = {std::exp(800 * (p[0] - 1)) - 1, p[0] - 1};
                                  },
                                  2, {-5});
    EXPECT_TRUE(reached.reason == OBJECTIVE_CONVERGED || reached.reason == VARIABLES_CONVERGED)
        << terminationMessage(reached.reason);
    EXPECT_NEAR(reached.p[0], 1.0, 1e-3);
    // A step into a region where nothing has an effect any more (a saturated exponential)
    // is taken back: a exp(-b x) from b far negative.
    TrustProbe saturating;
    const Outcome back = solve(saturating, exponential, kXs.size(), {1e-3, 3});
    EXPECT_LT(back.objective, 1e-4) << terminationMessage(back.reason);
}

// A logistic curve: from this start the first step takes b and c where the exponential
// overflows at every sample, so that they lose all effect and the curve is a constant. Such a
// step is taken back and made shorter (before, both runs ended on that plateau).
TEST(TrustRegion, AStepThatTakesAParameterOutOfPlayIsTakenBack) {
    std::vector<double> xs, ys;
    uint64_t state = 26;
    for (int k = 0; k < 20; ++k) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        xs.push_back(10.0 * static_cast<double>(state >> 11) * 0x1.0p-53);
        ys.push_back(3 / (1 + std::exp(-1.5 * (xs.back() - 5))) + 0.05 * std::sin(17.0 * k));
    }
    const Residuals logistic = [&](const std::vector<double>& p, std::vector<double>& r) {
        r.resize(xs.size());
        for (size_t k = 0; k < xs.size(); ++k) r[k] = p[0] / (1 + std::exp(-p[1] * (xs[k] - p[2]))) - ys[k];
    };
    TrustProbe near, far;
    const double least = solve(near, logistic, xs.size(), {3, 1.5, 5}).objective;
    const Outcome reached = solve(far, logistic, xs.size(), {-0.638492, 0.319246, -1.06415});
    EXPECT_LE(reached.objective, 1.001 * least) << terminationMessage(reached.reason);
}

}  // namespace trustregion
