/*
 * Trains the network's parameters by a damped Gauss-Newton iteration on the per-output errors the
 * fitness reports. Each iteration takes forward-difference derivatives J (one row per parameter)
 * at the current point, solves (J J' + lambda I) d = -J f, and searches along d from the base
 * point x with a small state machine fitting parabolas and cubics to the trial errors. The free
 * functions compute those interpolated steps and fall back when a fit fails. run keeps all state
 * in locals its lambdas share, reports one table row per iteration, and always ends with
 * TRAIN_GOAL_MISSED and the message of the stop that broke the loop.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <matrix/mtr.h>

#include "training.h"

using namespace kvAnn;

namespace {

constexpr double kEps = 2.220446049250313e-16;      // 2^-52
constexpr double kTiny = 4.930380657631324e-32;     // 2^-104
constexpr double kHuge = 4503599627370496.0;        // 2^52
constexpr double kMaxDouble = std::numeric_limits<double>::max();
constexpr double kMinNormal = std::numeric_limits<double>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The root of a*x^2 + b*x + c on the rising side of the cubic whose derivative that is.
double risingRoot(double a, double b, double c) {
    // The derivative's slope 2ax+b must be positive at the root for a minimum of the cubic, so the
    // other root is taken when the first fails; a negative discriminant gives the vertex -b/(2a).
    // Example a=1, b=-3, c=2: delta 1, x=(1+3)/2=2, slope 1, so 2.
    const double delta = b * b - 4.0 * a * c;
    const double root = delta > 0.0 ? std::sqrt(delta) : 0.0;
    double x = (root - b) / (2.0 * a);
    if (2.0 * a * x + b <= 0.0) x = (-b - root) / (2.0 * a);
    return x;
}

// Solves the 3x3 system m * v = r; NaN where it has no solution.
void solve3(double m[3][3], const double r[3], double v[3]) {
    mtr::Full<double> A(3, 3), B(3, 1), X;
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) A(i, j) = m[i][j];
        B(i, 0) = r[i];
    }
    // NaN results make every caller's range test or isnan check fail, which selects its fallback.
    if (!mtr::luSolve(X, A, B) || X.size() != 3) {
        v[0] = v[1] = v[2] = kNaN;
        return;
    }
    for (size_t i = 0; i < 3; ++i) v[i] = X(i, 0);
}

// The step from one trial: the minimum of the parabola through (0, f0) with slope d that
// passes through (a, f).
double quadraticStep(double f0, double d, double f, double a) { return (-0.5 * d * a * a) / (f - a * d - f0 + kEps); }

// The minimum of the cubic with slope d at 0 through three points, or of the parabola
// through them, or half the middle step.
double cubicStep(double d, const double x[3], const double f[3]) {
    // The cubic is c0 x^3/3 + c1 x^2/2 + d x + c2, whose derivative has d as its slope at 0, so
    // each row holds those powers and subtracts the known d*x term from the value.
    double m[3][3], r[3], c[3];
    for (size_t i = 0; i < 3; ++i) {
        m[i][0] = x[i] * x[i] * x[i] / 3.0;
        m[i][1] = x[i] * x[i] / 2.0;
        m[i][2] = 1.0;
        r[i] = f[i] - d * x[i];
    }
    solve3(m, r, c);
    const double candidate = risingRoot(c[0], c[1], d);
    // Negated tests so that NaN is rejected too, along with non-positive, subnormal and infinite
    // steps.
    if (!(candidate >= 0.0) || !(candidate > kMinNormal) || !(candidate < kMaxDouble)) {
        for (size_t i = 0; i < 3; ++i) {
            // Fallback parabola c0 x^2/2 + c1 x + c2 through the same points without the slope;
            // its vertex -c1/c0 is taken forwards by fabs.
            m[i][0] = x[i] * x[i] / 2.0;
            m[i][1] = x[i];
            m[i][2] = 1.0;
            r[i] = f[i];
        }
        solve3(m, r, c);
        const double parabola = std::fabs(-c[1] / c[0]);
        return std::isnan(parabola) ? 0.5 * x[1] : parabola;
    }
    return candidate;
}

// A cubic through (0, fOld) with slope dOld and (a, f) with slope d, from the two values
// and the earlier slope: its minimum and the value it predicts there.
void twoPointCubic(double f, double fOld, double d, double dOld, double a, double& step, double& predicted) {
    // A non-finite value, NaN included, becomes 2^52 so the fit stays finite.
    if (!(f < kMaxDouble)) f = kHuge;
    // Misfit of the cubic alpha x^3/3 + beta x^2/2 + dOld x + fOld in value and slope at a; det is
    // the 2x2 determinant, -a^4/6, solved by Cramer's rule.
    const double r1 = f - dOld * a - fOld, r2 = d - dOld;
    const double det = a * a * a * a / 3.0 - a * a * a * a / 2.0;
    const double alpha = (r1 * a - a * a / 2.0 * r2) / det;
    const double beta = (a * a * a / 3.0 * r2 - a * a * r1) / det;
    // With alpha zero the derivative is linear. Example fOld 1, dOld -2, a 1, f 0.5, d 0: alpha
    // -3, beta 5, root 2/3, predicted about 0.48.
    double x = alpha == 0.0 ? -dOld / beta : risingRoot(alpha, beta, dOld);
    x = std::fabs(x);
    step = x;
    predicted = alpha * x * x * x / 3.0 + beta * x * x / 2.0 + dOld * x + fOld;
}

// The step between two points whose values and slopes are known.
double slopeCubic(double f, double fOld, double d, double dOld, double a) {
    // The minimiser of the cubic matching both values and slopes, as a fraction of a; a negative
    // w2 is taken as zero.
    if (!(f < kMaxDouble)) f = kHuge;
    const double z = 3.0 * (fOld - f) / a + dOld + d;
    const double w2 = z * z - d * dOld;
    const double w = w2 > 0.0 ? std::sqrt(w2) : 0.0;
    return ((w + z - dOld) / (2.0 * w + d - dOld)) * a;
}

// sum is what the line search minimises, max what the convergence test reads; max never goes below
// zero since it starts there.
struct Objective {
    std::vector<double> f;
    double sum = 0.0;
    double max = 0.0;
};

}  // namespace

// Names and types match the properties addRow writes, in the same order.
ICommand* LstSqrTrainer::newColumns() const {
    ICommand* columns = newCommand("TABLE", nullptr);
    columns->addProperty(newStringProperty("iteration", "INTEGER"));
    columns->addProperty(newStringProperty("evals", "INTEGER"));
    columns->addProperty(newStringProperty("maxObjErr", "DOUBLE"));
    columns->addProperty(newStringProperty("totError", "DOUBLE"));
    columns->addProperty(newStringProperty("testError", "DOUBLE"));
    columns->addProperty(newStringProperty("step", "DOUBLE"));
    columns->addProperty(newStringProperty("dirDeriv", "DOUBLE"));
    return columns;
}

void LstSqrTrainer::run(ITrainData* training, ITrainData* validation, ITrainTsk* task, ITrainRslt& result) {
    INetwork* network = helper_->getNetwork();
    const size_t P = helper_->getNPrms();
    const size_t O = network->getNOutputs();
    // Without a task the run is never stopped by the user.
    const auto running = [task] { return !task || task->isRunning(); };

    // Evaluates at whatever parameters the network holds, so each call follows a setPrmValues.
    const auto measure = [&](Objective& o) {
        o.f.assign(O, 0.0);
        fitness_->getErrors(network, training, o.f.data());
        o.sum = 0.0;
        o.max = 0.0;
        for (double v : o.f) {
            o.sum += v;
            o.max = std::max(o.max, v);
        }
    };
    const auto validationError = [&] {
        std::vector<double> errors(O, 0.0);
        fitness_->getErrors(network, validation, errors.data());
        double sum = 0.0;
        for (double v : errors) sum += v;
        return sum;
    };
    const auto addRow = [&](uint64_t iteration, uint64_t evals, const Objective& o, double test, double step, double d) {
        std::unique_ptr<ICommand> row(newCommand("ROW", nullptr));
        row->addProperty(newInt32Property("iteration", static_cast<int32_t>(iteration)));
        row->addProperty(newInt32Property("evals", static_cast<int32_t>(evals)));
        row->addProperty(newDoubleProperty("maxObjErr", o.max));
        row->addProperty(newDoubleProperty("totError", o.sum));
        row->addProperty(newDoubleProperty("testError", test));
        row->addProperty(newDoubleProperty("step", step));
        row->addProperty(newDoubleProperty("dirDeriv", d));
        result.getTable()->addRow(row.get(), false);
    };

    // x is the base point, t the trial, w scratch for the differences, s the gradient scaling the
    // next difference steps, g the gradient 2 J f, d the direction.
    std::vector<double> x(P), t(P), w(P), s(P, 1.0), g(P, 0.0), d(P, 0.0);
    mtr::Full<double> J(P, O, 0.0);
    Objective current, probe;

    // (J J' + lambda I) d = -J f; d stays zero when the system has no solution.
    const auto direction = [&](double lambda) {
        mtr::Full<double> A(P, P), B(P, 1), X;
        for (size_t i = 0; i < P; ++i) {
            for (size_t j = 0; j < P; ++j) {
                double v = 0.0;
                for (size_t k = 0; k < O; ++k) v += J(i, k) * J(j, k);
                A(i, j) = v + (i == j ? lambda : 0.0);
            }
            double v = 0.0;
            for (size_t k = 0; k < O; ++k) v += J(i, k) * current.f[k];
            B(i, 0) = -v;
        }
        // With no parameters or a failed solve d stays zero, so the slope g.d is zero too.
        const bool solved = P > 0 && mtr::luSolve(X, A, B);
        for (size_t i = 0; i < P; ++i) d[i] = solved ? X(i, 0) : 0.0;
    };
    // The norm of the linearly predicted residual f + J'd.
    const auto predicted = [&] {
        double sq = 0.0;
        for (size_t k = 0; k < O; ++k) {
            double v = current.f[k];
            for (size_t i = 0; i < P; ++i) v += J(i, k) * d[i];
            sq += v * v;
        }
        return std::sqrt(sq);
    };
    const auto slope = [&] {
        double v = 0.0;
        for (size_t i = 0; i < P; ++i) v += g[i] * d[i];
        return v;
    };

    // evals starts at 1 for this measure; row 0 reports the starting errors.
    helper_->getPrmValues(x.data());
    t = x;
    measure(current);
    double best = validation ? validationError() : 0.0;
    addRow(0, 1, current, best, 0.0, 0.0);
    // With fewer outputs than parameters J J' is singular, so damping starts at 1; otherwise the
    // first solve is undamped.
    double lambda = O < P ? 1.0 : 0.0;
    uint64_t iteration = 1, evals = 1, uphill = 0, overfit = 0;
    bool first = true, wasUphill = false;
    double step = 0.0, D = 0.0, Dold = 0.0, eta = 0.0, Fold = 0.0;

    const char* message = nullptr;
    for (;;) {
        // Derivatives of the per-output errors by forward differences, the steps scaled by
        // the previous gradient.
        helper_->getPrmValues(w.data());
        // Example: s of 1 gives h of about 1e-8, a gradient element of 100 about 1e-10, a negative
        // one a negative step. These probes are not counted in evals.
        for (size_t i = 0; i < P; ++i) {
            double h = 1e-8 / s[i] + 2.0 * kEps;
            // A gradient element of zero would make the step infinite.
            if (!std::isfinite(h) || h == 0.0) h = 1e-8;
            const double saved = w[i];
            w[i] += h;
            helper_->setPrmValues(w.data());
            measure(probe);
            for (size_t k = 0; k < O; ++k) J(i, k) = (probe.f[k] - current.f[k]) / h;
            w[i] = saved;
        }
        // The network returns to the point where current was measured, which the differences and g
        // rely on.
        helper_->setPrmValues(w.data());
        for (size_t i = 0; i < P; ++i) {
            double v = 0.0;
            for (size_t k = 0; k < O; ++k) v += J(i, k) * current.f[k];
            g[i] = 2.0 * v;
        }
        s = g;

        if (first) {
            mtr::Full<double> copy(J), sv, V;
            mtr::svd(copy, sv, V);
            double largest = 0.0, smallest = std::numeric_limits<double>::infinity();
            for (size_t i = 0; i < sv.size(); ++i) {
                largest = std::max(largest, sv[i]);
                smallest = std::min(smallest, sv[i]);
            }
            // A condition above 1e8, or an infinite or NaN one from a zero singular value, sets
            // the damping above the largest singular value.
            if (sv.size() > 0 && !(largest / smallest <= 1e8)) lambda = largest + 1.0;
            direction(lambda);
            // The second solve is damped by the norm of the residual the first one predicts; eta
            // keeps the second prediction.
            lambda = predicted();
            direction(lambda);
            eta = predicted();
            D = slope();
            step = 1.0;
            for (size_t i = 0; i < P; ++i) t[i] = x[i] + d[i];
            Fold = current.sum;
            first = false;
            wasUphill = false;
        } else {
            // F holds the errors where the last line search ended.
            const double F = current.sum;
            D = slope();
            if (D <= 0.0 || F <= Fold) {
                if (Fold <= F) {
                    // No change in the sum within 2^-52 ends the run.
                    if (std::fabs(Fold - F) < kEps) {
                        message = "No improvement on the residual function and up-hill direction. Exiting.";
                        break;
                    }
                    // Example: a step of 1 becomes 0.125; one below 1e-8 flips sign and searches
                    // backwards. The old slope is kept.
                    step *= 0.125;
                    D = Dold;
                    if (step < 1e-8) step = -step;
                } else {
                    // A decrease: the cubic through base and trial estimates the reachable error,
                    // capped at 0.9 F when it predicts more than F.
                    double estimate = 0.0, estimated = 0.0;
                    twoPointCubic(F, Fold, D, Dold, step, estimate, estimated);
                    if (F < estimated) estimated = 0.9 * F;
                    if (D >= 0.0) {
                        if (step > 0.9) step = std::min(std::fabs(estimate), 1.0);
                    } else {
                        if (estimate < step) estimate = 2.0 * step + 1e-4;
                        step = std::fabs(estimate);
                    }
                    // A linear prediction at or below that estimate raises the damping by the gap
                    // per step, else it falls. Example eta 2, estimate 3, step 0.5: lambda grows
                    // by 2.
                    if (eta <= estimated)
                        lambda += (estimated - eta) / (step + kEps);
                    else
                        lambda /= step + 1.0;
                    direction(lambda);
                    // The next search starts with a step of at least 1, from the trial as the new
                    // base.
                    step = std::max(step / 10.0, 1.0);
                    eta = predicted();
                    eta *= eta;
                    D = slope();
                    x = t;
                    Fold = F;
                }
                wasUphill = false;
            } else {
                // uphill counts a run of consecutive uphill outcomes; any other outcome makes the
                // next one restart at 1.
                uphill = wasUphill ? uphill + 1 : 1;
                wasUphill = true;
                step = 0.9 * slopeCubic(F, Fold, D, Dold, step);
                D = Dold;
            }
            // t moves from where it is, which after an accepted trial is the new base.
            for (size_t i = 0; i < P; ++i) t[i] += step * d[i];
        }

        if (!running()) {
            message = "User termination (Training has been stopped by the user).";
            break;
        }
        // Convergence also needs a descent direction.
        if (current.max < settings_.errTol && D < 0.0) {
            message = "Convergence reached on Objective function.";
            break;
        }
        if (iteration > settings_.maxIter) {
            message = "Maximum number of iterations exceeded.";
            break;
        }
        if (uphill > 10) {
            message = "More than 3 consecutive upHill iterations.";
            break;
        }

        // Line search along d from the base point.
        double Fh[3] = {current.sum, 0.0, 0.0}, Xh[3] = {0.0, 0.0, 0.0};
        // Fh and Xh hold values and steps, index 0 the base. States: 1 first trial, 2 expanding
        // while errors fall, 3 contracting after a first trial no better than the base, 4 one last
        // interpolated trial, 0 done.
        int state = 1;
        uint64_t count = 1;
        while (!message) {
            if (!running()) {
                message = "User termination (Training has been stopped by the user).";
                break;
            }
            // The first iteration is exempt from the step size limit.
            if (std::fabs(step) <= 5.0 * kEps && iteration != 1) {
                message = "Step size is too small, unable to converge to the required variable tolerances";
                break;
            }
            if (count >= settings_.maxLineSearch) {
                message = "Maximum number of line-search iteration reached, unable to converge to the required "
                          "variable tolerances.";
                break;
            }
            helper_->setPrmValues(t.data());
            measure(probe);
            const double F = probe.sum;
            ++evals;
            // q is the minimum of the parabola through the base value with slope D and this trial.
            if (state == 1) {
                const double q = quadraticStep(Fh[0], D, F, step);
                if (Fh[0] <= F) {
                    Fh[2] = F;
                    Xh[2] = step;
                    step = std::max(step * 1e-8, q);
                    state = 3;
                } else {
                    Fh[1] = F;
                    Xh[1] = step;
                    // Expands past the trial. Example step 1: q 0.5 gives 1.44, q 3 gives 3.6.
                    const double a = q < step ? step * 1.2 : q;
                    step = a * 1.2;
                    state = 2;
                }
            } else if (state == 2 && F < Fh[1]) {
                const double xs[3] = {Xh[0], Xh[1], step}, fs[3] = {Fh[0], Fh[1], F};
                const double c = cubicStep(D, xs, fs);
                Fh[0] = Fh[1];
                Xh[0] = Xh[1];
                Fh[1] = F;
                Xh[1] = step;
                // The step grows by at least 1.2 x (1.5 step + min(c, 1)); example step 1.44, c 2:
                // 3.792.
                step = std::max(1.2 * c, 1.2 * (1.5 * step + std::min(c, 1.0)));
            } else if (state == 3 && F >= Fh[0]) {
                Fh[1] = F;
                Xh[1] = step;
                double c;
                if (step >= 1e-6) {
                    const double xs[3] = {Xh[0], Xh[2], step}, fs[3] = {Fh[0], Fh[2], F};
                    c = cubicStep(D, xs, fs);
                } else {
                    // Tiny steps halve and reverse; below 2^-104 the search ends.
                    c = -0.5 * step;
                    if (std::fabs(c) < kTiny) state = 0;
                }
                Xh[2] = step;
                step = std::isnan(c) ? step * 0.5 : c;
                Fh[2] = F;
            } else if (state == 2) {
                Xh[2] = step;
                Fh[2] = F;
                step = cubicStep(D, Xh, Fh);
                state = 4;
            } else if (state == 3) {
                Xh[1] = step;
                Fh[1] = F;
                step = cubicStep(D, Xh, Fh);
                state = 4;
            } else if (state == 4) {
                state = 0;
                step = std::fabs(step);
                if (F > Fh[1]) step = Xh[1];
            }
            // Each trial is measured from the base x, never from the previous trial.
            for (size_t i = 0; i < P; ++i) t[i] = x[i] + step * d[i];
            ++count;
            if (state == 0) break;
        }
        if (message) break;

        // The next iteration linearises here, so current must be measured at t.
        helper_->setPrmValues(t.data());
        measure(current);
        ++evals;
        double test = 0.0;
        if (validation) {
            test = validationError();
            // overfit counts consecutive validation errors above the best; a tie resets it.
            if (test <= best) {
                best = test;
                overfit = 0;
            } else {
                ++overfit;
            }
        }
        addRow(iteration, evals, current, test, step, D);
        ++iteration;
        if (overfit > settings_.overfittingIters) {
            message = "Training stopped due to increasing error on validation set, performance goal not met.";
            break;
        }
        // Dold keeps this iteration's slope for the next cubic fits.
        Dold = D;
    }
    result.setStatus(TRAIN_GOAL_MISSED);
    result.setMessage(message);
}
