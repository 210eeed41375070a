#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>

#include <lanemath/lanemath.h>

namespace {

// The vector exponential computes the C library's exp in one of the library's two ways:
// on this machine one of them must give the library's bits for every argument of every
// range the kernels use (where the library works some other way, the kernels call it).
TEST(LaneMath, ExponentialGivesTheLibrarysBits) {
    struct Range {
        double lo, hi;
    } ranges[] = {{-1100, -746}, {-512, -1}, {-1, 1}, {1, 511}, {-1e-15, 1e-15}};
    std::mt19937_64 random(11);
    size_t fusedWrong = 0, unfusedWrong = 0;
    for (const Range& range : ranges)
        for (int i = 0; i < 200000; ++i) {
            const double x = std::uniform_real_distribution<double>(range.lo, range.hi)(random);
            const double library = std::exp(x);
            if (lanemath::expOutside(x)) continue;
            fusedWrong += std::bit_cast<uint64_t>(lanemath::exp<true>(x)) != std::bit_cast<uint64_t>(library);
            unfusedWrong += std::bit_cast<uint64_t>(lanemath::exp<false>(x)) != std::bit_cast<uint64_t>(library);
        }
    EXPECT_TRUE(fusedWrong == 0 || unfusedWrong == 0) << fusedWrong << " fused, " << unfusedWrong << " unfused";

    for (double x : {-746.0, -1024.0, -HUGE_VAL, -0.5, 0x1p-54, 511.9}) {
        EXPECT_EQ(lanemath::exp<true>(x), std::exp(x)) << x;
        EXPECT_FALSE(lanemath::expOutside(x)) << x;
    }
    // Left to the library: the band where results turn subnormal, x = 0, huge and NaN.
    for (double x : {-745.5, -600.0, -0.0, 0.0, 1e-300, 512.0, HUGE_VAL, std::nan("")})
        EXPECT_TRUE(lanemath::expOutside(x)) << x;
}

TEST(LaneMath, CubeIsWithinOneUlpOfThePowerFunction) {
    std::mt19937_64 random(5);
    for (int i = 0; i < 1000000; ++i) {
        const double r = std::uniform_real_distribution<double>(0, 4)(random);
        const int64_t ulps = std::bit_cast<int64_t>(lanemath::cube(r)) - std::bit_cast<int64_t>(std::pow(r, 3.0));
        ASSERT_LE(std::llabs(ulps), 1) << r;
    }
    EXPECT_EQ(lanemath::cube(0.0), 0.0);
    EXPECT_EQ(lanemath::cube(2.0), 8.0);
}

// The logarithm is within one unit in the last place of the true value (measured against
// the long double logarithm) and so within one unit of the library's on positive normal
// numbers; the rest is left to the library.
TEST(LaneMath, LogarithmIsWithinOneUlp) {
    std::mt19937_64 random(7);
    struct Range {
        double lo, hi;
    } ranges[] = {{1.0, 1.0 + 1e-6}, {1.0 - 1e-6, 1.0}, {0.7, 1.5}, {1.0, 1e3}, {1.35, 1.45}};
    for (const Range& range : ranges)
        for (int i = 0; i < 300000; ++i) {
            const double x = std::uniform_real_distribution<double>(range.lo, range.hi)(random);
            const double y = lanemath::log(x);
            const long double truth = std::log(static_cast<long double>(x));
            ASSERT_LT(std::fabs(static_cast<long double>(y) - truth),
                      static_cast<long double>(std::nextafter(std::fabs(y), HUGE_VAL) - std::fabs(y)))
                << x;
            const int64_t ulps = std::bit_cast<int64_t>(y) - std::bit_cast<int64_t>(std::log(x));
            ASSERT_LE(std::llabs(ulps), 1) << x;
        }
    // Whole binades, by exponent, from the smallest normal number to the largest.
    for (int e = -1022; e <= 1023; ++e)
        for (double m : {1.0, 1.25, 1.4142135623730951, 1.9999999999999998}) {
            const double x = std::ldexp(m, e);
            const int64_t ulps = std::bit_cast<int64_t>(lanemath::log(x)) - std::bit_cast<int64_t>(std::log(x));
            ASSERT_LE(std::llabs(ulps), 1) << x;
            ASSERT_FALSE(lanemath::logOutside(x)) << x;
        }
    EXPECT_EQ(lanemath::log(1.0), 0.0);
    for (double x : {0.0, -0.0, -1.0, 1e-310, HUGE_VAL, -HUGE_VAL, std::nan("")})
        EXPECT_TRUE(lanemath::logOutside(x)) << x;
}

}  // namespace
