#include "nonlinearleastsquares.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <matrix/factorizations.h>
#include <matrix/linesearch.h>

namespace leastsquare {

namespace {

constexpr double kEps = 2.220446049250313e-16;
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

namespace {

// The units the solve works in: the residuals divided by the root of the start's objective,
// and every parameter by the length of its Jacobian column over that, so that the
// objective starts at 1 and the columns at unit length. The damping and the steps then mean
// the same whatever the units of the outputs and of each parameter: a fit of outputs in
// thousandths, or in thousands, takes the same steps. A column whose length moves by more
// than a factor of two on the way sets its parameter's scale anew (at a far start a
// parameter may hardly matter, its column short and its scale far too large).
struct Scales {
    std::vector<double> parameter;  // parameter j of the problem = parameter j of the solve * parameter[j]
    double residual = 1.0;          // residual of the problem = residual of the solve * residual
    // The Jacobian at the start, which fixed the first scales, for the first linearisation.
    std::vector<double> startParameters;
    mtr::Full<double> startJacobian;
    bool startJacobianKnown = false;

    // Sets anew the scales of the columns of the problem's Jacobian J whose lengths moved
    // by more than a factor of two; ratios[j] gets old over new scale. False when none did.
    bool tighten(const mtr::Full<double>& J, std::vector<double>& ratios) {
        bool changed = false;
        ratios.assign(parameter.size(), 1.0);
        for (size_t j = 0; j < parameter.size() && j < J.cols(); ++j) {
            double length = 0.0;
            for (size_t k = 0; k < J.rows(); ++k) length += J(k, j) * J(k, j);
            length = std::sqrt(length);
            if (!(length > 0.0) || !std::isfinite(length)) continue;
            const double scale = residual / length;
            if (!std::isfinite(scale) || !(scale > 0.0)) continue;
            // A factor of two at least, so that a column that keeps changing a little does
            // not change the units at every iteration.
            if (!(scale < 0.5 * parameter[j]) && !(scale > 2.0 * parameter[j])) continue;
            ratios[j] = parameter[j] / scale;
            parameter[j] = scale;
            changed = true;
        }
        return changed;
    }
};

Scales scalesAt(IPoint& start, IJacobian& jacobian) {
    Scales scales;
    const size_t n = start.getNParameters(), m = start.getNResiduals();
    const double size = std::sqrt(start.getSumOfSquares());
    scales.residual = size > 0.0 && std::isfinite(size) ? size : 1.0;
    for (size_t j = 0; j < n; ++j) scales.startParameters.push_back(start.getParameter(j));
    mtr::Full<double>& J = scales.startJacobian;
    scales.startJacobianKnown = jacobian.evaluate(start, J) && J.rows() == m && J.cols() == n;
    const double unset = std::numeric_limits<double>::infinity();
    scales.parameter.assign(n, unset);
    std::vector<double> ratios;
    if (scales.startJacobianKnown) scales.tighten(J, ratios);
    // Columns without a usable length (a parameter with no effect at the start) take the
    // geometric mean of the others' scales.
    double logSum = 0.0;
    size_t known = 0;
    for (double scale : scales.parameter)
        if (scale != unset) logSum += std::log2(scale), ++known;
    const double mean = known > 0 ? std::exp2(logSum / static_cast<double>(known)) : 1.0;
    for (double& scale : scales.parameter)
        if (scale == unset) scale = mean;
    return scales;
}

// A point of the problem seen in the solve's units.
class ScaledPoint : public IPoint {
public:
    ScaledPoint(std::unique_ptr<IPoint> inner, std::shared_ptr<const Scales> scales)
        : inner_(std::move(inner)), scales_(std::move(scales)) {}
    IPoint* clone() const override { return new ScaledPoint(std::unique_ptr<IPoint>(inner_->clone()), scales_); }
    double getParameter(size_t i) const override { return inner_->getParameter(i) / scales_->parameter[i]; }
    void setParameter(size_t i, double value) override { inner_->setParameter(i, value * scales_->parameter[i]); }
    size_t getNParameters() const override { return inner_->getNParameters(); }
    double getSumOfSquares() override {
        const double r = scales_->residual;
        return inner_->getSumOfSquares() / r / r;
    }
    void getResiduals(std::vector<double>& residuals) override {
        inner_->getResiduals(residuals);
        for (double& v : residuals) v /= scales_->residual;
    }
    double getMaxResidual() override { return inner_->getMaxResidual() / scales_->residual; }
    size_t getNResiduals() const override { return inner_->getNResiduals(); }
    bool applyStep(const IPoint& base, const std::vector<double>& step) override {
        std::vector<double> scaled(step);
        for (size_t j = 0; j < scaled.size(); ++j) scaled[j] *= scales_->parameter[j];
        return inner_->applyStep(*static_cast<const ScaledPoint&>(base).inner_, scaled);
    }
    IPoint& inner() { return *inner_; }
    IPoint* release() { return inner_.release(); }

private:
    std::unique_ptr<IPoint> inner_;
    std::shared_ptr<const Scales> scales_;
};

// The Jacobian in the solve's units; it sets the scales anew as columns change, and says by
// how much, so that the solve can keep its direction pointing the same way.
class ScaledJacobian : public IJacobian {
public:
    ScaledJacobian(IJacobian& inner, std::shared_ptr<Scales> scales) : inner_(inner), scales_(std::move(scales)) {}
    void setStep(size_t j, double h) override { inner_.setStep(j, h); }
    bool evaluate(IPoint& point, mtr::Full<double>& jacobian) override {
        IPoint& problem = static_cast<ScaledPoint&>(point).inner();
        if (atStart(problem)) {
            jacobian = scales_->startJacobian;
        } else if (!inner_.evaluate(problem, jacobian)) {
            return false;
        }
        const size_t n = jacobian.cols();
        if (n != scales_->parameter.size()) return false;
        std::vector<double> ratios;
        if (scales_->tighten(jacobian, ratios)) {
            if (ratios_.empty()) ratios_.assign(n, 1.0);
            for (size_t j = 0; j < n; ++j) ratios_[j] *= ratios[j];
        }
        for (size_t k = 0; k < jacobian.rows(); ++k)
            for (size_t j = 0; j < n; ++j) jacobian(k, j) = jacobian(k, j) * scales_->parameter[j] / scales_->residual;
        return true;
    }
    // A derivative of the objective by parameter j of the solve, by parameter j of the problem.
    double inProblemUnits(size_t j, double derivative) const {
        return derivative * scales_->residual * scales_->residual / scales_->parameter[j];
    }
    // Old over new scale of each parameter since the last call; false when none changed.
    bool takeRescaling(std::vector<double>& ratios) {
        if (ratios_.empty()) return false;
        ratios.swap(ratios_);
        ratios_.clear();
        return true;
    }

private:
    bool atStart(const IPoint& problem) {
        if (!scales_->startJacobianKnown || startUsed_) return false;
        startUsed_ = true;
        for (size_t j = 0; j < scales_->startParameters.size(); ++j)
            if (!(problem.getParameter(j) == scales_->startParameters[j])) return false;
        return true;
    }

