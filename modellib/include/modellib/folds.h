#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace modellib {

// The fold of every point for k-fold cross-validation, fold[i] in 0..k-1. The points are
// shuffled with std::mt19937_64 seeded with `seed` and point i of the shuffled order goes to
// fold i % k, so the fold sizes differ by at most one and a seed gives the same folds with every
// standard library. k == n is leave-one-out: point i is fold i, nothing shuffled.
// Throws std::invalid_argument unless 2 <= k <= n.
std::vector<size_t> foldAssignment(size_t n, size_t k, uint64_t seed);

}  // namespace modellib
