// The least-squares trainer: a damped Gauss-Newton iteration on the per-output errors with
// a line search along every direction.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <matrix/linesearch.h>
#include <matrix/mtr.h>

#include "training.h"

using namespace kvAnn;

namespace {

namespace ls = mtr::linesearch;

constexpr double kEps = 2.220446049250313e-16;  // 2^-52

// The trainer's line search takes interpolated steps as they come, and treats an error that
// is no number as no decrease.
constexpr ls::Policy kSearchPolicy{ls::NoVertex::HalfSecond, false, false};

const char* const kUserStop = "User termination (Training has been stopped by the user).";
const char* const kNoImprovement = "No improvement on the residual function and up-hill direction. Exiting.";
const char* const kConverged = "Convergence reached on Objective function.";
const char* const kMaxIterations = "Maximum number of iterations exceeded.";
const char* const kTooManyUphill = "More than 3 consecutive upHill iterations.";
const char* const kStepTooSmall = "Step size is too small, unable to converge to the required variable tolerances";
const char* const kLineSearchLimit =
    "Maximum number of line-search iteration reached, unable to converge to the required variable tolerances.";
const char* const kOverfitting =
    "Training stopped due to increasing error on validation set, performance goal not met.";

struct Objective {
    std::vector<double> f;
    double sum = 0.0;
    double max = 0.0;
};

// One training run. x is the base point, t the trial along the direction d from it; J holds
// the derivatives of the per-output errors (one row per parameter) where the last line
// search ended, and `current` the errors there.
class TrainingRun {
public:
    TrainingRun(INetHelper& helper, INetFitness& fitness, const LstSqrTrainer::Settings& settings, ITrainData* training,
                ITrainData* validation, ITrainTsk* task, ITrainRslt& result)
        : helper_(helper),
          fitness_(fitness),
          settings_(settings),
          network_(helper.getNetwork()),
          training_(training),
          validation_(validation),
          task_(task),
          result_(result),
          P(helper.getNPrms()),
          O(network_->getNOutputs()),
          x(P),
          t(P),
          w(P),
          s(P, 1.0),
          g(P, 0.0),
          d(P, 0.0),
          J(P, O, 0.0),
          lambda(O < P ? 1.0 : 0.0) {}

    // Why the run ended.
    const char* run() {
        helper_.getPrmValues(x.data());
        t = x;
        measure(current);
        best = validation_ ? validationError() : 0.0;
        addRow(0, 1, best, 0.0, 0.0);
        for (;;) {
            linearise();
            if (iteration == 1) {
                firstDirection();
            } else if (!nextDirection()) {
                return kNoImprovement;
            }
            if (const char* stop = stopBeforeSearch()) return stop;
            if (const char* stop = lineSearch()) return stop;
            if (const char* stop = endIteration()) return stop;
        }
    }

private:
    bool running() const { return !task_ || task_->isRunning(); }

    void measure(Objective& o) {
        o.f.assign(O, 0.0);
        fitness_.getErrors(network_, training_, o.f.data());
        o.sum = 0.0;
        o.max = 0.0;
        for (double v : o.f) {
            o.sum += v;
            o.max = std::max(o.max, v);
        }
    }

    double validationError() {
        std::vector<double> errors(O, 0.0);
        fitness_.getErrors(network_, validation_, errors.data());
        double sum = 0.0;
        for (double v : errors) sum += v;
        return sum;
    }

    void addRow(uint64_t row, uint64_t evaluations, double test, double length, double slope) {
        std::unique_ptr<ICommand> command(newCommand("ROW", nullptr));
        command->addProperty(newInt32Property("iteration", static_cast<int32_t>(row)));
        command->addProperty(newInt32Property("evals", static_cast<int32_t>(evaluations)));
        command->addProperty(newDoubleProperty("maxObjErr", current.max));
        command->addProperty(newDoubleProperty("totError", current.sum));
        command->addProperty(newDoubleProperty("testError", test));
        command->addProperty(newDoubleProperty("step", length));
        command->addProperty(newDoubleProperty("dirDeriv", slope));
        result_.getTable()->addRow(command.get(), false);
    }

