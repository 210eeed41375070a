// Line-search interpolation and the search itself, on objectives whose minima are known.
#include "matrix/linesearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace ls = mtr::linesearch;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// F(a) = 5 - 4 a + 2 a^2: slope -4 at 0, minimum at 1, F(3) = 11 with slope 8 there.
double parabola(double a) { return 5 - 4 * a + 2 * a * a; }

// F(a) = a^3/3 - 3 a^2/2 + 2 a + 1: F' = (a - 1)(a - 2), so slope 2 at 0 and at 3, a local
// minimum at 2 with F(2) = 5/3, and F(0) = 1, F(1) = 11/6, F(3) = 5/2.
double cubic(double a) { return a * a * a / 3 - 1.5 * a * a + 2 * a + 1; }

TEST(LineSearchInterpolation, RisingRootPicksTheMinimumOfTheCubic) {
    struct Case {
        const char* what;
        double a, b, c, expected;
    } cases[] = {
        {"x^2 - 3x + 2 = (x - 1)(x - 2): rising at 2", 1, -3, 2, 2},
        {"-(x - 1)(x - 2): rising at 1", -1, 3, -2, 1},
        {"x^2 - 2x + 5 has no real root: the slope is least at 1", 1, -2, 5, 1},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(ls::risingRoot(c.a, c.b, c.c), c.expected) << c.what;
}

TEST(LineSearchInterpolation, Solve3GivesTheSolutionOrNaN) {
    // v = (1, 2, 3) in a symmetric tridiagonal system.
    const double m[3][3] = {{2, 1, 0}, {1, 3, 1}, {0, 1, 4}}, rhs[3] = {4, 10, 14};
    double v[3];
    ls::solve3(m, rhs, v);
    EXPECT_NEAR(v[0], 1, 1e-15);
    EXPECT_NEAR(v[1], 2, 1e-15);
    EXPECT_NEAR(v[2], 3, 1e-15);

    const double singular[3][3] = {{1, 2, 3}, {2, 4, 6}, {0, 1, 1}};
    ls::solve3(singular, rhs, v);
    for (double x : v) EXPECT_TRUE(std::isnan(x));
}

TEST(LineSearchInterpolation, StepsFindTheMinimaOfExactModels) {
    EXPECT_NEAR(ls::quadraticStep(5, -4, 3, parabola(3)), 1.0, 1e-12);
    EXPECT_EQ(ls::slopeCubicStep(parabola(3), 5, 8, -4, 3), 1.0);

    const double xs[3] = {0, 1, 3}, fs[3] = {cubic(0), cubic(1), cubic(3)};
    EXPECT_NEAR(ls::cubicStep(xs, fs, 2.0, ls::NoVertex::HalfMiddle), 2.0, 1e-12);

    // Through F(0) = 1 with slope 2 and F(3) = 5/2 with slope 2: the same cubic, alpha 1
    // and beta -3, whichever way its system is solved.
    for (ls::CubicSolve how : {ls::CubicSolve::Substitution, ls::CubicSolve::Cramer}) {
        const ls::Cubic c = ls::twoPointCubic(cubic(3), cubic(0), 2, 2, 3, how);
        EXPECT_NEAR(c.alpha, 1.0, 1e-14);
        EXPECT_NEAR(c.beta, -3.0, 1e-14);
        EXPECT_NEAR(c.minimum(), 2.0, 1e-12);
        EXPECT_NEAR(c.at(2.0), 5.0 / 3.0, 1e-14);
    }
    // A parabola's data leave alpha exactly 0: the minimum is the parabola's, at 1.
    for (ls::CubicSolve how : {ls::CubicSolve::Substitution, ls::CubicSolve::Cramer}) {
        const ls::Cubic c = ls::twoPointCubic(parabola(3), 5, 8, -4, 3, how);
        EXPECT_EQ(c.alpha, 0.0);
        EXPECT_EQ(c.beta, 4.0);
        EXPECT_EQ(c.minimum(), 1.0);
        EXPECT_EQ(c.at(1.0), 3.0);
    }
}

TEST(LineSearchInterpolation, GuardsAtTheLimits) {
    // A straight line f = 1 - a has no minimum: only the epsilon keeps the denominator off
    // zero, which makes the step 0.5 / 2^-52 = 2^51.
    EXPECT_EQ(ls::quadraticStep(1, -1, 1, 0), 2251799813685248.0);

    // Objectives that are infinite or no number count as 2^52.
    const ls::Cubic capped = ls::twoPointCubic(4503599627370496.0, 1, 1, -1, 1, ls::CubicSolve::Substitution);
    for (double f : {kInf, kNaN}) {
        const ls::Cubic c = ls::twoPointCubic(f, 1, 1, -1, 1, ls::CubicSolve::Substitution);
        EXPECT_EQ(c.alpha, capped.alpha);
        EXPECT_EQ(c.beta, capped.beta);
        EXPECT_EQ(ls::slopeCubicStep(f, 1, 1, -1, 1), ls::slopeCubicStep(4503599627370496.0, 1, 1, -1, 1));
    }

    // F(a) = a^3/3 + 3a^2/2 + 2a: F' = (a + 1)(a + 2) has its minimum behind the start, so
    // the parabola through F(0) = 0, F(1) = 23/6, F(2) = 38/3 is used: 5a^2/2 + 4a/3, with
    // its vertex at -4/15, mirrored forward.
    const double xs[3] = {0, 1, 2}, fs[3] = {0, 23.0 / 6.0, 38.0 / 3.0};
    EXPECT_NEAR(ls::cubicStep(xs, fs, 2.0, ls::NoVertex::HalfMiddle), 4.0 / 15.0, 1e-14);

    // Two equal steps leave no cubic and no parabola: half the middle step of {2, 0, 2}
    // (2), or half the second (0).
    const double same[3] = {2, 0, 2}, values[3] = {0, 1, 0};
    EXPECT_EQ(ls::cubicStep(same, values, -1, ls::NoVertex::HalfMiddle), 1.0);
    EXPECT_EQ(ls::cubicStep(same, values, -1, ls::NoVertex::HalfSecond), 0.0);
    const double sorted[3] = {0, 2, 2};
    EXPECT_EQ(ls::cubicStep(sorted, values, -1, ls::NoVertex::HalfMiddle), 1.0);
}

struct Outcome {
    double step;
    int trials;
};

// Runs the search on phi from the first step 1 and ends after at most 200 trials.
Outcome search(const std::function<double(double)>& phi, double slope, ls::Policy policy) {
    ls::Search s(phi(0), slope, policy);
    double step = 1.0;
    int trials = 0;
    while (!s.done() && trials < 200) {
        step = s.next(step, phi(step));
        ++trials;
    }
    return {step, trials};
}

TEST(LineSearch, FindsTheMinimumOfAParabolaFromEitherSide) {
    const ls::Policy policies[] = {ls::Policy{}, ls::Policy{ls::NoVertex::HalfSecond, false, false}};
    for (const ls::Policy& policy : policies) {
        // (a - 1)^2 from slope -2: the first step already lands on the minimum, the longer
        // one tried next is worse, and the cubic through the three points brings it back.
        const Outcome beyond = search([](double a) { return (a - 1) * (a - 1); }, -2, policy);
        EXPECT_NEAR(beyond.step, 1.0, 1e-12);
        EXPECT_EQ(beyond.trials, 3);

        // (a - 0.1)^2 from slope -0.2: the first step overshoots, the parabola through it
        // gives 0.1, and the bracket (0, 0.1, 1) refines to it.
        const Outcome shorter = search([](double a) { return (a - 0.1) * (a - 0.1); }, -0.2, policy);
        EXPECT_NEAR(shorter.step, 0.1, 1e-12);
        EXPECT_EQ(shorter.trials, 3);
    }
}

TEST(LineSearch, ShrinksToNothingWhenNoStepHelps) {
    // A flat objective: the parabola's step is -0, so 1e-8 is tried; below 1e-6 the step is
    // halved with alternating sign until it is under 2^-104 (1e-8 2^-78 is 3.3e-32): the
    // first trial and 78 halvings.
    const Outcome flat = search([](double) { return 1.0; }, 0.0, ls::Policy{});
    EXPECT_EQ(flat.trials, 1 + 78);
    EXPECT_EQ(flat.step, 1e-8 * std::ldexp(1.0, -78));
}

TEST(LineSearch, PoliciesDifferOnlyWhereNumbersFail) {
    const ls::Policy guarded{}, plain{ls::NoVertex::HalfSecond, false, false};
    // A first objective that is no number: guarded, the step grows by 1.2 twice; plain, the
    // parabola's NaN step is passed on.
    {
        ls::Search s(1.0, -1.0, guarded);
        EXPECT_DOUBLE_EQ(s.next(1.0, kNaN), 1.44);
        ls::Search p(1.0, -1.0, plain);
        EXPECT_TRUE(std::isnan(p.next(1.0, kNaN)));
    }
    // A NaN while extending: guarded, the same step is asked for again; plain, the bracket
    // is refined and the search ends on the next objective.
    {
        ls::Search s(1.0, -1.0, guarded), p(1.0, -1.0, plain);
        const double step = s.next(1.0, 0.5);
        EXPECT_EQ(p.next(1.0, 0.5), step);
        EXPECT_EQ(s.next(step, kNaN), step);
        EXPECT_FALSE(s.done());
        // No model through a NaN: half the second step of the bracket (0, 1, 1.44).
        const double refined = p.next(step, kNaN);
        EXPECT_EQ(refined, 0.5);
        EXPECT_FALSE(p.done());
        p.next(refined, 0.25);
        EXPECT_TRUE(p.done());
    }
}

}  // namespace
