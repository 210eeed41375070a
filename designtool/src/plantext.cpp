#include "plantext.h"

#include <cstdio>

#include <designlib/planoutput.h>

namespace designtool {

std::string planSummary(const designlib::DesignSpace& space, const designlib::Plan& plan,
                        const designlib::PlanRequest& request, bool augmented) {
    char line[160];
    std::string text;
    std::snprintf(line, sizeof line, "%s: %zu runs in %zu varying inputs, seed %llu\n",
                  augmented ? "augmented plan" : designlib::planMethodName(request.method), plan.count,
                  space.varying().size(), static_cast<unsigned long long>(request.seed));
    text += line;
    // The measures are taken in the unit cube of the varying inputs (of old and new runs
    // together when a plan was augmented).
    std::snprintf(line, sizeof line, "  smallest distance            %.4g\n", plan.metrics.minDistance);
    text += line;
    std::snprintf(line, sizeof line, "  phiP (p = 50)                %.4g\n", plan.metrics.phiP);
    text += line;
    std::snprintf(line, sizeof line, "  centred L2 discrepancy^2     %.4g\n", plan.metrics.discrepancy);
    text += line;
    return text;
}

}  // namespace designtool
