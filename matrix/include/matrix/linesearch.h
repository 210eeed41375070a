#pragma once
// Line search along a descent direction: step lengths interpolated from models of the
// objective along the step (parabolas and cubics through the values and slopes seen so far)
// and the search that brackets a decrease and then refines it. The least-squares solver
// and the network trainer share it; what they do differently is a policy.

#include "matrix/decompositions.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mtr::linesearch {

// The root of a x^2 + b x + c = 0 where the cubic with that derivative has its minimum
// (second derivative 2 a x + b above zero), taking the other root when it does not.
inline double risingRoot(double a, double b, double c) {
    const double delta = b * b - 4.0 * a * c;
    const double root = delta > 0.0 ? std::sqrt(delta) : 0.0;
    double x = (root - b) / (2.0 * a);
    if (2.0 * a * x + b <= 0.0) x = (-b - root) / (2.0 * a);
    return x;
}

// Solves the 3 x 3 system m v = rhs; v is NaN when the system is singular.
inline void solve3(const double m[3][3], const double rhs[3], double v[3]) {
    Full<double> A(3, 3), B(3, 1), X;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) A(i, j) = m[i][j];
        B(i, 0) = rhs[i];
    }
    if (A.rows() == 3 && B.rows() == 3 && luSolve(X, A, B) && X.size() == 3) {
        for (int i = 0; i < 3; ++i) v[i] = X[i];
    } else {
        for (int i = 0; i < 3; ++i) v[i] = std::numeric_limits<double>::quiet_NaN();
    }
}

// Minimum of the parabola with objective f0 and slope d at 0 and objective f at a. The
// epsilon keeps a straight line from dividing by zero; the result may still be no number.
inline double quadraticStep(double f0, double d, double a, double f) {
    return (-0.5 * d * a * a) / (f - a * d - f0 + 2.220446049250313e-16);
}

// What cubicStep answers when neither the cubic nor the parabola has a usable minimum (two
// of the steps are equal, say): half of the middle step of the three, or half of the
// second one as given.
enum class NoVertex { HalfMiddle, HalfSecond };

// Minimum of the cubic through three (step, objective) points with slope d at 0, else the
// vertex of the parabola through them, else the fallback.
inline double cubicStep(const double x[3], const double f[3], double d, NoVertex fallback) {
    // alpha x^3/3 + beta x^2/2 + gamma = f - d x at the three points.
    double m[3][3], rhs[3], v[3];
    for (int i = 0; i < 3; ++i) {
        m[i][0] = x[i] * x[i] * x[i] / 3.0;
        m[i][1] = x[i] * x[i] / 2.0;
        m[i][2] = 1.0;
        rhs[i] = f[i] - d * x[i];
    }
    solve3(m, rhs, v);
    const double candidate = risingRoot(v[0], v[1], d);
    if (candidate >= 0.0 && candidate > std::numeric_limits<double>::min() &&
        candidate < std::numeric_limits<double>::max())
        return candidate;

    // The parabola a x^2/2 + b x + c through the three points.
    for (int i = 0; i < 3; ++i) {
        m[i][0] = x[i] * x[i] / 2.0;
        m[i][1] = x[i];
        m[i][2] = 1.0;
        rhs[i] = f[i];
    }
    solve3(m, rhs, v);
    const double vertex = std::fabs(-v[1] / v[0]);
    if (!std::isnan(vertex)) return vertex;
    if (fallback == NoVertex::HalfSecond) return 0.5 * x[1];
    const double middle = std::max(std::min(x[0], x[1]), std::min(std::max(x[0], x[1]), x[2]));
    return 0.5 * middle;
}

// The cubic alpha x^3/3 + beta x^2/2 + slope0 x + value0 along the step.
struct Cubic {
    double alpha = 0.0, beta = 0.0, slope0 = 0.0, value0 = 0.0;

    // Where the slope vanishes with the objective rising beyond; a parabola when alpha is 0.
    double minimum() const { return alpha == 0.0 ? -slope0 / beta : risingRoot(alpha, beta, slope0); }
    double at(double x) const { return alpha * x * x * x / 3.0 + beta * x * x / 2.0 + slope0 * x + value0; }
};

// How the 2 x 2 system for alpha and beta is solved. Both give the same cubic up to
// rounding; each user keeps the one its results have always been computed with.
enum class CubicSolve { Substitution, Cramer };

// The cubic with objective fOld and slope dOld at 0 and objective f and slope d at a. An
// objective that is infinite or no number is replaced by 2^52, so that the cubic still
// points back towards 0.
inline Cubic twoPointCubic(double f, double fOld, double d, double dOld, double a, CubicSolve how) {
    if (!(f < std::numeric_limits<double>::max())) f = 4503599627370496.0;
    // alpha a^3/3 + beta a^2/2 = p and alpha a^2 + beta a = q.
    const double p = f - dOld * a - fOld;
    const double q = d - dOld;
    Cubic c;
    c.slope0 = dOld;
    c.value0 = fOld;
    if (how == CubicSolve::Substitution) {
        c.alpha = (3.0 * q * a - 6.0 * p) / (a * a * a);
        c.beta = (q - c.alpha * a * a) / a;
    } else {
        const double det = a * a * a * a / 3.0 - a * a * a * a / 2.0;
        c.alpha = (p * a - a * a / 2.0 * q) / det;
        c.beta = (a * a * a / 3.0 * q - a * a * p) / det;
    }
    return c;
}

