#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../src/neighbourtree.h"
#include "surface_support.h"

namespace {

using namespace surfacetest;

// Points of a Halton sequence in [0,1]^2 (bases 2 and 3), from index `first`.
std::vector<double> halton(size_t count, size_t first = 1) {
    auto radical = [](size_t i, size_t base) {
        double value = 0.0, scale = 1.0;
        for (; i > 0; i /= base) value += static_cast<double>(i % base) * (scale /= static_cast<double>(base));
        return value;
    };
    std::vector<double> points;
    for (size_t i = first; i < first + count; ++i) {
        points.push_back(radical(i, 2));
        points.push_back(radical(i, 3));
    }
    return points;
}

double smooth(double a, double b) { return std::sin(4 * a) * std::exp(b) + 0.5 * std::cos(3 * b) + a * b; }
// Rough enough that the fitted correlations fall off quickly and keep the matrices well
// conditioned, so that two ways of computing one predictor agree closely.
double rough(double a, double b) { return std::sin(17 * a) * std::cos(13 * b); }

TableSamples smoothSamples(size_t count, size_t repeat = 1, double (*f)(double, double) = smooth) {
    const std::vector<double> points = halton(count);
    std::vector<std::vector<double>> rows;
    for (size_t i = 0; i < count; ++i)
        for (size_t r = 0; r < repeat; ++r)
            rows.push_back({points[2 * i], points[2 * i + 1], f(points[2 * i], points[2 * i + 1])});
    return TableSamples(2, 1, rows);
}

SurfacePtr localKriging(int neighbours, int subset, std::vector<IProperty*> extra = {},
                        kvRss::IMessanger* messenger = nullptr) {
    extra.push_back(newStringProperty("optimizer", "likelihood"));
    extra.push_back(newInt32Property("neighbours", neighbours));
    extra.push_back(newInt32Property("subset", subset));
    auto def = definition(2, extra);
    return create("LocalKriging", def.get(), messenger);
}

TEST(NeighbourTree, FindsTheNearestPointsToWithinItsFactor) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    struct Case {
        const char* what;
        size_t points, k;
        bool duplicated;
    } cases[] = {{"one point", 1, 3, false},
                 {"fewer points than asked", 5, 8, false},
                 {"a leaf's worth", 12, 4, false},
                 {"many points", 3000, 25, false},
                 {"every point four times", 400, 10, true}};
    for (const Case& c : cases) {
        std::vector<double> points;
        for (size_t i = 0; i < c.points; ++i) {
            const double p[3] = {uniform(random), uniform(random), 10 * uniform(random)};
            for (size_t copy = 0; copy < (c.duplicated ? 4u : 1u); ++copy) points.insert(points.end(), p, p + 3);
        }
        const size_t count = points.size() / 3;
        NeighbourTree tree;
        tree.build(points.data(), count, 3);
        std::vector<NeighbourTree::Neighbour> found;
        for (int query = 0; query < 50; ++query) {
            const double q[3] = {uniform(random), uniform(random), 10 * uniform(random)};
            const size_t skip = query % 2 ? static_cast<size_t>(query) % count : NeighbourTree::kNone;
            tree.nearest(q, c.k, skip, found);
            std::vector<double> all;
            for (size_t p = 0; p < count; ++p) {
                if (p == skip) continue;
                double d2 = 0.0;
                for (int j = 0; j < 3; ++j) d2 += (q[j] - tree.point(p)[j]) * (q[j] - tree.point(p)[j]);
                all.push_back(d2);
            }
            std::sort(all.begin(), all.end());
            ASSERT_EQ(found.size(), std::min(c.k, all.size())) << c.what;
            for (size_t i = 0; i < found.size(); ++i) {
                EXPECT_NE(found[i].position, skip) << c.what;
                if (i > 0) {
                    EXPECT_LE(found[i - 1].distance2, found[i].distance2) << c.what;
                }
                // The i-th found is no farther than 1.5 times the true i-th nearest.
                EXPECT_LE(found[i].distance2, 2.25 * all[i] + 1e-15) << c.what << " neighbour " << i;
            }
        }
        // Positions map back to the original points.
        for (size_t p = 0; p < count; ++p) EXPECT_EQ(tree.point(p)[2], points[tree.originalIndex(p) * 3 + 2]) << c.what;
    }
}

