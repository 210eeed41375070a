#include "LstSquare.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace leastsquare {

namespace {

constexpr double kEps = 2.220446049250313e-16;
constexpr double kTiny = 2.2250738585072014e-308;
constexpr double kHuge = std::numeric_limits<double>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const char* const kMessages[] = {
    "No improvement on the residual function and up-hill direction.",
    "User termination (Task has been stopped)",
    "Convergence reached on Objective function",
    "Maximum number of evaluations exceeded",
    "Maximum number of iterations exceeded",
    "Too many consecutive upHill iterations",
    "Step size is too small, unable to converge to the required variable tolerances",
    "Maximum number of line-search iteration reached, unable to converge to the required variable tolerances",
    "Convergence reached on Variable tolerance",
};

// The root of a x^2 + b x + c = 0 where the cubic with that derivative has its minimum
// (second derivative 2 a x + b above zero), taking the other root when it does not.
double minimumOfDerivative(double a, double b, double c) {
    const double delta = b * b - 4.0 * a * c;
    const double root = delta > 0.0 ? std::sqrt(delta) : 0.0;
    double x = (root - b) / (2.0 * a);
    if (2.0 * a * x + b <= 0.0) x = (-b - root) / (2.0 * a);
    return x;
}

// Solves the 3 x 3 system m v = rhs; NaN when it is singular.
void solve3(double m[3][3], double rhs[3], double v[3]) {
    mtr::Full<double> A(3, 3), B(3, 1), X;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) A(i, j) = m[i][j];
        B(i, 0) = rhs[i];
    }
    if (A.rows() == 3 && B.rows() == 3 && mtr::luSolve(X, A, B) && X.size() == 3) {
        for (int i = 0; i < 3; ++i) v[i] = X[i];
    } else {
        for (int i = 0; i < 3; ++i) v[i] = kNaN;
    }
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
    return s;
}

// ||r + J d||: the residuals the linear model predicts after the step d.
double predictedNorm(const std::vector<double>& r, const mtr::Full<double>& J, const std::vector<double>& d) {
    double s = 0.0;
    const size_t n = d.size();
    for (size_t k = 0; k < r.size(); ++k) {
        double v = r[k];
        for (size_t j = 0; j < n; ++j) v += J(k, j) * d[j];
        s += v * v;
    }
    return std::sqrt(s);
}

// (A + lambda I) d = -g. A singular system leaves d as it was: the iteration goes on with
// the last direction it had.
void dampedStep(const mtr::Full<double>& A, double lambda, const std::vector<double>& g, std::vector<double>& d) {
    const size_t n = g.size();
    if (n == 0) return;
    mtr::Full<double> M(A), b(n, 1), x;
    if (M.size() != n * n || b.rows() != n) return;
    for (size_t i = 0; i < n; ++i) {
        M(i, i) += lambda;
        b[i] = -g[i];
    }
    if (mtr::luSolve(x, M, b) && x.size() == n) d.assign(x.data(), x.data() + n);
}

// Largest over smallest singular value.
double conditionOf(const mtr::Full<double>& A) {
    mtr::Full<double> u(A), w, v;
    mtr::svd(u, w, v);
    double largest = 0.0, smallest = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < w.size(); ++i) {
        largest = std::max(largest, w[i]);
        smallest = std::min(smallest, w[i]);
    }
    return largest / smallest;
}

// The finite-difference step for a parameter whose last gradient element was s: steep
// directions get short steps. A gradient element of zero (or one that is not a number)
// would give an infinite step, and a very large one a step lost in rounding; both keep to
// the range in which a difference still means something.
double differenceStep(double s) {
    const double h = std::fabs(1e-8 / s + 4.440892098500626e-16);
    if (!(h <= 1e-6)) return 1e-6;
    return std::max(h, 1e-10);
}

}  // namespace

const char* terminationMessage(unsigned reason) { return reason < 9 ? kMessages[reason] : ""; }

