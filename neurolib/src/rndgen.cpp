/*
 * Builds a double in [0, 1) from two 32-bit draws of the Mersenne Twister engine, and scales it
 * onto an integer range.
 */
#include "rndgen.h"

#include <algorithm>

uint64_t RndGen::nextInRange(uint64_t high, uint64_t low) {
    const double u = std::max(nextDouble(), 0.0);
    return low + static_cast<uint64_t>(static_cast<double>(high - low) * u);
}

double RndGen::nextDouble() {
    const uint32_t a = nextUInt32() >> 5;
    const uint32_t b = nextUInt32() >> 6;
    return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}