// The exact part on a subset and the local part on what it leaves over pass through every
// sample; leaving each out costs what a new point costs. (Uniform random points, for which a
// sample left out is as far from the others as a new point is.)
TEST(LocalKriging, InterpolatesItsSamplesAndLeavesThemOutFairly) {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<std::vector<double>> rows;
    for (int i = 0; i < 1200; ++i) {
        const double a = uniform(random), b = uniform(random);
        rows.push_back({a, b, rough(a, b)});
    }
    TableSamples samples(2, 1, rows);
    RecordingBuilder builder;
    SurfacePtr local = localKriging(20, 150);
    ASSERT_EQ(local->build(&builder, &samples), kvRss::BUILT) << builder.text;
    std::vector<double> leftOut(rows.size());
    auto* leaveOneOut = dynamic_cast<kvRss::IWithLeaveOneOut*>(local.get());
    ASSERT_TRUE(leaveOneOut && leaveOneOut->predictLeftOut(leftOut.data()));
    // Outside the subset, leaving a sample out is exact for this predictor (the samples of the
    // subset get the exact part's closed form, which its local part cannot mend).
    CommandPtr status(local->getStatus());
    const IProperty* subset = property(status->findCommand("PARAMETERS_DATA", 0, false), "subset");
    ASSERT_TRUE(subset && subset->getSize() == 150);
    std::vector<bool> inSubset(rows.size(), false);
    for (size_t s = 0; s < subset->getSize(); ++s)
        inSubset[static_cast<size_t>(cmd::valuesOf<int32_t>(subset)[s])] = true;
    double leftOutSquares = 0.0, heldOutSquares = 0.0;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NEAR(valueAt(*local, {rows[i][0], rows[i][1]}), rows[i][2], 1e-5) << i;
        EXPECT_TRUE(std::isfinite(leftOut[i])) << i;
        if (!inSubset[i]) leftOutSquares += (leftOut[i] - rows[i][2]) * (leftOut[i] - rows[i][2]);
        const double a = uniform(random), b = uniform(random), error = valueAt(*local, {a, b}) - rough(a, b);
        heldOutSquares += error * error;
    }
    const double ratio = std::sqrt(leftOutSquares / (rows.size() - 150) / (heldOutSquares / rows.size()));
    // Root mean squares of a thousand heavy-tailed errors: equal to within a factor of three.
    EXPECT_GT(ratio, 1.0 / 3);
    EXPECT_LT(ratio, 3.0);
}

// A smooth function from a few thousand samples: accurate between them, and the 95 % interval
// of the calibrated error holds about 95 % of held-out points.
TEST(LocalKriging, PredictsAccuratelyWithCalibratedErrors) {
    TableSamples samples = smoothSamples(4000);
    RecordingBuilder builder;
    SurfacePtr local = localKriging(30, 300);
    ASSERT_EQ(local->build(&builder, &samples), kvRss::BUILT) << builder.text;
    const std::vector<double> test = halton(2000, 100000);
    double squared = 0.0, spread = 0.0, mean = 0.0;
    size_t inside = 0;
    for (size_t i = 0; i < 2000; ++i) mean += smooth(test[2 * i], test[2 * i + 1]) / 2000;
    for (size_t i = 0; i < 2000; ++i) {
        const std::vector<double> x = {test[2 * i], test[2 * i + 1]};
        const double truth = smooth(x[0], x[1]), error = valueAt(*local, x) - truth;
        squared += error * error;
        spread += (truth - mean) * (truth - mean);
        inside += std::fabs(error) <= 1.96 * std::sqrt(errorAt(*local, x)) ? 1 : 0;
    }
    EXPECT_GT(1.0 - squared / spread, 0.999999);
    EXPECT_GT(inside, 1800u);  // 90 %
    EXPECT_LT(inside, 1980u);  // 99 %
    // The status keeps what leave-one-out found: points, RMSE, Q2 and coverage.
    CommandPtr status(local->getStatus());
    const std::vector<double> loo = doubles(status->findCommand("PARAMETERS_DATA", 0, false), "leaveoneout");
    ASSERT_EQ(loo.size(), 4u);
    EXPECT_EQ(loo[0], 3700.0);  // the samples outside the subset
    EXPECT_GT(loo[2], 0.999999);
    EXPECT_NEAR(loo[3], 0.95, 0.002);
}