    IJacobian& inner_;
    std::shared_ptr<Scales> scales_;
    std::vector<double> ratios_;
    bool startUsed_ = false;
};

}  // namespace

// One solve: the base point x, the trial point t along the direction d from it, and the
// linear model of the residuals at the point where the last line search ended.
struct LstSquare::Run {
    Run(LstSquare& solver, const IPoint& start, ScaledJacobian& jacobian)
        : owner(solver),
          c(solver.settings),
          jacobian(jacobian),
          n(start.getNParameters()),
          m(start.getNResiduals()),
          x(start.clone()),
          t(start.clone()),
          F(x->getSumOfSquares()),
          M(x->getMaxResidual()),
          residualScale(std::isfinite(F) && m > 0 ? std::sqrt(F / static_cast<double>(m)) : 0.0),
          lambda(m < n ? 1.0 : 0.0),
          Fold(F),
          s(n, 1.0),
          g(n, 0.0),
          d(n, 0.0),
          delta(n, 0.0) {
        solver.startObjective_ = F;
    }

    IPoint* solve() {
        while (reason == NOT_SOLVED) {
            linearise();
            uphillNow = false;
            if (iteration == 1) {
                firstDirection();
            } else if (!nextDirection()) {
                break;
            }
            reason = stopBeforeSearch();
            if (reason != NOT_SOLVED || !lineSearch()) break;
            endIteration();
        }
        return finish();
    }

private:
    void moveTrial(double length) {
        for (size_t j = 0; j < n; ++j) delta[j] = length * d[j];
        trialChanged = t->applyStep(*x, delta);
    }

    void evaluateTrial() {
        F = t->getSumOfSquares();
        M = t->getMaxResidual();
        trialChanged = false;
    }

    void reportCounts() {
        owner.iterations_ = iteration;
        owner.evaluations_ = evaluations;
        owner.progress(iteration, evaluations);
    }