// The minimum of the cubic with objectives and slopes known at both 0 and a, as a step.
// Same guard on f as above.
inline double slopeCubicStep(double f, double fOld, double d, double dOld, double a) {
    if (!(f < std::numeric_limits<double>::max())) f = 4503599627370496.0;
    const double z = 3.0 * (fOld - f) / a + dOld + d;
    const double w2 = z * z - d * dOld;
    const double w = w2 > 0.0 ? std::sqrt(w2) : 0.0;
    return ((w + z - dOld) / (2.0 * w + d - dOld)) * a;
}

// Where the users of the search differ.
struct Policy {
    NoVertex noVertex = NoVertex::HalfMiddle;
    // Interpolated steps that are no finite numbers are replaced by plain multiples of the
    // last step instead of being tried.
    bool finiteSteps = true;
    // An objective that is no number while extending or shrinking changes nothing (the same
    // step is asked for again) instead of ending that phase.
    bool stallOnNaN = true;
};

// The search along one direction from a base point with objective f0 and slope d: each
// objective seen gives the next step to try, until done(). It extends the step while the
// objective falls, shrinks it while nothing is gained, then refines the bracket once by a
// cubic and ends on the better of the refined and the best step.
class Search {
public:
    Search(double f0, double d, Policy policy) : d_(d), policy_(policy), f_{f0, f0, f0} {}

    bool done() const { return phase_ == Phase::Done; }

    // The objective f at the step just tried; the step to try next (after done(): the
    // step the search ends on).
    double next(double step, double f) {
        switch (phase_) {
            case Phase::First:
                return first(step, f);
            case Phase::Extend:
                if (f < f_[1]) return extend(step, f);
                if (f >= f_[1] || !policy_.stallOnNaN) return refine(2, step, f);
                return step;
            case Phase::Shrink:
                if (f >= f_[0]) return shrink(step, f);
                if (f < f_[0] || !policy_.stallOnNaN) return refine(1, step, f);
                return step;
            case Phase::Refine:
                phase_ = Phase::Done;
                step = std::fabs(step);
                return f > f_[1] ? x_[1] : step;  // the best step seen
            case Phase::Done:
                break;
        }
        return step;
    }

private:
    enum class Phase { First, Extend, Shrink, Refine, Done };

    // The first trial: a decrease is extended, anything else shrunk from the parabola's step.
    double first(double step, double f) {
        double q = quadraticStep(f_[0], d_, step, f);
        if (f_[0] <= f) {
            f_[2] = f, x_[2] = step;
            phase_ = Phase::Shrink;
            if (policy_.finiteSteps && !std::isfinite(q)) return step * 1e-8;
            return std::max(step * 1e-8, q);
        }
        f_[1] = f, x_[1] = step;
        if ((policy_.finiteSteps && !std::isfinite(q)) || q < step) q = step * 1.2;
        phase_ = Phase::Extend;
        return q * 1.2;
    }

    // Still going down: the oldest point goes, and the step grows by at least half.
    double extend(double step, double f) {
        const double xs[3] = {x_[0], x_[1], step}, fs[3] = {f_[0], f_[1], f};
        const double c = cubicStep(xs, fs, d_, policy_.noVertex);
        f_[0] = f_[1], x_[0] = x_[1];
        f_[1] = f, x_[1] = step;
        step = std::max(1.2 * c, 1.2 * (1.5 * step + std::min(c, 1.0)));
        if (policy_.finiteSteps && !std::isfinite(step)) step = 1.5 * x_[1];
        return step;
    }

    // Still no decrease: a cubic step while the step is long enough to tell differences,
    // then halving until the step has vanished, which ends the search.
    double shrink(double step, double f) {
        f_[1] = f, x_[1] = step;
        double c;
        if (step >= 1e-6) {
            const double xs[3] = {x_[0], x_[2], step}, fs[3] = {f_[0], f_[2], f};
            c = cubicStep(xs, fs, d_, policy_.noVertex);
        } else {
            c = -0.5 * step;
            if (std::fabs(c) < 4.930380657631324e-32) phase_ = Phase::Done;
        }
        x_[2] = step;
        f_[2] = f;
        return std::isnan(c) ? step * 0.5 : c;
    }

    // The bracket is known: point `slot` takes the last trial, and the cubic through the
    // three points gives the step to refine with.
    double refine(int slot, double step, double f) {
        x_[slot] = step, f_[slot] = f;
        phase_ = Phase::Refine;
        return cubicStep(x_, f_, d_, policy_.noVertex);
    }

    double d_;
    Policy policy_;
    Phase phase_ = Phase::First;
    double f_[3];
    double x_[3] = {0.0, 0.0, 0.0};
};

}  // namespace mtr::linesearch