TEST(LocalKriging, DuplicatedAndNearlyDuplicatedSamplesBuildAndPredict) {
    // Every point four times: each counts once, with a warning that says so.
    TableSamples copies = smoothSamples(500, 4);
    // Every point with a twin a hair away: the nugget (or, where it is too small, more on the
    // diagonal of a neighbourhood, with a warning) keeps the factors sound.
    const TableSamples singles = smoothSamples(500);
    std::vector<std::vector<double>> rows;
    for (const std::vector<double>& row : singles.rows()) {
        rows.push_back(row);
        rows.push_back({row[0] + 1e-13, row[1], smooth(row[0] + 1e-13, row[1])});
    }
    TableSamples twins(2, 1, rows);
    struct Case {
        const char* what;
        TableSamples* samples;
        const char* warning;
    } cases[] = {{"copies", &copies, "1500 samples repeat the inputs of another"}, {"twins", &twins, nullptr}};
    const std::vector<double> test = halton(100, 5000);
    for (const Case& c : cases) {
        RecordingBuilder builder;
        SurfacePtr local = localKriging(20, 200);
        ASSERT_NE(local->build(&builder, c.samples), kvRss::BUILD_FAILED) << c.what << ": " << builder.text;
        if (c.warning) {
            EXPECT_NE(builder.text.find(c.warning), std::string::npos) << c.what << ": " << builder.text;
        }
        for (size_t i = 0; i < 100; ++i) {
            const std::vector<double> x = {test[2 * i], test[2 * i + 1]};
            EXPECT_NEAR(valueAt(*local, x), smooth(x[0], x[1]), 1e-3) << c.what << " " << i;
            EXPECT_GE(errorAt(*local, x), 0.0) << c.what;
        }
    }
}

TEST(LocalKriging, RestoresExactlyAndRefusesDamagedStatus) {
    TableSamples samples = smoothSamples(300);
    RecordingBuilder builder;
    SurfacePtr local = localKriging(15, 100);
    ASSERT_EQ(local->build(&builder, &samples), kvRss::BUILT) << builder.text;
    auto good = [&] { return CommandPtr(local->getStatus()); };
    auto fresh = [] { return localKriging(15, 100); };
    SurfacePtr restored = fresh();
    CommandPtr status = good();
    ASSERT_TRUE(restored->setStatus(status.get()));
    const std::vector<double> test = halton(40, 777);
    for (size_t i = 0; i < 40; ++i) {
        const std::vector<double> x = {test[2 * i], test[2 * i + 1]};
        EXPECT_EQ(valueAt(*restored, x), valueAt(*local, x));
        EXPECT_EQ(errorAt(*restored, x), errorAt(*local, x));
    }
    const double nan = std::nan("");
    const int32_t unordered[] = {5, 3}, outside[] = {1, 300};
    expectDamagedStatusesRefused(
        {replacing("a variance that is no number", "PARAMETERS_DATA", "sigma2", newDoubleProperty("sigma2", nan)),
         replacing("no variance", "PARAMETERS_DATA", "sigma2", nullptr),
         replacing("a negative floor", "PARAMETERS_DATA", "floor", newDoubleProperty("floor", -1.0)),
         replacing("no neighbours", "PARAMETERS_DATA", "neighbours", newInt32Property("neighbours", 0)),
         replacing("more points than the samples", "PARAMETERS_DATA", "points", newInt32Property("points", 301)),
         replacing("a subset out of order", "PARAMETERS_DATA", "subset", newInt32SetProperty("subset", 2, unordered)),
         replacing("a subset beyond the samples", "PARAMETERS_DATA", "subset",
                   newInt32SetProperty("subset", 2, outside)),
         {"no exact model",
          [](ICommand* status) {
              ICommand* holder = status->findCommand("EXACT_MODEL", 0, false);
              status->removeCommand(holder);
              delete holder;
          }}},
        good, fresh);
}

// Found by fuzzing: a neighbour count far above the samples' asked the search for that much
// room, and a leave-one-out count beyond any size_t was converted as it stood.
TEST(LocalKriging, OutlandishCountsInAStatusAreHarmless) {
    TableSamples samples = smoothSamples(100);
    RecordingBuilder builder;
    SurfacePtr local = localKriging(10, 40);
    ASSERT_EQ(local->build(&builder, &samples), kvRss::BUILT) << builder.text;
    CommandPtr status(local->getStatus());
    const double loo[] = {3.7e20, 1.0, 0.5, 0.95};
    replace(status.get(), "PARAMETERS_DATA", "neighbours", newInt32Property("neighbours", 2147483647));
    replace(status.get(), "PARAMETERS_DATA", "leaveoneout", newDoubleSetProperty("leaveoneout", 4, loo));
    SurfacePtr restored = localKriging(10, 40);
    ASSERT_TRUE(restored->setStatus(status.get()));
    EXPECT_TRUE(std::isfinite(valueAt(*restored, {0.3, 0.6})));  // from every sample
}

TEST(LocalKrigingFactory, RefusesSettingsItCannotFollow) {
    RecordingBuilder messages;
    EXPECT_EQ(localKriging(0, 100, {}, &messages), nullptr);
    ASSERT_FALSE(messages.messages.empty());
    EXPECT_NE(messages.messages.back().find("neighbours must be a whole number of at least 1"), std::string::npos);
    auto def = definition(2, {newStringProperty("corrFnc", "WAVY")});
    EXPECT_EQ(create("LocalKriging", def.get(), &messages), nullptr);
    EXPECT_NE(messages.messages.back().find("unknown correlation function"), std::string::npos);
}

}  // namespace