    // Derivatives where the last line search ended (the start point at first), the
    // gradient g = 2 J'r and the normal matrix A = J'J.
    void linearise() {
        IPoint& current = iteration == 1 ? *x : *t;
        // Difference steps from the gradient in the problem's own units, as it stands.
        for (size_t j = 0; j < n; ++j) jacobian.setStep(j, differenceStep(jacobian.inProblemUnits(j, s[j])));
        if (!jacobian.evaluate(current, J) || J.rows() != m || J.cols() != n) J = mtr::Full<double>(m, n, kNaN);
        // The direction in the new units where scales changed, for a shorter step along it.
        std::vector<double> ratios;
        if (jacobian.takeRescaling(ratios))
            for (size_t j = 0; j < n; ++j) d[j] *= ratios[j];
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
        // What the full Gauss-Newton step predicts: a damped step may predict little only
        // because it is damped.
        std::vector<double> full(n, 0.0);
        dampedStep(A, 0.0, g, full);
        undamped = dot(g, full);
        if (!(undamped <= 0.0)) undamped = 0.0;
    }

    // The damping of the first step comes from the condition of A and then from the size
    // of the residuals the undamped step leaves.
    void firstDirection() {
        if (n > 0 && conditionOf(A) > 1e8) lambda = mtr::norm(A) + 1.0;
        dampedStep(A, lambda, g, d);
        lambda = predictedNorm(r, J, d);
        dampedStep(A, lambda, g, d);
        // The objective the linear model predicts after the step. Later iterations weigh it
        // against an estimated objective, so it is a sum of squares here as there; as a
        // plain norm it would swell the damping by the size of the residuals and stall
        // every fit of large outputs.
        eta = predictedNorm(r, J, d);
        eta *= eta;
        D = dot(g, d);
        step = n > 0 ? std::max(1.0, c.tolerance / std::fabs(g[0])) : 1.0;
        // A vanishing first gradient element would make the first step infinite.
        if (!std::isfinite(step)) step = 1.0;
        moveTrial(1.0);
        Fold = F;
    }

    // After a line search: a better trial becomes the base with a new direction, anything
    // else gives a shorter step along the same one. False when nothing can improve.
    bool nextDirection() {
        D = dot(g, d);
        if (D <= 0.0 || F <= Fold) {
            if (Fold <= F) {
                // Downhill at the trial but no better than the base: a shorter step.
                if (std::fabs(Fold - F) <= kEps * Fold) {
                    reason = NO_IMPROVEMENT;
                    return false;
                }
                step *= 0.125;
                D = Dprev;
                if (step < 1e-8) step = -step;
            } else {
                acceptTrial();
            }
        } else {
            backFromUphill();
        }
        moveTrial(step);
        return true;
    }