    // (J J' + lambda I) d = -J f; d stays zero when the system has no solution.
    void direction(double damping) {
        mtr::Full<double> A(P, P), B(P, 1), X;
        for (size_t i = 0; i < P; ++i) {
            for (size_t j = 0; j < P; ++j) {
                double v = 0.0;
                for (size_t k = 0; k < O; ++k) v += J(i, k) * J(j, k);
                A(i, j) = v + (i == j ? damping : 0.0);
            }
            double v = 0.0;
            for (size_t k = 0; k < O; ++k) v += J(i, k) * current.f[k];
            B(i, 0) = -v;
        }
        const bool solved = P > 0 && mtr::luSolve(X, A, B);
        for (size_t i = 0; i < P; ++i) d[i] = solved ? X(i, 0) : 0.0;
    }

    // The norm of the linearly predicted residual f + J'd.
    double predicted() const {
        double sq = 0.0;
        for (size_t k = 0; k < O; ++k) {
            double v = current.f[k];
            for (size_t i = 0; i < P; ++i) v += J(i, k) * d[i];
            sq += v * v;
        }
        return std::sqrt(sq);
    }

    double slope() const {
        double v = 0.0;
        for (size_t i = 0; i < P; ++i) v += g[i] * d[i];
        return v;
    }

    // Derivatives of the per-output errors by forward differences, the steps scaled by the
    // previous gradient, and the gradient g = 2 J f.
    void linearise() {
        helper_.getPrmValues(w.data());
        for (size_t i = 0; i < P; ++i) {
            double h = 1e-8 / s[i] + 2.0 * kEps;
            // A gradient element of zero would make the step infinite.
            if (!std::isfinite(h) || h == 0.0) h = 1e-8;
            const double saved = w[i];
            w[i] += h;
            helper_.setPrmValues(w.data());
            measure(probe);
            for (size_t k = 0; k < O; ++k) J(i, k) = (probe.f[k] - current.f[k]) / h;
            w[i] = saved;
        }
        helper_.setPrmValues(w.data());
        for (size_t i = 0; i < P; ++i) {
            double v = 0.0;
            for (size_t k = 0; k < O; ++k) v += J(i, k) * current.f[k];
            g[i] = 2.0 * v;
        }
        s = g;
    }

    // The damping of the first step comes from the condition of J and then from the size of
    // the errors the undamped step leaves.
    void firstDirection() {
        mtr::Full<double> copy(J), sv, V;
        mtr::svd(copy, sv, V);
        double largest = 0.0, smallest = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < sv.size(); ++i) {
            largest = std::max(largest, sv[i]);
            smallest = std::min(smallest, sv[i]);
        }
        if (sv.size() > 0 && !(largest / smallest <= 1e8)) lambda = largest + 1.0;
        direction(lambda);
        lambda = predicted();
        direction(lambda);
        eta = predicted();
        D = slope();
        step = 1.0;
        for (size_t i = 0; i < P; ++i) t[i] = x[i] + d[i];
        Fold = current.sum;
        wasUphill = false;
    }

    // After a line search: a better trial becomes the base with a new direction, anything
    // else gives a shorter step along the same one. False when nothing can improve.
    bool nextDirection() {
        const double F = current.sum;
        D = slope();
        if (D <= 0.0 || F <= Fold) {
            if (Fold <= F) {
                if (std::fabs(Fold - F) < kEps) return false;
                step *= 0.125;
                D = Dold;
                if (step < 1e-8) step = -step;
            } else {
                acceptTrial(F);
            }
            wasUphill = false;
        } else {
            uphill = wasUphill ? uphill + 1 : 1;
            wasUphill = true;
            step = 0.9 * ls::slopeCubicStep(F, Fold, D, Dold, step);
            D = Dold;
        }
        for (size_t i = 0; i < P; ++i) t[i] += step * d[i];
        return true;
    }

