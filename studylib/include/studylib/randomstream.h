#pragma once

// Random numbers a study or a plan draws itself (Morris trajectories, bootstrap resamples,
// predictive draws, the plans' permutations). The standard library's distributions are not
// used: their output differs between implementations, and a seed must give the same numbers
// on every platform.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace studylib {

// SplitMix64 (Steele, Lea and Flood 2014).
class RandomStream {
public:
    explicit RandomStream(uint64_t seed) : state_(seed) {}

    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // In (0, 1), 53 random bits.
    double open() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1p-53; }
    // In [0, n) for n >= 1.
    size_t below(size_t n) {
        const auto k = static_cast<size_t>(static_cast<double>(next() >> 11) * 0x1p-53 * static_cast<double>(n));
        return std::min(k, n - 1);
    }

private:
    uint64_t state_;
};

}  // namespace studylib
