#include <modellib/folds.h>

#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>

namespace modellib {

namespace {

// Uniform in [0, bound] without the bias of a modulo; std::uniform_int_distribution is not
// used because each standard library draws from the engine differently.
uint64_t uniformUpTo(std::mt19937_64& engine, uint64_t bound) {
    if (bound == std::numeric_limits<uint64_t>::max()) {
        return engine();
    }
    const uint64_t range = bound + 1;
    // The largest multiple of range that fits, so every residue is equally likely.
    constexpr uint64_t top = std::numeric_limits<uint64_t>::max();
    const uint64_t limit = top - top % range;
    uint64_t draw;
    do {
        draw = engine();
    } while (draw >= limit);
    return draw % range;
}

}  // namespace

std::vector<size_t> foldAssignment(size_t n, size_t k, uint64_t seed) {
    if (k < 2 || k > n) {
        throw std::invalid_argument("foldAssignment: " + std::to_string(k) + " folds for " + std::to_string(n) +
                                    " points; need 2 to the number of points");
    }
    std::vector<size_t> fold(n);
    if (k == n) {
        std::iota(fold.begin(), fold.end(), size_t{0});
        return fold;
    }
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::mt19937_64 engine(seed);
    for (size_t i = n - 1; i > 0; --i) {
        const size_t j = static_cast<size_t>(uniformUpTo(engine, i));
        std::swap(order[i], order[j]);
    }
    for (size_t i = 0; i < n; ++i) {
        fold[order[i]] = i % k;
    }
    return fold;
}

}  // namespace modellib