namespace interpolate {

double quadratic(double f0, double d, double a, double f) { return (-0.5 * d * a * a) / (f - a * d - f0 + kEps); }

double cubic3(const double x[3], const double f[3], double d) {
    // alpha x^3/3 + beta x^2/2 + gamma = f - d x at the three points.
    double m[3][3], rhs[3], v[3];
    for (int i = 0; i < 3; ++i) {
        m[i][0] = x[i] * x[i] * x[i] / 3.0;
        m[i][1] = x[i] * x[i] / 2.0;
        m[i][2] = 1.0;
        rhs[i] = f[i] - d * x[i];
    }
    solve3(m, rhs, v);
    const double candidate = minimumOfDerivative(v[0], v[1], d);
    if (candidate >= 0.0 && candidate > kTiny && candidate < kHuge) return candidate;

    // The parabola a x^2/2 + b x + c through the three points, then half the middle step.
    for (int i = 0; i < 3; ++i) {
        m[i][0] = x[i] * x[i] / 2.0;
        m[i][1] = x[i];
        m[i][2] = 1.0;
        rhs[i] = f[i];
    }
    solve3(m, rhs, v);
    const double vertex = std::fabs(-v[1] / v[0]);
    if (!std::isnan(vertex)) return vertex;
    const double middle = std::max(std::min(x[0], x[1]), std::min(std::max(x[0], x[1]), x[2]));
    return 0.5 * middle;
}

void cubic2(double f, double fOld, double d, double dOld, double a, double& step, double& estimate) {
    if (!(f < kHuge)) f = 4503599627370496.0;
    // alpha a^3/3 + beta a^2/2 = p and alpha a^2 + beta a = q.
    const double p = f - dOld * a - fOld;
    const double q = d - dOld;
    const double alpha = (3.0 * q * a - 6.0 * p) / (a * a * a);
    const double beta = (q - alpha * a * a) / a;
    const double x = alpha == 0.0 ? -dOld / beta : minimumOfDerivative(alpha, beta, dOld);
    step = std::fabs(x);
    estimate = alpha * x * x * x / 3.0 + beta * x * x / 2.0 + dOld * x + fOld;
}

double cubicSlopes(double f, double fOld, double d, double dOld, double a) {
    if (!(f < kHuge)) f = 4503599627370496.0;
    const double z = 3.0 * (fOld - f) / a + dOld + d;
    const double w2 = z * z - d * dOld;
    const double w = w2 > 0.0 ? std::sqrt(w2) : 0.0;
    return ((w + z - dOld) / (2.0 * w + d - dOld)) * a;
}

}  // namespace interpolate

void FwdDiffJacobian::setStep(size_t j, double h) {
    if (j < steps_.size()) steps_[j] = h;
}

bool FwdDiffJacobian::evaluate(IPoint& point, mtr::Full<double>& jacobian) {
    const size_t n = point.getNParameters(), m = point.getNResiduals();
    if (steps_.size() < n || !jacobian.resize(m, n)) return false;
    std::vector<double> base, moved;
    point.getResiduals(base);
    if (base.size() != m) return false;
    std::unique_ptr<IPoint> probe(point.clone());
    for (size_t j = 0; j < n; ++j) {
        const double xj = point.getParameter(j);
        double target = xj + steps_[j] * std::max(1.0, std::fabs(xj));
        // Divide by the change the parameter really made, which rounding may have altered.
        if (target == xj) target = std::nextafter(xj, kHuge);
        probe->setParameter(j, target);
        const double h = probe->getParameter(j) - xj;
        probe->getResiduals(moved);
        for (size_t k = 0; k < m; ++k) jacobian(k, j) = moved.size() == m ? (moved[k] - base[k]) / h : kNaN;
        probe->setParameter(j, xj);
    }
    return true;
}

bool LstSquare::isConvergedOnVariables(const IPoint& next, const IPoint& previous) const {
    for (size_t j = 0; j < next.getNParameters(); ++j) {
        const double t = next.getParameter(j), x = previous.getParameter(j);
        if (!(std::fabs(t - x) <= (std::fabs(t) + std::fabs(x)) * settings.variableTolerance)) return false;
    }
    return true;
}