    // The damping follows how well the linear model predicted the objective the cubic
    // through the base and the trial estimates.
    void acceptTrial() {
        const mtr::linesearch::Cubic cubic =
            mtr::linesearch::twoPointCubic(F, Fold, D, Dprev, step, mtr::linesearch::CubicSolve::Substitution);
        const double minimum = cubic.minimum();
        double ae = std::fabs(minimum), Fe = cubic.at(minimum);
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

    // Up-hill: worse and rising; back towards the base along the same direction.
    void backFromUphill() {
        uphill = previousUphill ? uphill + 1 : 1;
        uphillNow = true;
        const double shorter = mtr::linesearch::slopeCubicStep(F, Fold, D, Dprev, step);
        step = std::isfinite(shorter) ? 0.9 * shorter : 0.5 * step;
        D = Dprev;
    }

    // Both convergence tests are relative, so that a fit converges alike whatever the units
    // of its outputs: the largest residual against the start's root mean square, and the
    // decrease a step predicts against the objective it would reduce (damped or not: a
    // heavily damped step predicts little wherever it is).
    unsigned stopBeforeSearch() {
        if (owner.isRunning() == 0.0) return USER_TERMINATION;
        if ((c.residualTolerance > 0.0 && M < c.residualTolerance * residualScale) ||
            (D < 0.0 && std::max(1.0, step) * std::max(-D, -undamped) < 2.0 * c.objectiveTolerance * Fold))
            return OBJECTIVE_CONVERGED;
        if (evaluations > c.maxEvaluations) return MAX_EVALUATIONS;
        if (iteration >= c.maxIterations) return MAX_ITERATIONS;
        if (uphill > c.maxUphill) return TOO_MANY_UPHILL;
        return NOT_SOLVED;
    }

    unsigned stopBeforeTrial(size_t count) {
        if (owner.isRunning() == 0.0) return USER_TERMINATION;
        if (std::fabs(step) <= 1.1102230246251565e-15 && iteration != 1) return STEP_TOO_SMALL;
        if (count >= c.maxLineSearch) return LINE_SEARCH_LIMIT;
        if (evaluations > c.maxEvaluations) return MAX_EVALUATIONS;
        return NOT_SOLVED;
    }

    // Along d from the base point, whose objective is Fold; false when a limit ended it.
    // A trial that did not move keeps the objective it had.
    bool lineSearch() {
        mtr::linesearch::Search search(Fold, D, mtr::linesearch::Policy{});
        for (size_t count = 1; !search.done(); ++count) {
            reason = stopBeforeTrial(count);
            if (reason != NOT_SOLVED) return false;
            if (trialChanged) {
                evaluateTrial();
                ++evaluations;
                if (!shrinkToDefined()) return false;
            }
            step = search.next(step, F);
            moveTrial(step);
        }
        return true;
    }

    // A trial where the residuals are not all numbers (the formula undefined there, or
    // overflowing) has no objective to compare: the step shrinks towards the base until it
    // has one. False when a limit ended that.
    bool shrinkToDefined() {
        // From a base without an objective there is nothing to shrink towards.
        if (!std::isfinite(Fold)) return true;
        while (!std::isfinite(F)) {
            if (owner.isRunning() == 0.0) {
                reason = USER_TERMINATION;
                return false;
            }
            if (evaluations > c.maxEvaluations) {
                reason = MAX_EVALUATIONS;
                return false;
            }
            step *= 0.1;
            moveTrial(step);
            if (!trialChanged) {
                // Back at the base: its objective, which is known.
                F = Fold;
                return true;
            }
            evaluateTrial();
            ++evaluations;
        }
        return true;
    }

    void endIteration() {
        if (trialChanged) {
            evaluateTrial();
            if (!shrinkToDefined()) return;
        }
        ++iteration;
        reportCounts();
        // Parameters that hardly moved are converged only where the linear model sees
        // little left to gain; a line search that found no decrease is no convergence.
        if (owner.isConvergedOnVariables(*t, *x) && std::max(-D, -undamped) <= 2.0 * c.objectiveTolerance * Fold)
            reason = VARIABLES_CONVERGED;
        Dprev = D;
        previousUphill = uphillNow;
    }

    // The better of the base and the trial, the trial only where its objective is known.
    IPoint* finish() {
        owner.termination_ = reason;
        reportCounts();
        if (!trialChanged && F < Fold) return t.release();
        return x.release();
    }

    LstSquare& owner;
    const Settings& c;
    ScaledJacobian& jacobian;
    const size_t n, m;
    std::unique_ptr<IPoint> x;  // the base point
    std::unique_ptr<IPoint> t;  // the trial point
    double F, M;                // the trial's objective and largest residual, when known
    double residualScale;       // root mean square of the start's residuals
    double undamped = 0.0;      // g.d for the undamped step at the last linearisation
    double lambda;              // the damping
    double Fold;                // the base's objective
    double D = 0.0, Dprev = 0.0, step = 1.0, eta = 0.0;
    size_t iteration = 1, evaluations = 1;
    std::vector<double> s, g, d, r, delta;
    mtr::Full<double> J, A;
    bool previousUphill = false, uphillNow = false;
    size_t uphill = 0;
    bool trialChanged = false;  // t moved since its objective was last computed
    unsigned reason = NOT_SOLVED;
};

namespace {

double lengthOf(const std::vector<double>& v) {
    double s = 0.0;
    for (double e : v) s += e * e;
    return std::sqrt(s);
}

// The scaled Jacobian B = J D^-1 as U diag(s) V^T, with z = U^T f. The step of the damped
// subproblem, min ||f + B q||^2 + par ||q||^2, is q = -V diag(s / (s^2 + par)) z: its
// length for any damping costs O(n) once B is decomposed, so the damping that meets the
// trust radius is found to any accuracy without refactoring, and a Jacobian of less than
// full rank (a parameter without effect, two that act as one) needs no special case.
class ScaledSubproblem {
public:
    bool factor(const mtr::Full<double>& J, const std::vector<double>& diag, const std::vector<double>& f) {
        const size_t m = J.rows(), n = J.cols();
        // Many more residuals than parameters (the usual fit): a QR decomposition first
        // leaves an n x n triangle with the same singular values, whose SVD costs next to
        // nothing; a column that is exactly zero stops the QR, and the whole matrix is
        // decomposed instead.
        std::vector<double> c;
        mtr::Full<double> U, w;
        if (m > 2 * n && reduced(J, diag, f, U, c)) {
            mtr::svd(U, w, V_);  // complete even where it reports slow convergence
        } else {
            // Zero rows where there are fewer residuals than parameters: the decomposition
            // wants at least as many rows as columns.
            const size_t rows = std::max(m, n);
            if (!U.resize(rows, n)) return false;
            std::fill(U.data(), U.data() + U.size(), 0.0);
            for (size_t k = 0; k < m; ++k)
                for (size_t j = 0; j < n; ++j) U(k, j) = J(k, j) / diag[j];
            c.assign(f.begin(), f.end());
            c.resize(rows, 0.0);
            mtr::svd(U, w, V_);
        }
        if (w.size() != n || V_.rows() != n || U.cols() != n || U.rows() != c.size()) return false;
        double largest = 0.0;
        for (size_t j = 0; j < n; ++j) largest = std::max(largest, w[j]);
        // Directions the samples hardly determine would give steps of any length.
        const double cutoff = largest * static_cast<double>(std::max(m, n)) * kEps;
        s_.assign(n, 0.0);
        z_.assign(n, 0.0);
        for (size_t j = 0; j < n; ++j) {
            if (!(w[j] > cutoff)) continue;
            s_[j] = w[j];
            double z = 0.0;
            for (size_t k = 0; k < U.rows(); ++k) z += U(k, j) * c[k];
            z_[j] = z;
        }
        for (size_t j = 0; j < n; ++j)
            if (!std::isfinite(s_[j] * z_[j])) return false;
        return true;
    }

