// Feeds arbitrary text to the reader of inputs (name:lo:hi, name:lo:hi:int, name=value) and
// plans a few points in whatever space it accepts. What this checks:
//  - the reader accepts the text or throws DesignError, nothing else;
//  - an accepted space has distinct names and, for every varying input, finite bounds with
//    lo < hi (whole numbers for an integer input);
//  - a small plan of each method either is refused with DesignError or lies in the bounds,
//    integer inputs on whole numbers and fixed inputs at their values, and reads back
//    through toUnit.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <designlib/designerror.h>
#include <designlib/designspace.h>
#include <designlib/plans.h>

namespace {

constexpr size_t kMaxInput = 4096;

void checkPlan(const designlib::DesignSpace& space, designlib::PlanMethod method) {
    designlib::PlanRequest request;
    request.method = method;
    request.points = 5;
    request.levels = 2;
    request.rounds = 2;
    designlib::Plan plan;
    try {
        plan = designlib::makePlan(space, request);
    } catch (const designlib::DesignError&) {
        return;
    }
    const size_t nIn = space.size();
    std::vector<double> unit(space.varying().size());
    for (size_t r = 0; r < plan.count; ++r) {
        const double* row = &plan.values[r * nIn];
        for (size_t i = 0; i < nIn; ++i) {
            const designlib::InputRange& in = space.inputs()[i];
            if (!(row[i] >= in.lo && row[i] <= in.hi)) __builtin_trap();
            if (in.integer && row[i] != std::floor(row[i])) __builtin_trap();
        }
        if (!space.toUnit(row, unit.data())) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    designlib::DesignSpace space;
    try {
        space = designlib::parseDesignSpace(text);
    } catch (const designlib::DesignError&) {
        return 0;
    }
    std::set<std::string> names;
    for (const designlib::InputRange& in : space.inputs()) {
        if (in.name.empty() || !names.insert(in.name).second) __builtin_trap();
        if (!std::isfinite(in.lo) || !std::isfinite(in.hi)) __builtin_trap();
        if (!in.fixed && !(in.lo < in.hi)) __builtin_trap();
        if (in.integer && (in.lo != std::floor(in.lo) || in.hi != std::floor(in.hi))) __builtin_trap();
    }
    if (space.size() > 16) return 0;
    for (designlib::PlanMethod method :
         {designlib::PlanMethod::Lhs, designlib::PlanMethod::Sobol, designlib::PlanMethod::Halton,
          designlib::PlanMethod::Factorial, designlib::PlanMethod::Random})
        checkPlan(space, method);
    return 0;
}
