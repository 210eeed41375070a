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

}  // namespace

Result minimize(const Objective& f, std::vector<double> start, const std::vector<double>& lower,
                const std::vector<double>& upper, const Settings& settings) {
    const size_t n = start.size();
    Result result;
    for (size_t i = 0; i < n; ++i) start[i] = std::clamp(start[i], lower[i], upper[i]);
    std::vector<double> x = std::move(start), g(n), trial(n), trialGradient(n), d(n), q(n);
    std::vector<char> free(n);
    std::deque<Correction> memory;
    double fx = 0.0;
    result.evaluations = 1;
    if (!f(x.data(), fx, g.data())) {
        result.x = x;
        return result;
    }
    const auto finish = [&](Outcome outcome) {
        result.x = x;
        result.value = fx;
        result.outcome = outcome;
        return result;
    };

    for (;;) {
        // A component counts as at its bound only when the gradient pushes it outwards.
        double projected = 0.0;
        for (size_t i = 0; i < n; ++i) {
            projected = std::max(projected, std::fabs(std::clamp(x[i] - g[i], lower[i], upper[i]) - x[i]));
            free[i] = !((x[i] <= lower[i] && g[i] > 0.0) || (x[i] >= upper[i] && g[i] < 0.0));
        }
        if (projected <= settings.gradientTolerance) return finish(Outcome::Converged);
        if (result.evaluations >= settings.maxEvaluations) return finish(Outcome::EvaluationLimit);
        if (settings.keepGoing && !settings.keepGoing()) return finish(Outcome::Stopped);

        // The two-loop recursion on the free components.
        for (size_t i = 0; i < n; ++i) q[i] = free[i] ? g[i] : 0.0;
        std::vector<double> alpha(memory.size());
        for (size_t k = memory.size(); k-- > 0;) {
            alpha[k] = memory[k].rho * dot(memory[k].s, q, free);
            for (size_t i = 0; i < n; ++i)
                if (free[i]) q[i] -= alpha[k] * memory[k].y[i];
        }
        double scale = 0.0;
        if (!memory.empty()) {
            const Correction& last = memory.back();
            const double yy = dot(last.y, last.y, free);
            if (yy > 0.0) scale = dot(last.s, last.y, free) / yy;
        }
        if (!(scale > 0.0)) {
            double largest = 0.0;
            for (size_t i = 0; i < n; ++i)
                if (free[i]) largest = std::max(largest, std::fabs(g[i]));
            // Without curvature pairs (at the start, or where f curves down) a step that
            // moves the steepest component by one unit; the line search shortens it.
            scale = largest > 0.0 ? 1.0 / largest : 1.0;
        }
        for (size_t i = 0; i < n; ++i) q[i] *= scale;
        for (size_t k = 0; k < memory.size(); ++k) {
            const double beta = memory[k].rho * dot(memory[k].y, q, free);
            for (size_t i = 0; i < n; ++i)
                if (free[i]) q[i] += memory[k].s[i] * (alpha[k] - beta);
        }
        double slope = 0.0;
        for (size_t i = 0; i < n; ++i) {
            d[i] = free[i] ? -q[i] : 0.0;
            slope += d[i] * g[i];
        }
        if (!(slope < 0.0)) {
            // Curvature pairs that no longer describe f: start again along the gradient.
            if (!memory.empty()) {
                memory.clear();
                continue;
            }
            return finish(Outcome::Stalled);
        }

        // Backtracking along the projected path; undefined points shrink the step harder.
        double step = 1.0, fTrial = 0.0;
        bool accepted = false;
        for (int tries = 0; tries < 8 && result.evaluations < settings.maxEvaluations; ++tries) {
            bool moved = false;
            double decrease = 0.0;
            for (size_t i = 0; i < n; ++i) {
                trial[i] = std::clamp(x[i] + step * d[i], lower[i], upper[i]);
                moved = moved || trial[i] != x[i];
                decrease += g[i] * (trial[i] - x[i]);
            }
            if (!moved) break;
            ++result.evaluations;
            // The value first; the gradient only where the step is taken.
            const bool defined = f(trial.data(), fTrial, nullptr);
            if (defined && fTrial <= fx + 1e-4 * decrease && f(trial.data(), fTrial, trialGradient.data())) {
                accepted = true;
                break;
            }
            // A change no larger than what counts is the noise of f, not a slope to follow.
            if (defined && std::fabs(fTrial - fx) <= settings.absoluteTolerance) return finish(Outcome::Converged);
            if (!defined) {
                step *= 0.1;
                continue;
            }
            // The minimum of the parabola through f(x), the slope there and f(trial), kept
            // between a tenth and a half of the step.
            const double curvature = fTrial - fx - decrease;
            const double shrink = curvature > 0.0 ? -0.5 * decrease / curvature : 0.5;
            step *= std::clamp(shrink, 0.1, 0.5);
        }
        if (!accepted) {
            if (!memory.empty()) {
                memory.clear();
                continue;
            }
            return finish(result.evaluations >= settings.maxEvaluations ? Outcome::EvaluationLimit : Outcome::Stalled);
        }

        Correction c;
        c.s.resize(n);
        c.y.resize(n);
        double sy = 0.0, ss = 0.0, yy = 0.0;
        for (size_t i = 0; i < n; ++i) {
            c.s[i] = trial[i] - x[i];
            c.y[i] = trialGradient[i] - g[i];
            sy += c.s[i] * c.y[i];
            ss += c.s[i] * c.s[i];
            yy += c.y[i] * c.y[i];
        }
        if (sy > 1e-12 * std::sqrt(ss * yy)) {
            c.rho = 1.0 / sy;
            memory.push_back(std::move(c));
            if (memory.size() > settings.memory) memory.pop_front();
        }
        const double decrease = fx - fTrial;
        double moved = 0.0;
        for (size_t i = 0; i < n; ++i) moved = std::max(moved, std::fabs(trial[i] - x[i]));
        x.swap(trial);
        g.swap(trialGradient);
        fx = fTrial;
        if (decrease <=
                std::max(settings.relativeTolerance * std::max(1.0, std::fabs(fx)), settings.absoluteTolerance) ||
            moved <= settings.stepTolerance)
            return finish(Outcome::Converged);
    }
}

}  // namespace boundedmin