    double length(double par) const {
        double sum = 0.0;
        for (size_t j = 0; j < s_.size(); ++j) {
            if (s_[j] == 0.0) continue;
            const double c = s_[j] * z_[j] / (s_[j] * s_[j] + par);
            sum += c * c;
        }
        return std::sqrt(sum);
    }

    void step(double par, std::vector<double>& q) const {
        const size_t n = s_.size();
        q.assign(n, 0.0);
        for (size_t j = 0; j < n; ++j) {
            if (s_[j] == 0.0) continue;
            const double c = -s_[j] * z_[j] / (s_[j] * s_[j] + par);
            for (size_t i = 0; i < n; ++i) q[i] += V_(i, j) * c;
        }
    }

    // The relative reduction of the sum of squares the undamped (Gauss-Newton) step predicts.
    double gaussNewtonGain(double fnorm) const {
        double sum = 0.0;
        for (size_t j = 0; j < s_.size(); ++j)
            if (s_[j] != 0.0) sum += z_[j] * z_[j];
        return fnorm > 0.0 ? sum / (fnorm * fnorm) : 0.0;
    }

    // The damping whose step is as long as delta, within a tenth; 0 where the undamped step
    // is no longer. par is the last damping, a good first guess as the radius changes little.
    double dampingFor(double delta, double par) const {
        if (length(0.0) <= 1.1 * delta) return 0.0;
        double gradient = 0.0;
        for (size_t j = 0; j < s_.size(); ++j) gradient += s_[j] * z_[j] * s_[j] * z_[j];
        // No step is longer than ||B'f|| / par: the damping lies below this.
        double lower = 0.0, upper = std::sqrt(gradient) / delta;
        par = std::clamp(par, lower, upper);
        if (par == 0.0) par = 1e-3 * upper;
        for (int round = 0; round < 60; ++round) {
            const double len = length(par);
            const double phi = len - delta;
            if (std::fabs(phi) <= 0.1 * delta) break;
            if (phi > 0.0)
                lower = std::max(lower, par);
            else
                upper = std::min(upper, par);
            // Newton on 1/delta - 1/||q||, which is nearly linear in the damping.
            double slope = 0.0;
            for (size_t j = 0; j < s_.size(); ++j) {
                const double t = s_[j] * s_[j] + par;
                slope -= s_[j] * s_[j] * z_[j] * z_[j] / (t * t * t);
            }
            slope /= len;
            const double next = par - (phi / delta) * len / slope;
            par = next > lower && next < upper ? next : std::max(1e-3 * upper, std::sqrt(lower * upper));
        }
        return par;
    }

private:
    // B = J D^-1 = Q R: R (n x n) in R, the first n elements of Q^T f in c. False when a
    // column of B is zero where it is reduced.
    static bool reduced(const mtr::Full<double>& J, const std::vector<double>& diag, const std::vector<double>& f,
                        mtr::Full<double>& R, std::vector<double>& c) {
        const size_t m = J.rows(), n = J.cols();
        mtr::Full<double> bt(n, m);
        mtr::Vector<double> rdiag;
        if (bt.rows() != n) return false;
        for (size_t k = 0; k < m; ++k)
            for (size_t j = 0; j < n; ++j) bt(j, k) = J(k, j) / diag[j];
        if (!mtr::qrTransposed(bt, rdiag)) return false;
        std::vector<double> qtf(f);
        for (size_t k = 0; k < n; ++k) {
            const double* v = bt.data() + k * m;
            double t = 0.0;
            for (size_t i = k; i < m; ++i) t += v[i] * qtf[i];
            t = -t / v[k];
            for (size_t i = k; i < m; ++i) qtf[i] += t * v[i];
        }
        if (!R.resize(n, n)) return false;
        std::fill(R.data(), R.data() + R.size(), 0.0);
        for (size_t k = 0; k < n; ++k) {
            R(k, k) = rdiag[k];
            for (size_t j = 0; j < k; ++j) R(j, k) = bt(k, j);
        }
        c.assign(qtf.begin(), qtf.begin() + static_cast<std::ptrdiff_t>(n));
        return true;
    }