    // The damping follows how well the linear model predicted the error the cubic through
    // the base and the trial estimates.
    void acceptTrial(double F) {
        const ls::Cubic cubic = ls::twoPointCubic(F, Fold, D, Dold, step, ls::CubicSolve::Cramer);
        double estimate = std::fabs(cubic.minimum());
        double estimated = cubic.at(estimate);
        if (F < estimated) estimated = 0.9 * F;
        if (D >= 0.0) {
            if (step > 0.9) step = std::min(std::fabs(estimate), 1.0);
        } else {
            if (estimate < step) estimate = 2.0 * step + 1e-4;
            step = std::fabs(estimate);
        }
        if (eta <= estimated)
            lambda += (estimated - eta) / (step + kEps);
        else
            lambda /= step + 1.0;
        direction(lambda);
        step = std::max(step / 10.0, 1.0);
        eta = predicted();
        eta *= eta;
        D = slope();
        x = t;
        Fold = F;
    }

    const char* stopBeforeSearch() const {
        if (!running()) return kUserStop;
        if (current.max < settings_.errTol && D < 0.0) return kConverged;
        if (iteration > settings_.maxIter) return kMaxIterations;
        if (uphill > 10) return kTooManyUphill;
        return nullptr;
    }

    const char* stopBeforeTrial(uint64_t count) const {
        if (!running()) return kUserStop;
        if (std::fabs(step) <= 5.0 * kEps && iteration != 1) return kStepTooSmall;
        if (count >= settings_.maxLineSearch) return kLineSearchLimit;
        return nullptr;
    }

    // Along d from the base point; the reason when a limit ended it, else null.
    const char* lineSearch() {
        ls::Search search(current.sum, D, kSearchPolicy);
        for (uint64_t count = 1;; ++count) {
            if (const char* stop = stopBeforeTrial(count)) return stop;
            helper_.setPrmValues(t.data());
            measure(probe);
            ++evals;
            step = search.next(step, probe.sum);
            for (size_t i = 0; i < P; ++i) t[i] = x[i] + step * d[i];
            if (search.done()) return nullptr;
        }
    }

    // The network takes the point the search ended on; its row is reported and the
    // validation error checked. The reason when overfitting ends the run, else null.
    const char* endIteration() {
        helper_.setPrmValues(t.data());
        measure(current);
        ++evals;
        double test = 0.0;
        if (validation_) {
            test = validationError();
            if (test <= best) {
                best = test;
                overfit = 0;
            } else {
                ++overfit;
            }
        }
        addRow(iteration, evals, test, step, D);
        ++iteration;
        if (overfit > settings_.overfittingIters) return kOverfitting;
        Dold = D;
        return nullptr;
    }

    INetHelper& helper_;
    INetFitness& fitness_;
    const LstSqrTrainer::Settings& settings_;
    INetwork* network_;
    ITrainData* training_;
    ITrainData* validation_;
    ITrainTsk* task_;
    ITrainRslt& result_;

    const size_t P, O;  // parameters, outputs
    std::vector<double> x, t, w, s, g, d;
    mtr::Full<double> J;
    Objective current, probe;
    double lambda;
    double best = 0.0;  // the lowest validation error so far
    uint64_t iteration = 1, evals = 1, uphill = 0, overfit = 0;
    bool wasUphill = false;
    double step = 0.0, D = 0.0, Dold = 0.0, eta = 0.0, Fold = 0.0;
};

}  // namespace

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
    const char* message = TrainingRun(*helper_, *fitness_, settings_, training, validation, task, result).run();
    result.setStatus(TRAIN_GOAL_MISSED);
    result.setMessage(message);
}
