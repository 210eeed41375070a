#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <modellib/folds.h>

namespace fittool {

// How well a model's predictions match the samples' outputs.
struct Metrics {
    size_t count = 0;
    double rmse = 0, mae = 0, maxAbs = 0;  // of actual − predicted
    // 1 − SSres/SStot; called Q² when the predictions are cross-validated. NaN when SStot is 0
    // (or there are no points): a constant output leaves nothing to explain.
    double r2 = 0;
};

// Throws std::invalid_argument when the two lengths differ. A non-finite value makes every
// measure it enters non-finite, so a broken prediction cannot hide behind a good average.
Metrics computeMetrics(const std::vector<double>& actual, const std::vector<double>& predicted);

// The folds of cross-validation, shared with the automatic choice of a method.
using modellib::foldAssignment;

}  // namespace fittool