    std::vector<double> s_, z_;
    mtr::Full<double> V_;
};

double sumOfSquares(const std::vector<double>& r) {
    double s = 0.0;
    for (double v : r) s += v * v;
    return std::isnan(s) ? std::numeric_limits<double>::infinity() : s;
}

}  // namespace

// One trust-region solve. Every parameter is scaled by the largest length its Jacobian
// column has had, so the radius means the same for a parameter of 1e-5 as for one of 1e5;
// the first radius is a multiple of the scaled start, so a start far from the answer in
// scale can still reach it in a few steps. A trial is accepted where the sum of squares
// falls by at least a small share of what the linear model predicts, and the radius follows
// how well it predicted. A trial where the residuals are not numbers counts as a bad
// prediction: the radius shrinks until the trial lands where the formula is defined.
struct LstSquare::TrustRegionRun {
    // scaled: the parameters scaled by their Jacobian columns, else taken as they are.
    // Counts already spent (by an earlier run of the same solve) add to those reported.
    TrustRegionRun(LstSquare& solver, const IPoint& start, IJacobian& jacobian, bool scaled, size_t iterationsBefore,
                   size_t evaluationsBefore)
        : owner(solver),
          c(solver.settings),
          jacobian(jacobian),
          scaled(scaled),
          iterationsBefore(iterationsBefore),
          evaluationsBefore(evaluationsBefore),
          n(start.getNParameters()),
          m(start.getNResiduals()),
          x(start.clone()),
          trial(start.clone()),
          diag(n, 0.0),
          p(n),
          q(n) {}

    IPoint* solve() {
        x->getResiduals(f);
        f.resize(m, kNaN);
        const double start = sumOfSquares(f);
        owner.startObjective_ = start;
        if (!std::isfinite(start)) return finish(NOT_SOLVED);
        fnorm = std::sqrt(start);
        residualScale = m > 0 ? std::sqrt(start / static_cast<double>(m)) : 0.0;
        if (c.residualReference > 0.0) residualScale = std::min(residualScale, c.residualReference);
        while (true) {
            if (owner.isRunning() == 0.0) return finish(USER_TERMINATION);
            if (fnorm == 0.0) return finish(OBJECTIVE_CONVERGED);
            const unsigned linearised = linearise();
            if (linearised == kAgain) continue;
            if (linearised != NOT_SOLVED) return finish(linearised);
            const unsigned stepped = improve();
            if (stepped != NOT_SOLVED) return finish(stepped);
            reportCounts();
            if (iteration >= c.maxIterations) return finish(MAX_ITERATIONS);
        }
    }

private:
    static constexpr unsigned kAgain = NOT_SOLVED + 1;  // linearise anew where the solve now is
    static constexpr double kFactor = 100.0;            // the first radius, times the scaled start

    // The Jacobian at x, the parameters' scales, and the subproblem decomposed. NOT_SOLVED to
    // go on to the steps, kAgain after a retreat, else why the solve ends.
    unsigned linearise() {
        if (!jacobian.evaluate(*x, J) || J.rows() != m || J.cols() != n) return NO_IMPROVEMENT;
        // A derivative that is no number (the formula undefined next to the point) gives
        // that sample no say in the step.
        for (size_t k = 0; k < J.size(); ++k)
            if (!std::isfinite(J.data()[k])) J.data()[k] = 0.0;
        double gnorm = 0.0;
        bool moves = false;
        size_t effective = 0;
        for (size_t j = 0; j < n; ++j) {
            double length = 0.0, along = 0.0;
            for (size_t k = 0; k < m; ++k) length += J(k, j) * J(k, j), along += J(k, j) * f[k];
            length = std::sqrt(length);
            if (length > 0.0) {
                moves = true;
                ++effective;
                gnorm = std::max(gnorm, std::fabs(along) / (length * fnorm));
            }
            if (!scaled)
                diag[j] = 1.0;
            else if (iteration == 0)
                diag[j] = length > 0.0 ? length : 1.0;
            else
                diag[j] = std::max(diag[j], length);
        }
        // A step after which some parameter has no effect at all has taken the formula where
        // it saturates or overflows; with none left there is nothing to go on with.
        if (!moves || (effective < lastEffective && canRetreat)) {
            const unsigned back = retreat();
            if (back == kAgain || !moves) return back;
        }
        lastEffective = effective;
        if (iteration == 0) {
            xnorm = scaledLength();
            delta = kFactor * (xnorm > 0.0 ? xnorm : fnorm);
        }
        ++iteration;
        // The residuals are orthogonal to every column: a stationary point.
        if (gnorm <= kEps) return OBJECTIVE_CONVERGED;
        if (!subproblem.factor(J, diag, f)) return NO_IMPROVEMENT;
        // What the undamped step would gain and how far it would go: a fit is converged
        // only where these are small, never because a shrunken radius allows little.
        gain = subproblem.gaussNewtonGain(fnorm);
        return undampedStepIsSmall() ? VARIABLES_CONVERGED : NOT_SOLVED;
    }

