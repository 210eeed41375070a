#include "boundedminimizer.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace boundedmin {

namespace {

struct Correction {
    std::vector<double> s, y;  // step and change of gradient
    double rho = 0.0;          // 1 / s.y
};

double dot(const std::vector<double>& a, const std::vector<double>& b, const std::vector<char>& free) {
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        if (free[i]) sum += a[i] * b[i];
    return sum;
}

// What one line search along the direction ended with.
enum class LineSearch {
    Accepted,  // a step with enough decrease, its value and gradient in trial
    Flat,      // f changed by no more than the absolute tolerance: converged
    Failed,    // no acceptable step within the tries or the evaluations left
};

// One run of the method: the iterate, its gradient, the correction pairs and the workspace of
// the direction and the line search.
class Minimizer {
public:
    Minimizer(const Objective& f, std::vector<double> start, const std::vector<double>& lower,
              const std::vector<double>& upper, const Settings& settings)
        : f_(f),
          lower_(lower),
          upper_(upper),
          settings_(settings),
          n_(start.size()),
          x_(std::move(start)),
          g_(n_),
          trial_(n_),
          trialGradient_(n_),
          d_(n_),
          q_(n_),
          free_(n_) {
        for (size_t i = 0; i < n_; ++i) x_[i] = std::clamp(x_[i], lower_[i], upper_[i]);
    }

    Result run() {
        result_.evaluations = 1;
        if (!f_(x_.data(), fx_, g_.data())) {
            result_.x = x_;
            return result_;
        }
        for (;;) {
            if (projectedGradient() <= settings_.gradientTolerance) return finish(Outcome::Converged);
            if (result_.evaluations >= settings_.maxEvaluations) return finish(Outcome::EvaluationLimit);
            if (settings_.keepGoing && !settings_.keepGoing()) return finish(Outcome::Stopped);
            if (!(searchDirection() < 0.0)) {
                // Curvature pairs that no longer describe f: start again along the gradient.
                if (forgetCurvature()) continue;
                return finish(Outcome::Stalled);
            }
            const LineSearch step = searchLine();
            if (step == LineSearch::Flat) return finish(Outcome::Converged);
            if (step == LineSearch::Failed) {
                if (forgetCurvature()) continue;
                return finish(result_.evaluations >= settings_.maxEvaluations ? Outcome::EvaluationLimit
                                                                              : Outcome::Stalled);
            }
            if (takeStep()) return finish(Outcome::Converged);
        }
    }

private:
    Result finish(Outcome outcome) {
        result_.x = x_;
        result_.value = fx_;
        result_.outcome = outcome;
        return result_;
    }

    // The largest component of the projected gradient step; marks the components that are
    // free, those not at a bound the gradient pushes them outwards from.
    double projectedGradient() {
        double projected = 0.0;
        for (size_t i = 0; i < n_; ++i) {
            projected = std::max(projected, std::fabs(std::clamp(x_[i] - g_[i], lower_[i], upper_[i]) - x_[i]));
            free_[i] = !((x_[i] <= lower_[i] && g_[i] > 0.0) || (x_[i] >= upper_[i] && g_[i] < 0.0));
        }
        return projected;
    }

    // Without curvature pairs (at the start, or where f curves down) a step that moves the
    // steepest component by one unit; the line search shortens it.
    double initialScale() const {
        double scale = 0.0;
        if (!memory_.empty()) {
            const Correction& last = memory_.back();
            const double yy = dot(last.y, last.y, free_);
            if (yy > 0.0) scale = dot(last.s, last.y, free_) / yy;
        }
        if (scale > 0.0) return scale;
        double largest = 0.0;
        for (size_t i = 0; i < n_; ++i)
            if (free_[i]) largest = std::max(largest, std::fabs(g_[i]));
        return largest > 0.0 ? 1.0 / largest : 1.0;
    }