IPoint* LstSquare::solve(const IPoint& start, IJacobian& jacobian) {
    const Settings& c = settings;
    const size_t n = start.getNParameters(), m = start.getNResiduals();
    std::unique_ptr<IPoint> x(start.clone());  // the base point
    std::unique_ptr<IPoint> t(start.clone());  // the trial point

    double F = x->getSumOfSquares();
    double M = x->getMaxResidual();
    double lambda = m < n ? 1.0 : 0.0;
    size_t iteration = 1, evaluations = 1;
    std::vector<double> s(n, 1.0), g(n, 0.0), d(n, 0.0), r, delta(n, 0.0);
    mtr::Full<double> J, A;
    double D = 0.0, Dprev = 0.0, step = 1.0, Fold = F, eta = 0.0;
    bool previousUphill = false;
    size_t uphill = 0;
    bool trialChanged = false;  // t moved since its objective was last computed
    unsigned reason = NOT_SOLVED;

    const auto moveTrial = [&](double length) {
        for (size_t j = 0; j < n; ++j) delta[j] = length * d[j];
        trialChanged = t->applyStep(*x, delta);
    };

    while (reason == NOT_SOLVED) {
        // Derivatives where the last line search ended (the start point at first).
        IPoint& current = iteration == 1 ? *x : *t;
        for (size_t j = 0; j < n; ++j) jacobian.setStep(j, differenceStep(s[j]));
        if (!jacobian.evaluate(current, J) || J.rows() != m || J.cols() != n) J = mtr::Full<double>(m, n, kNaN);
        current.getResiduals(r);
        r.resize(m, kNaN);
        A = mtr::Full<double>(n, n, 0.0);
        for (size_t i = 0; i < n; ++i) {
            double gi = 0.0;
            for (size_t k = 0; k < m; ++k) gi += J(k, i) * r[k];
            g[i] = 2.0 * gi;
            for (size_t j = 0; j < n; ++j) {
                double a = 0.0;
                for (size_t k = 0; k < m; ++k) a += J(k, i) * J(k, j);
                A(i, j) = a;
            }
        }
        s = g;

        bool uphillNow = false;
        if (iteration == 1) {
            if (n > 0 && conditionOf(A) > 1e8) lambda = mtr::norm(A) + 1.0;
            dampedStep(A, lambda, g, d);
            lambda = predictedNorm(r, J, d);
            dampedStep(A, lambda, g, d);
            // The objective the linear model predicts after the step. Later iterations
            // weigh it against an estimated objective, so it is a sum of squares here as
            // there; as a plain norm it would swell the damping by the size of the
            // residuals and stall every fit of large outputs.
            eta = predictedNorm(r, J, d);
            eta *= eta;
            D = dot(g, d);
            step = n > 0 ? std::max(1.0, c.tolerance / std::fabs(g[0])) : 1.0;
            // A vanishing first gradient element would make the first step infinite.
            if (!std::isfinite(step)) step = 1.0;
            moveTrial(1.0);
            Fold = F;
        } else {
            D = dot(g, d);
            if (D <= 0.0 || F <= Fold) {
                if (Fold <= F) {
                    // Downhill at the trial but no better than the base: a shorter step.
                    if (std::fabs(Fold - F) < kEps) {
                        reason = NO_IMPROVEMENT;
                        break;
                    }
                    step *= 0.125;
                    D = Dprev;
                    if (step < 1e-8) step = -step;
                } else {
                    // Better: the trial becomes the base, with a new direction from it.
                    double ae = step, Fe = F;
                    interpolate::cubic2(F, Fold, D, Dprev, step, ae, Fe);
                    if (!std::isfinite(ae) || !std::isfinite(Fe)) ae = step, Fe = F;
                    if (F < Fe) Fe = 0.9 * F;
                    if (D >= 0.0) {
                        if (step > 0.9) step = std::min(std::fabs(ae), 1.0);
                    } else {
                        if (ae < step) ae = 2.0 * step + 1e-4;
                        step = std::fabs(ae);
                    }
                    lambda = eta <= Fe ? lambda + (Fe - eta) / (step + kEps) : lambda / (step + 1.0);
                    dampedStep(A, lambda, g, d);
                    step = std::max(step / 10.0, 1.0);
                    eta = predictedNorm(r, J, d);
                    eta *= eta;
                    D = dot(g, d);
                    for (size_t j = 0; j < n; ++j) x->setParameter(j, t->getParameter(j));
                    Fold = F;
                }
            } else {
                // Up-hill: worse and rising; back towards the base along the same direction.
                uphill = previousUphill ? uphill + 1 : 1;
                uphillNow = true;
                const double shorter = interpolate::cubicSlopes(F, Fold, D, Dprev, step);
                step = std::isfinite(shorter) ? 0.9 * shorter : 0.5 * step;
                D = Dprev;
            }
            moveTrial(step);
        }

        if (isRunning() == 0.0) {
            reason = USER_TERMINATION;
        } else if ((M < c.objectiveTolerance && c.residualTolerance > 0.0) ||
                   (D < 0.0 && std::max(1.0, step) * (-D) < 2.0 * c.objectiveTolerance)) {
            reason = OBJECTIVE_CONVERGED;
        } else if (evaluations > c.maxEvaluations) {
            reason = MAX_EVALUATIONS;
        } else if (iteration >= c.maxIterations) {
            reason = MAX_ITERATIONS;
        } else if (uphill > c.maxUphill) {
            reason = TOO_MANY_UPHILL;
        }
        if (reason != NOT_SOLVED) break;

        // Line search along d from the base point, whose objective is Fold.
        double F0 = Fold, F1 = Fold, F2 = Fold, X0 = 0.0, X1 = 0.0, X2 = 0.0;
        int state = 1;
        for (size_t count = 1; state != 0; ++count) {
            if (isRunning() == 0.0) {
                reason = USER_TERMINATION;
            } else if (std::fabs(step) <= 1.1102230246251565e-15 && iteration != 1) {
                reason = STEP_TOO_SMALL;
            } else if (count >= c.maxLineSearch) {
                reason = LINE_SEARCH_LIMIT;
            } else if (evaluations > c.maxEvaluations) {
                reason = MAX_EVALUATIONS;
            }
            if (reason != NOT_SOLVED) break;
            if (trialChanged) {
                F = t->getSumOfSquares();
                M = t->getMaxResidual();
                trialChanged = false;
                ++evaluations;
            }
            if (state == 1) {
                double q = interpolate::quadratic(F0, D, step, F);
                if (F0 <= F) {
                    F2 = F, X2 = step;
                    step = std::isfinite(q) ? std::max(step * 1e-8, q) : step * 1e-8;
                    state = 3;
                } else {
                    F1 = F, X1 = step;
                    if (!std::isfinite(q) || q < step) q = step * 1.2;
                    step = q * 1.2;
                    state = 2;
                }
            } else if (state == 2 && F < F1) {
                // Still going down: extrapolate further.
                const double xs[3] = {X0, X1, step}, fs[3] = {F0, F1, F};
                const double next = interpolate::cubic3(xs, fs, D);
                F0 = F1, X0 = X1;
                F1 = F, X1 = step;
                step = std::max(1.2 * next, 1.2 * (1.5 * step + std::min(next, 1.0)));
                if (!std::isfinite(step)) step = 1.5 * X1;
            } else if (state == 3 && F >= F0) {
                // Still no decrease: shrink.
                F1 = F, X1 = step;
                double next;
                if (step >= 1e-6) {
                    const double xs[3] = {X0, X2, step}, fs[3] = {F0, F2, F};
                    next = interpolate::cubic3(xs, fs, D);
                } else {
                    next = -0.5 * step;
                    if (std::fabs(next) < 4.930380657631324e-32) state = 0;
                }
                X2 = step;
                step = std::isnan(next) ? step * 0.5 : next;
                F2 = F;
            } else if ((state == 2 && F >= F1) || (state == 3 && F < F0)) {
                if (state == 2) {
                    X2 = step, F2 = F;
                } else {
                    X1 = step, F1 = F;
                }
                const double xs[3] = {X0, X1, X2}, fs[3] = {F0, F1, F2};
                step = interpolate::cubic3(xs, fs, D);
                state = 4;
            } else if (state == 4) {
                state = 0;
                step = std::fabs(step);
                if (F > F1) step = X1;  // the best step seen
            }
            moveTrial(step);
        }
        if (reason != NOT_SOLVED) break;

        if (trialChanged) {
            F = t->getSumOfSquares();
            M = t->getMaxResidual();
            trialChanged = false;
        }
        ++iteration;
        iterations_ = iteration;
        evaluations_ = evaluations;
        progress(iteration, evaluations);
        if (isConvergedOnVariables(*t, *x)) reason = VARIABLES_CONVERGED;
        Dprev = D;
        previousUphill = uphillNow;
    }

    termination_ = reason;
    iterations_ = iteration;
    evaluations_ = evaluations;
    progress(iteration, evaluations);
    // The better of the base and the trial, the trial only where its objective is known.
    if (!trialChanged && F < Fold) return t.release();
    return x.release();
}

}  // namespace leastsquare
