#pragma once

#include <string>

#include <designlib/designspace.h>
#include <designlib/plans.h>

namespace designtool {

// The plan as CSV: a header of the inputs' names, then one row per run, each value in the
// fewest digits that read back as the same number.
std::string planCsv(const designlib::DesignSpace& space, const designlib::Plan& plan);

// The plan's quality and how it was made, as JSON.
std::string planMetricsJson(const designlib::DesignSpace& space, const designlib::Plan& plan,
                            const designlib::PlanRequest& request, bool augmented);

// The lines designtool prints about a plan.
std::string planSummary(const designlib::DesignSpace& space, const designlib::Plan& plan,
                        const designlib::PlanRequest& request, bool augmented);

}  // namespace designtool
