#pragma once

#include <cstddef>
#include <functional>
#include <vector>

// Minimisation of a smooth function with its gradient inside a box: a limited-memory
// quasi-Newton method whose steps are projected back onto the box. Points where the function
// is not defined (it reports false) are treated as walls: the line search backs off from them.
namespace boundedmin {

// f at x, and its gradient when g is not null; false where f is not defined or not finite.
// The gradient is asked for at the point whose value was asked for last, so an objective may
// keep what the value needed.
using Objective = std::function<bool(const double* x, double& f, double* g)>;

struct Settings {
    size_t maxEvaluations = 200;
    size_t memory = 8;                // correction pairs kept
    double gradientTolerance = 1e-6;  // on the projected gradient, largest component
    double relativeTolerance = 1e-9;  // on the decrease of one iteration, relative to |f|
    double absoluteTolerance = 0.0;   // on the decrease of one iteration
    double stepTolerance = 1e-7;      // on the largest component of one iteration's step
    // Asked before every iteration when set: false ends the search with the best point so far.
    std::function<bool()> keepGoing;
};

enum class Outcome {
    Converged,        // a tolerance was met
    EvaluationLimit,  // stopped at the evaluation limit with the best point so far
    Stalled,          // no step along any direction decreased f
    UndefinedStart,   // f is not defined at the start point
    Stopped,          // keepGoing said no; the best point so far
};

struct Result {
    std::vector<double> x;  // the best point found
    double value = 0.0;     // f there
    size_t evaluations = 0;
    Outcome outcome = Outcome::UndefinedStart;
};

// The start is moved into the box first. lower[i] <= upper[i] for every i.
Result minimize(const Objective& f, std::vector<double> start, const std::vector<double>& lower,
                const std::vector<double>& upper, const Settings& settings);

}  // namespace boundedmin
