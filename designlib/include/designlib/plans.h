#pragma once

// Sampling plans: where to run the simulations. A plan is made in the unit cube over the
// varying inputs and then mapped into the design space; the same request and seed give the
// same plan on every platform.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <designlib/designspace.h>
#include <designlib/lhsoptimizer.h>
#include <designlib/planmetrics.h>

namespace designlib {

enum class PlanMethod {
    Lhs,        // a Latin hypercube improved by exchanges (the criterion of the request)
    Sobol,      // scrambled Sobol' points
    Halton,     // Halton points with every digit linearly scrambled
    Factorial,  // every combination of `levels` values per input
    Random,     // independent uniform points
};

struct PlanRequest {
    PlanMethod method = PlanMethod::Lhs;
    size_t points = 0;  // not used by Factorial
    size_t levels = 3;  // Factorial only
    uint64_t seed = 1;
    PlanCriterion criterion = PlanCriterion::PhiP;
    size_t rounds = 0;  // of the exchange search; 0 chooses by size
};

struct Plan {
    size_t count = 0;
    std::vector<double> unit;    // count rows over the varying inputs, in [0, 1]
    std::vector<double> values;  // count rows over every input
    PlanMetrics metrics;         // of the unit rows
};

// The most points a plan holds (a factorial's product included).
constexpr size_t kMostPlanPoints = 10'000'000;

// Throws DesignError for 0 points, more than kMostPlanPoints, more points than the grid of
// an all-integer space holds, levels below 2, or more dimensions than the method covers.
Plan makePlan(const DesignSpace& space, const PlanRequest& request);

// `points` new points that fill the space around the existing ones (rows of every input, as
// a plan's values): in each varying input, the cells of a Latin hypercube over old and new
// points that the old ones leave free, arranged by exchanges for the largest smallest
// distance to every point. The plan holds the new points only; its metrics are those of old
// and new together. Throws DesignError for an existing point outside the space.
Plan augmentPlan(const DesignSpace& space, const std::vector<double>& existing, size_t points,
                 const PlanRequest& request);

// The method and criterion names of the key=value front ends ("lhs", "sobol", "halton",
// "factorial", "random"; "phip", "discrepancy"). Throw DesignError for any other.
PlanMethod parsePlanMethod(std::string_view name);
PlanCriterion parsePlanCriterion(std::string_view name);

}  // namespace designlib