    // x is a dead end the last step ran into, often for a tiny gain: back to where it came
    // from, with a radius that keeps the next step short of it. NO_IMPROVEMENT where there
    // is no step to take back.
    unsigned retreat() {
        if (!canRetreat) return NO_IMPROVEMENT;
        std::swap(x, trial);
        f.swap(ft);
        fnorm = std::sqrt(sumOfSquares(f));
        xnorm = scaledLength();
        delta = 0.1 * std::min(delta, lastStep);
        par *= 10.0;
        canRetreat = false;
        return kAgain;
    }

    // Trials from x, each with the radius the last one left, until one is accepted:
    // NOT_SOLVED then, else why the solve ends.
    unsigned improve() {
        bool first = iteration == 1;
        while (true) {
            if (owner.isRunning() == 0.0) return USER_TERMINATION;
            par = subproblem.dampingFor(delta, par);
            subproblem.step(par, q);
            const double pnorm = lengthOf(q);
            if (first) delta = std::min(delta, pnorm);
            first = false;
            for (size_t j = 0; j < n; ++j) p[j] = q[j] / diag[j];
            // A step lost in the rounding of every parameter: they cannot move any more.
            trial->applyStep(*x, p);
            bool moved = false;
            for (size_t j = 0; j < n && !moved; ++j) moved = !(trial->getParameter(j) == x->getParameter(j));
            if (!moved) return STEP_TOO_SMALL;
            trial->getResiduals(ft);
            ft.resize(m, kNaN);
            ++evaluations;
            const bool accepted = judge(pnorm);
            const unsigned reason = converged();
            if (reason != NOT_SOLVED) return reason;
            if (evaluations >= c.maxEvaluations) return MAX_EVALUATIONS;
            if (accepted) return NOT_SOLVED;
        }
    }

    // The trial against what the linear model predicted: the radius and the damping follow,
    // and a trial that gained at least a little of it becomes x. True when it did.
    bool judge(double pnorm) {
        const double fnorm1 = std::sqrt(sumOfSquares(ft));
        actred = 0.1 * fnorm1 < fnorm ? 1.0 - (fnorm1 / fnorm) * (fnorm1 / fnorm) : -1.0;
        double jp = 0.0;
        for (size_t k = 0; k < m; ++k) {
            double v = 0.0;
            for (size_t j = 0; j < n; ++j) v += J(k, j) * p[j];
            jp += v * v;
        }
        const double temp1 = std::sqrt(jp) / fnorm, temp2 = std::sqrt(par) * pnorm / fnorm;
        prered = temp1 * temp1 + 2.0 * temp2 * temp2;
        const double dirder = -(temp1 * temp1 + temp2 * temp2);
        ratio = prered != 0.0 ? actred / prered : 0.0;
        if (ratio <= 0.25) {
            double shrink = actred >= 0.0 ? 0.5 : 0.5 * dirder / (dirder + 0.5 * actred);
            if (0.1 * fnorm1 >= fnorm || shrink < 0.1 || !std::isfinite(shrink)) shrink = 0.1;
            delta = shrink * std::min(delta, pnorm / 0.1);
            par /= shrink;
        } else if (par == 0.0 || ratio >= 0.75) {
            delta = pnorm / 0.5;
            par *= 0.5;
        }
        if (ratio < 1e-4) return false;
        canRetreat = true;
        lastStep = pnorm;
        std::swap(x, trial);
        f.swap(ft);
        fnorm = fnorm1;
        xnorm = scaledLength();
        return true;
    }

    // Every parameter would change by less than the variables' tolerance of its value with
    // the undamped step: one tolerance for the whole scaled vector would let a parameter
    // whose scaled value is large hide the steps that the others still have to make.
    bool undampedStepIsSmall() {
        subproblem.step(0.0, q);
        for (size_t j = 0; j < n; ++j)
            if (!(std::fabs(q[j] / diag[j]) <= c.variableTolerance * std::fabs(x->getParameter(j)))) return false;
        return true;
    }