    // The two-loop recursion on the free components into d; returns the slope d.g.
    double searchDirection() {
        for (size_t i = 0; i < n_; ++i) q_[i] = free_[i] ? g_[i] : 0.0;
        std::vector<double> alpha(memory_.size());
        for (size_t k = memory_.size(); k-- > 0;) {
            alpha[k] = memory_[k].rho * dot(memory_[k].s, q_, free_);
            for (size_t i = 0; i < n_; ++i)
                if (free_[i]) q_[i] -= alpha[k] * memory_[k].y[i];
        }
        const double scale = initialScale();
        for (size_t i = 0; i < n_; ++i) q_[i] *= scale;
        for (size_t k = 0; k < memory_.size(); ++k) {
            const double beta = memory_[k].rho * dot(memory_[k].y, q_, free_);
            for (size_t i = 0; i < n_; ++i)
                if (free_[i]) q_[i] += memory_[k].s[i] * (alpha[k] - beta);
        }
        double slope = 0.0;
        for (size_t i = 0; i < n_; ++i) {
            d_[i] = free_[i] ? -q_[i] : 0.0;
            slope += d_[i] * g_[i];
        }
        return slope;
    }

    // True when there were pairs to forget.
    bool forgetCurvature() {
        if (memory_.empty()) return false;
        memory_.clear();
        return true;
    }

    // Backtracking along the projected path; undefined points shrink the step harder.
    LineSearch searchLine() {
        double step = 1.0;
        for (int tries = 0; tries < 8 && result_.evaluations < settings_.maxEvaluations; ++tries) {
            bool moved = false;
            double decrease = 0.0;
            for (size_t i = 0; i < n_; ++i) {
                trial_[i] = std::clamp(x_[i] + step * d_[i], lower_[i], upper_[i]);
                moved = moved || trial_[i] != x_[i];
                decrease += g_[i] * (trial_[i] - x_[i]);
            }
            if (!moved) break;
            ++result_.evaluations;
            // The value first; the gradient only where the step is taken.
            const bool defined = f_(trial_.data(), fTrial_, nullptr);
            if (defined && fTrial_ <= fx_ + 1e-4 * decrease && f_(trial_.data(), fTrial_, trialGradient_.data()))
                return LineSearch::Accepted;
            // A change no larger than what counts is the noise of f, not a slope to follow.
            if (defined && std::fabs(fTrial_ - fx_) <= settings_.absoluteTolerance) return LineSearch::Flat;
            if (!defined) {
                step *= 0.1;
                continue;
            }
            // The minimum of the parabola through f(x), the slope there and f(trial), kept
            // between a tenth and a half of the step.
            const double curvature = fTrial_ - fx_ - decrease;
            const double shrink = curvature > 0.0 ? -0.5 * decrease / curvature : 0.5;
            step *= std::clamp(shrink, 0.1, 0.5);
        }
        return LineSearch::Failed;
    }

    // Keeps the pair of the accepted step when it shows positive curvature.
    void rememberCurvature() {
        Correction c;
        c.s.resize(n_);
        c.y.resize(n_);
        double sy = 0.0, ss = 0.0, yy = 0.0;
        for (size_t i = 0; i < n_; ++i) {
            c.s[i] = trial_[i] - x_[i];
            c.y[i] = trialGradient_[i] - g_[i];
            sy += c.s[i] * c.y[i];
            ss += c.s[i] * c.s[i];
            yy += c.y[i] * c.y[i];
        }
        if (sy > 1e-12 * std::sqrt(ss * yy)) {
            c.rho = 1.0 / sy;
            memory_.push_back(std::move(c));
            if (memory_.size() > settings_.memory) memory_.pop_front();
        }
    }

    // Moves to the accepted trial; true when the move was too small to go on.
    bool takeStep() {
        rememberCurvature();
        const double decrease = fx_ - fTrial_;
        double moved = 0.0;
        for (size_t i = 0; i < n_; ++i) moved = std::max(moved, std::fabs(trial_[i] - x_[i]));
        x_.swap(trial_);
        g_.swap(trialGradient_);
        fx_ = fTrial_;
        return decrease <=
                   std::max(settings_.relativeTolerance * std::max(1.0, std::fabs(fx_)), settings_.absoluteTolerance) ||
               moved <= settings_.stepTolerance;
    }

    const Objective& f_;
    const std::vector<double>& lower_;
    const std::vector<double>& upper_;
    const Settings& settings_;
    const size_t n_;
    std::vector<double> x_, g_, trial_, trialGradient_, d_, q_;
    std::vector<char> free_;
    std::deque<Correction> memory_;
    double fx_ = 0.0, fTrial_ = 0.0;
    Result result_;
};

}  // namespace

Result minimize(const Objective& f, std::vector<double> start, const std::vector<double>& lower,
                const std::vector<double>& upper, const Settings& settings) {
    return Minimizer(f, std::move(start), lower, upper, settings).run();
}

}  // namespace boundedmin
