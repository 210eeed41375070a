#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// The fold of every point for k-fold cross-validation, fold[i] in 0..k-1. The points are
// shuffled with std::mt19937_64 seeded with `seed` and point i of the shuffled order goes to
// fold i % k, so the fold sizes differ by at most one and a seed gives the same folds with every
// standard library. k == n is leave-one-out: point i is fold i, nothing shuffled.
// Throws std::invalid_argument unless 2 <= k <= n.
std::vector<size_t> foldAssignment(size_t n, size_t k, uint64_t seed);

}  // namespace fittool