    double scaledLength() const {
        double sum = 0.0;
        for (size_t j = 0; j < n; ++j) {
            const double v = diag[j] * x->getParameter(j);
            sum += v * v;
        }
        return std::sqrt(sum);
    }

    // The ends after a trial: the decrease made and the most the linear model predicts,
    // damped or not, below the objective's tolerance (or at the rounding of the numbers,
    // where no tolerance can be met any better), or the largest residual small against the
    // start's; a radius shrunk to the rounding of the parameters ends it unconverged.
    unsigned converged() const {
        const double ftol = std::max(c.objectiveTolerance, kEps);
        if (std::fabs(actred) <= ftol && std::max(prered, gain) <= ftol && 0.5 * ratio <= 1.0)
            return OBJECTIVE_CONVERGED;
        if (delta <= kEps * xnorm) return STEP_TOO_SMALL;
        if (c.residualTolerance > 0.0) {
            double largest = 0.0;
            for (double r : f) largest = std::max(largest, std::fabs(r));
            if (largest < c.residualTolerance * residualScale) return OBJECTIVE_CONVERGED;
        }
        return NOT_SOLVED;
    }

    void reportCounts() {
        owner.iterations_ = iterationsBefore + iteration;
        owner.evaluations_ = evaluationsBefore + evaluations;
        owner.progress(owner.iterations_, owner.evaluations_);
    }

    IPoint* finish(unsigned reason) {
        owner.termination_ = reason;
        reportCounts();
        return x.release();
    }

    LstSquare& owner;
    const Settings& c;
    IJacobian& jacobian;
    const bool scaled;
    const size_t iterationsBefore, evaluationsBefore;
    const size_t n, m;
    std::unique_ptr<IPoint> x;      // the best point so far
    std::unique_ptr<IPoint> trial;  // the point a step leads to
    std::vector<double> f, ft;      // the residuals at x and at the trial
    std::vector<double> diag;       // the parameters' scales
    std::vector<double> p, q;       // the step, and the step in scaled parameters
    mtr::Full<double> J;            // the Jacobian at x
    ScaledSubproblem subproblem;
    double fnorm = 0.0, xnorm = 0.0;                 // ||f||, ||diag x||
    double delta = 0.0, par = 0.0;                   // the radius and the damping that meets it
    double residualScale = 0.0;                      // the residual tolerance is taken of this
    double gain = 0.0;                               // what the undamped step predicts, relative
    double actred = 0.0, prered = 0.0, ratio = 0.0;  // of the last trial
    // Whether trial and ft hold the point before the last accepted step, and its length.
    bool canRetreat = false;
    size_t lastEffective = 0;  // parameters with an effect at the last linearisation
    double lastStep = 0.0;
    size_t iteration = 0, evaluations = 1;
};

IPoint* LstSquare::solve(const IPoint& start, IJacobian& jacobian) {
    if (settings.method == Method::TrustRegion) {
        // Two runs from the start, the lower sum of squares kept. Scaled by the Jacobian's
        // columns, the radius suits parameters of very different sizes; as they are, it
        // keeps the first steps within a multiple of the start, which from a start of the
        // wrong scale often avoids a region where the formula saturates. Over starts spread
        // across orders of magnitude each reaches minima the other misses.
        std::unique_ptr<IPoint> first(TrustRegionRun(*this, start, jacobian, true, 0, 0).solve());
        const unsigned firstReason = termination_;
        const double firstObjective = startObjective_;
        if (firstReason == USER_TERMINATION || firstReason == NOT_SOLVED) return first.release();
        std::unique_ptr<IPoint> second(
            TrustRegionRun(*this, start, jacobian, false, iterations_, evaluations_).solve());
        startObjective_ = firstObjective;
        if (termination_ == USER_TERMINATION) return second.release();
        if (!(second->getSumOfSquares() < first->getSumOfSquares())) {
            termination_ = firstReason;
            return first.release();
        }
        return second.release();
    }

    std::unique_ptr<IPoint> origin(start.clone());
    auto scales = std::make_shared<Scales>(scalesAt(*origin, jacobian));
    const ScaledPoint scaledStart(std::move(origin), scales);
    ScaledJacobian scaledJacobian(jacobian, scales);
    std::unique_ptr<IPoint> end(Run(*this, scaledStart, scaledJacobian).solve());
    startObjective_ *= scales->residual * scales->residual;
    return static_cast<ScaledPoint&>(*end).release();
}

}  // namespace leastsquare
