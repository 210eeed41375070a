#pragma once

// A plan as text: the CSV a simulation campaign runs from, and its quality as JSON.

#include <string>

#include <designlib/designspace.h>
#include <designlib/plans.h>

namespace designlib {

// A header of the inputs' names, then one row per run, each value in the fewest digits that
// read back as the same number.
std::string planCsv(const DesignSpace& space, const Plan& plan);

// The plan's quality and how it was made; `augmented` when it adds to an existing plan.
std::string planMetricsJson(const DesignSpace& space, const Plan& plan, const PlanRequest& request, bool augmented);

// A number in the fewest digits that read back as the same number.
std::string shortestNumber(double value);

// The method's name as the settings give it.
const char* planMethodName(PlanMethod method);

}  // namespace designlib
