#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <modellib/models.h>
#include <studylib/propagation.h>
#include <studylib/study.h>
#include <studylib/studyerror.h>

#include <testsupport/studymodels.h>
#include "study_driver.h"

namespace {

using namespace studylib;

PropagationResult propagate(int handle, const std::vector<Distribution>& laws, const PropagationSettings& settings,
                            unsigned threads = 0) {
    const std::unique_ptr<Study> study = makePropagationStudy(handle, laws, settings);
    return studytest::runChunks<PropagationResult>(*study, threads);
}

// Counts the 95 % intervals that miss their true value. An estimate that the stratification
// of the points makes all but exact (the mean of a sum of uniforms) has replicates that agree
// to rounding, so its interval shrinks to a point: the slack lets such a one count as covering.
struct Coverage {
    int intervals = 0;
    std::vector<std::string> missed;

    void check(const Estimate& e, double truth, const std::string& what) {
        const double slack = 1e-5 * std::max(1.0, std::fabs(truth));
        ++intervals;
        if (!(e.low <= truth + slack && e.high >= truth - slack)) missed.push_back(what);
    }
};

// Linear models whose output law is known: its quantiles and exceedance probabilities are
// exact, so the quantiles read off the binned counts show any bin too coarse for the sample.
TEST(Propagation, LinearModelsGiveTheirKnownMomentsQuantilesAndExceedances) {
    struct Case {
        const char* what;
        std::vector<Distribution> laws;
        double mean, sd;
        double (*quantile)(double p);
        double (*exceeds)(double t);
    };
    // f = 4 + a + b: normal(1, 0.6) plus normal(0, 0.8) is normal(5, 1); uniform(0, 5)
    // plus uniform(0, 5) has the triangular law on (0, 10).
    const Case cases[] = {
        {"normal",
         {{Law::Normal, {1.0, 0.6}}, {Law::Normal, {0.0, 0.8}}},
         5.0,
         1.0,
         [](double p) { return 5.0 + normalQuantile(p); },
         [](double t) { return 1.0 - normalCdf(t - 5.0); }},
        {"uniform",
         {{Law::Uniform, {0.0, 5.0}}, {Law::Uniform, {0.0, 5.0}}},
         9.0,
         std::sqrt(50.0 / 12.0),
         [](double p) { return 4.0 + (p < 0.5 ? std::sqrt(50.0 * p) : 10.0 - std::sqrt(50.0 * (1.0 - p))); },
         [](double t) {
             const double x = t - 4.0;
             return x < 5.0 ? 1.0 - x * x / 50.0 : (10.0 - x) * (10.0 - x) / 50.0;
         }},
    };
    const int h = studytest::loadFormula({"a", "b"}, "prm(0) + kv('a') + kv('b')", {4.0});
    for (const Case& c : cases) {
        PropagationSettings settings;
        settings.thresholds = {c.mean, c.mean + c.sd, c.mean - 2.0 * c.sd};
        const PropagationResult r = propagate(h, c.laws, settings);
        ASSERT_EQ(r.outputs.size(), 1u);
        EXPECT_EQ(r.evaluations, settings.samples) << c.what;
        EXPECT_EQ(r.failedEvaluations, 0u) << c.what;
        const OutputDistribution& f = r.outputs[0];
        ASSERT_FALSE(f.constant) << c.what;
        EXPECT_NEAR(f.mean.value, c.mean, 1e-3) << c.what;
        EXPECT_NEAR(f.standardDeviation.value, c.sd, 2e-3) << c.what;
        EXPECT_NEAR(f.skewness.value, 0.0, 1e-2) << c.what;
        Coverage coverage;
        coverage.check(f.mean, c.mean, "mean");
        coverage.check(f.standardDeviation, c.sd, "sd");
        ASSERT_EQ(f.quantiles.size(), settings.probabilities.size());
        for (const QuantileEstimate& q : f.quantiles) {
            const double truth = c.quantile(q.probability);
            const std::string what = std::string(c.what) + " quantile " + std::to_string(q.probability);
            EXPECT_NEAR(q.value.value, truth, 5e-3 * c.sd) << what;
            coverage.check(q.value, truth, what);
            EXPECT_LT(q.value.high - q.value.low, 0.05 * c.sd) << what;
        }
        for (const Exceedance& e : f.exceedances) {
            const double truth = c.exceeds(e.threshold);
            const std::string what = std::string(c.what) + " P(f > " + std::to_string(e.threshold) + ")";
            EXPECT_NEAR(e.probability.value, truth, 2e-3) << what;
            coverage.check(e.probability, truth, what);
        }
        // About one of these ten intervals misses on average; four would show intervals too narrow.
        EXPECT_LE(coverage.missed.size(), 3u) << c.what << ": " << testing::PrintToString(coverage.missed);
        EXPECT_LE(f.minimum, f.quantiles.front().value.value);
        EXPECT_GE(f.maximum, f.quantiles.back().value.value);
    }
}

TEST(Propagation, QuantilesOfAStronglySkewedOutputKeepTheirPrecision) {
    // exp(3 z): the median is 1 while the largest values reach 1e5, so cells of equal width
    // over the range would put the whole bulk in one.
    const int h = studytest::loadFormula({"z"}, "exp(prm(0)*kv('z'))", {3.0});
    PropagationSettings settings;
    settings.probabilities = {0.01, 0.1, 0.5, 0.9, 0.99};
    settings.thresholds = {1.0, 20.0};
    const OutputDistribution f = propagate(h, {{Law::Normal, {0.0, 1.0}}}, settings).outputs[0];
    for (const QuantileEstimate& q : f.quantiles) {
        const double truth = std::exp(3.0 * normalQuantile(q.probability));
        EXPECT_NEAR(q.value.value, truth, 0.01 * truth) << q.probability;
    }
    EXPECT_NEAR(f.exceedances[0].probability.value, 0.5, 1e-3);
    EXPECT_NEAR(f.exceedances[1].probability.value, 1.0 - normalCdf(std::log(20.0) / 3.0), 1e-3);
    EXPECT_NEAR(f.cdfValues[128], 1.0, 0.01) << "the CDF's middle point is the median";
}

TEST(Propagation, HistogramAndCdfDescribeTheValues) {
    // f = 10 x over uniform(0, 1): every histogram bin holds an equal share.
    const int h = studytest::loadFormula({"x"}, "prm(0)*kv('x')", {10.0});
    PropagationSettings settings;
    settings.samples = 1 << 14;
    settings.histogramBins = 20;
    const OutputDistribution f = propagate(h, {{Law::Uniform, {0.0, 1.0}}}, settings).outputs[0];
    ASSERT_EQ(f.edges.size(), 21u);
    ASSERT_EQ(f.counts.size(), 20u);
    EXPECT_EQ(f.edges.front(), f.minimum);
    EXPECT_EQ(f.edges.back(), f.maximum);
    double total = 0.0;
    for (double n : f.counts) {
        total += n;
        EXPECT_NEAR(n, settings.samples / 20.0, 0.01 * settings.samples / 20.0);
    }
    EXPECT_DOUBLE_EQ(total, static_cast<double>(settings.samples));
    ASSERT_EQ(f.cdfValues.size(), f.cdfProbabilities.size());
    ASSERT_GT(f.cdfValues.size(), 100u);
    EXPECT_EQ(f.cdfProbabilities.front(), 0.0);
    EXPECT_EQ(f.cdfProbabilities.back(), 1.0);
    EXPECT_EQ(f.cdfValues.front(), f.minimum);
    EXPECT_EQ(f.cdfValues.back(), f.maximum);
    for (size_t i = 1; i < f.cdfValues.size(); ++i) {
        EXPECT_LE(f.cdfValues[i - 1], f.cdfValues[i]) << i;
        EXPECT_NEAR(f.cdfValues[i], 10.0 * f.cdfProbabilities[i], 1e-2) << i;
    }
}

TEST(Propagation, ProbabilitiesNeverOrAlwaysReachedStillGetAnInterval) {
    const int h = studytest::loadFormula({"x"}, "prm(0)*kv('x')", {1.0});
    PropagationSettings settings;
    settings.samples = 1 << 12;
    settings.thresholds = {2.0, -1.0};
    const OutputDistribution f = propagate(h, {{Law::Uniform, {0.0, 1.0}}}, settings).outputs[0];
    const Estimate never = f.exceedances[0].probability, always = f.exceedances[1].probability;
    EXPECT_EQ(never.value, 0.0);
    EXPECT_EQ(never.low, 0.0);
    // Clopper-Pearson for no event in 4096 values: 1 - 0.025^(1/4096), about 9e-4.
    EXPECT_NEAR(never.high, 1.0 - std::pow(0.025, 1.0 / 4096.0), 1e-12);
    EXPECT_EQ(always.value, 1.0);
    EXPECT_NEAR(always.low, std::pow(0.025, 1.0 / 4096.0), 1e-12);
    EXPECT_EQ(always.high, 1.0);
}

TEST(Propagation, ConstantAndPartlyFailingOutputs) {
    PropagationSettings settings;
    settings.samples = 1 << 12;
    const int flat = studytest::loadFormula({"x"}, "prm(0) + 0*kv('x')", {2.5});
    const OutputDistribution c = propagate(flat, {{Law::Normal, {0.0, 1.0}}}, settings).outputs[0];
    EXPECT_TRUE(c.constant);
    EXPECT_EQ(c.mean.value, 2.5);
    EXPECT_EQ(c.standardDeviation.value, 0.0);
    for (const QuantileEstimate& q : c.quantiles) EXPECT_EQ(q.value.value, 2.5);

    // log(x) cannot be computed for the half of uniform(-1, 1) below 0 (a whole net of each
    // replicate's points falls there); the other half is log of uniform(0, 1): mean -1, sd 1,
    // median -log 2.
    const int log = studytest::loadFormula({"x"}, "prm(0) + log(kv('x'))", {0.0});
    const PropagationResult r = propagate(log, {{Law::Uniform, {-1.0, 1.0}}}, settings);
    const OutputDistribution& f = r.outputs[0];
    EXPECT_EQ(r.failedEvaluations, settings.samples / 2);
    EXPECT_EQ(f.excluded, settings.samples / 2);
    EXPECT_TRUE(std::isfinite(f.minimum));
    EXPECT_NEAR(f.mean.value, -1.0, 0.01);
    EXPECT_NEAR(f.standardDeviation.value, 1.0, 0.02);
    EXPECT_NEAR(f.quantiles[2].value.value, -std::log(2.0), 0.01);
    double total = 0.0;
    for (double n : f.counts) total += n;
    EXPECT_DOUBLE_EQ(total, settings.samples / 2.0);
}

TEST(Propagation, PredictiveDrawsAddTheKrigingErrorToTheSpread) {
    // Each value is prediction + sqrt(mse) z with z independent of the point, so the variance
    // grows by the mean predicted error and the mean stays.
    const int h = studytest::loadFixture("kriging2.txt");
    const std::vector<Distribution> laws{{Law::Uniform, {0.0, 1.0}}, {Law::Uniform, {0.0, 2.0}}};
    PropagationSettings settings;
    settings.samples = 1 << 15;
    const OutputDistribution plain = propagate(h, laws, settings).outputs[0];
    settings.predictive = true;
    const PropagationResult r = propagate(h, laws, settings);
    const OutputDistribution& drawn = r.outputs[0];
    EXPECT_TRUE(r.predictive);
    EXPECT_EQ(r.failedEvaluations, 0u);

    // The mean predicted error over the inputs' laws, on a midpoint grid.
    constexpr size_t kSide = 64;
    std::vector<double> grid;
    for (size_t i = 0; i < kSide; ++i)
        for (size_t j = 0; j < kSide; ++j) grid.insert(grid.end(), {(i + 0.5) / kSide, 2.0 * (j + 0.5) / kSide});
    std::vector<double> errors(kSide * kSide);
    ASSERT_EQ(modellib::predictErrorMany(h, grid.data(), errors.size(), errors.data(), nullptr), 0);
    double meanError = 0.0;
    for (double e : errors) meanError += e / static_cast<double>(errors.size());
    const double plainVariance = plain.standardDeviation.value * plain.standardDeviation.value;
    ASSERT_GT(meanError, 0.1 * plainVariance) << "the fixture's error must show in the spread";
    EXPECT_NEAR(drawn.standardDeviation.value * drawn.standardDeviation.value, plainVariance + meanError,
                0.05 * meanError);
    EXPECT_NEAR(drawn.mean.value, plain.mean.value, 4.0 * std::sqrt(meanError / settings.samples));

    const PropagationResult again = propagate(h, laws, settings, 1);
    EXPECT_EQ(again.outputs[0].mean.value, drawn.mean.value) << "the draws depend on the seed and point alone";
    EXPECT_EQ(again.outputs[0].quantiles[0].value.value, drawn.quantiles[0].value.value);
}

TEST(Propagation, ResultsDoNotDependOnHowTheChunksRan) {
    const int h = studytest::loadIshigami();
    const std::vector<Distribution> laws(3, Distribution{Law::Uniform, {-3.0, 3.0}});
    PropagationSettings settings;
    settings.samples = 100000;
    settings.replicates = 5;
    settings.thresholds = {1.0};
    const std::unique_ptr<Study> study = makePropagationStudy(h, laws, settings);
    ASSERT_GT(study->chunkCount(), settings.replicates) << "the test needs several chunks per replicate";
    for (size_t c = 0; c < study->chunkCount(); ++c) study->addChunk(c, study->computeChunk(c));
    const auto inOrder = std::get<PropagationResult>(study->result()).outputs[0];
    const auto pooled = propagate(h, laws, settings, 2).outputs[0];
    EXPECT_EQ(inOrder.mean.value, pooled.mean.value);
    EXPECT_EQ(inOrder.mean.low, pooled.mean.low);
    EXPECT_EQ(inOrder.skewness.high, pooled.skewness.high);
    EXPECT_EQ(inOrder.exceedances[0].probability.low, pooled.exceedances[0].probability.low);
    for (size_t q = 0; q < inOrder.quantiles.size(); ++q) {
        EXPECT_EQ(inOrder.quantiles[q].value.value, pooled.quantiles[q].value.value) << q;
        EXPECT_EQ(inOrder.quantiles[q].value.low, pooled.quantiles[q].value.low) << q;
    }
    EXPECT_EQ(inOrder.counts, pooled.counts);
}

TEST(Propagation, ABillionSamplesTakeBoundedMemory) {
    const int h = studytest::loadFormula({"x"}, "prm(0)*kv('x')", {1.0});
    PropagationSettings settings;
    settings.samples = 1000000000;
    const std::unique_ptr<Study> study = makePropagationStudy(h, {{Law::Normal, {0.0, 1.0}}}, settings);
    EXPECT_GE(study->evaluationCount(), settings.samples);
    // A chunk's partial holds its nonzero cells, never more values than it has points.
    const size_t last = study->chunkCount() - 1;
    const size_t points = study->evaluationCount() / study->chunkCount() + 1;
    EXPECT_LT(study->computeChunk(last).size(), 2 * points + 16);
    EXPECT_LT(study->computeChunk(0).size(), 2 * points + 16);
}

TEST(Propagation, BadSettingsAndMisusedChunksAreRejected) {
    const int h = studytest::loadFormula({"x"}, "prm(0)*kv('x')", {1.0});
    const std::vector<Distribution> laws{{Law::Uniform, {0.0, 1.0}}};
    struct Case {
        const char* what;
        void (*change)(PropagationSettings&);
    };
    const Case cases[] = {
        {"no samples", [](PropagationSettings& s) { s.samples = 0; }},
        {"one replicate", [](PropagationSettings& s) { s.replicates = 1; }},
        {"fewer samples than replicates", [](PropagationSettings& s) { s.samples = 10; }},
        {"level 0",
         [](PropagationSettings& s) {
             s.probabilities = {0.5, 0.0};
         }},
        {"level 1", [](PropagationSettings& s) { s.probabilities = {1.0}; }},
        {"level above 1", [](PropagationSettings& s) { s.probabilities = {1.5}; }},
        {"level NaN", [](PropagationSettings& s) { s.probabilities = {std::numeric_limits<double>::quiet_NaN()}; }},
        {"threshold NaN", [](PropagationSettings& s) { s.thresholds = {std::numeric_limits<double>::quiet_NaN()}; }},
        {"no bins", [](PropagationSettings& s) { s.histogramBins = 0; }},
        {"predictive without error prediction", [](PropagationSettings& s) { s.predictive = true; }},
    };
    for (const Case& c : cases) {
        PropagationSettings s;
        c.change(s);
        EXPECT_THROW(makePropagationStudy(h, laws, s), StudyError) << c.what;
    }
    EXPECT_THROW(makePropagationStudy(h, {{Law::Fixed, {1.0}}}, {}), StudyError) << "nothing varies";

    PropagationSettings s;
    s.samples = 1 << 16;
    const std::unique_ptr<Study> study = makePropagationStudy(h, laws, s);
    const Partial first = study->computeChunk(0);
    EXPECT_THROW(study->addChunk(1, study->computeChunk(1)), StudyError) << "out of order";
    EXPECT_THROW(study->addChunk(0, Partial(first.begin(), first.end() - 1)), StudyError) << "truncated";
    Partial badCell = first;
    badCell[badCell.size() - 2] = 1e12;
    EXPECT_THROW(study->addChunk(0, badCell), StudyError) << "a cell out of range";
    study->addChunk(0, first);
    EXPECT_THROW(study->result(), StudyError) << "chunks missing";
}

}  // namespace
