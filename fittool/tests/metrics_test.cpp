#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "metrics.h"

namespace {

using fittool::computeMetrics;
using fittool::foldAssignment;
using fittool::Metrics;

TEST(Metrics, SmallCaseByHand) {
    // Residuals -0.5, 0, 1, -1; mean of actual 2.5, so SSres = 2.25 and SStot = 5.
    const Metrics m = computeMetrics({1, 2, 3, 4}, {1.5, 2, 2, 5});
    EXPECT_EQ(m.count, 4u);
    EXPECT_DOUBLE_EQ(m.rmse, 0.75);
    EXPECT_DOUBLE_EQ(m.mae, 0.625);
    EXPECT_DOUBLE_EQ(m.maxAbs, 1.0);
    EXPECT_DOUBLE_EQ(m.r2, 0.55);
}

TEST(Metrics, LargeOffsetDoesNotDisturbR2) {
    // The same case shifted by 1e8: a one-pass variance would cancel away all of SStot.
    const double o = 1e8;
    const Metrics m = computeMetrics({o + 1, o + 2, o + 3, o + 4}, {o + 1.5, o + 2, o + 2, o + 5});
    EXPECT_DOUBLE_EQ(m.rmse, 0.75);
    EXPECT_DOUBLE_EQ(m.r2, 0.55);
}

TEST(Metrics, SmallErrorsAreNotLostBesideALargeOne) {
    // One error of 1e8 then 1e5 errors of 1: a plain running sum of the squares stays at 1e16.
    const size_t ones = 100000;
    std::vector<double> actual(ones + 1, 0.0), predicted(ones + 1, 1.0);
    actual[0] = 1e8;
    predicted[0] = 0;
    const Metrics m = computeMetrics(actual, predicted);
    EXPECT_DOUBLE_EQ(m.rmse, std::sqrt((1e16 + 1e5) / (ones + 1)));
    EXPECT_DOUBLE_EQ(m.mae, (1e8 + 1e5) / (ones + 1));
    EXPECT_DOUBLE_EQ(m.maxAbs, 1e8);
}

TEST(Metrics, PerfectPrediction) {
    const std::vector<double> values{-3, 0.5, 7, 1e-3};
    const Metrics m = computeMetrics(values, values);
    EXPECT_EQ(m.rmse, 0.0);
    EXPECT_EQ(m.mae, 0.0);
    EXPECT_EQ(m.maxAbs, 0.0);
    EXPECT_EQ(m.r2, 1.0);
}

TEST(Metrics, R2IsNaNWithoutVariationOrPoints) {
    const Metrics constant = computeMetrics({2, 2, 2}, {2, 3, 1});
    EXPECT_EQ(constant.count, 3u);
    EXPECT_DOUBLE_EQ(constant.rmse, std::sqrt(2.0 / 3));
    EXPECT_DOUBLE_EQ(constant.maxAbs, 1.0);
    EXPECT_TRUE(std::isnan(constant.r2));

    const Metrics single = computeMetrics({5}, {4});
    EXPECT_DOUBLE_EQ(single.rmse, 1.0);
    EXPECT_TRUE(std::isnan(single.r2));

    const Metrics none = computeMetrics({}, {});
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(none.rmse, 0.0);
    EXPECT_TRUE(std::isnan(none.r2));
}

TEST(Metrics, NonFinitePredictionShowsInEveryMeasure) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN comes after a larger error, where a max that ignores NaN would keep 10.
    const Metrics m = computeMetrics({1, 2, 3}, {11, nan, 3});
    EXPECT_TRUE(std::isnan(m.rmse));
    EXPECT_TRUE(std::isnan(m.mae));
    EXPECT_TRUE(std::isnan(m.maxAbs));
    EXPECT_TRUE(std::isnan(m.r2));
}

TEST(Metrics, LengthMismatchThrows) { EXPECT_THROW(computeMetrics({1, 2}, {1}), std::invalid_argument); }

TEST(FoldAssignment, FoldsAreBalancedAndComplete) {
    struct Case {
        size_t n, k;
    } cases[] = {{2, 2}, {7, 2}, {10, 3}, {100, 7}, {11, 10}, {5, 4}, {1000, 10}};
    for (const Case& c : cases) {
        for (uint64_t seed : {0ull, 1ull, 12345ull, ~0ull}) {
            const std::vector<size_t> fold = foldAssignment(c.n, c.k, seed);
            ASSERT_EQ(fold.size(), c.n);
            std::vector<size_t> sizes(c.k, 0);
            for (size_t f : fold) {
                ASSERT_LT(f, c.k) << c.n << " points, " << c.k << " folds";
                ++sizes[f];
            }
            // Sizes are n/k or n/k + 1, so no fold is empty.
            for (size_t s : sizes) {
                EXPECT_GE(s, c.n / c.k) << c.n << " points, " << c.k << " folds, seed " << seed;
                EXPECT_LE(s, c.n / c.k + 1) << c.n << " points, " << c.k << " folds, seed " << seed;
            }
        }
    }
}

TEST(FoldAssignment, SeedDecidesTheShuffle) {
    const std::vector<size_t> a = foldAssignment(100, 5, 42);
    EXPECT_EQ(foldAssignment(100, 5, 42), a);
    EXPECT_NE(foldAssignment(100, 5, 43), a);
    // Not simply point i in fold i % k.
    std::vector<size_t> unshuffled(100);
    for (size_t i = 0; i < unshuffled.size(); ++i) {
        unshuffled[i] = i % 5;
    }
    EXPECT_NE(a, unshuffled);
}

TEST(FoldAssignment, PinnedForASeed) {
    // mt19937_64 and a hand-written Fisher–Yates are the same everywhere, so are these folds
    // (checked against a separate implementation of the engine); a change here means earlier
    // cross-validation results can no longer be reproduced.
    EXPECT_EQ(foldAssignment(10, 3, 2024), (std::vector<size_t>{0, 0, 1, 1, 0, 1, 2, 0, 2, 2}));
}

TEST(FoldAssignment, KEqualToNIsLeaveOneOut) {
    for (uint64_t seed : {0ull, 99ull}) {
        EXPECT_EQ(foldAssignment(5, 5, seed), (std::vector<size_t>{0, 1, 2, 3, 4}));
    }
}

TEST(FoldAssignment, FoldCountOutOfRangeThrows) {
    struct Case {
        size_t n, k;
    } cases[] = {{10, 0}, {10, 1}, {10, 11}, {1, 1}, {0, 0}, {0, 2}};
    for (const Case& c : cases) {
        EXPECT_THROW(foldAssignment(c.n, c.k, 1), std::invalid_argument) << c.n << ", " << c.k;
    }
}

}  // namespace
