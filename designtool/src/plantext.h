#pragma once

#include <string>

#include <designlib/designspace.h>
#include <designlib/plans.h>

namespace designtool {

// The lines designtool prints about a plan.
std::string planSummary(const designlib::DesignSpace& space, const designlib::Plan& plan,
                        const designlib::PlanRequest& request, bool augmented);

}  // namespace designtool
