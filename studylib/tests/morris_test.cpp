#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <studylib/morris.h>
#include <studylib/study.h>
#include <studylib/studyerror.h>

#include <testsupport/studymodels.h>
#include "study_driver.h"

namespace {

using namespace studylib;

MorrisResult screen(int handle, const std::vector<Distribution>& laws, const MorrisSettings& settings,
                    unsigned threads = 0) {
    const std::unique_ptr<Study> study = makeMorrisStudy(handle, laws, settings);
    return studytest::runChunks<MorrisResult>(*study, threads);
}

// The Sobol' g-function with a = 0, 1, 9, 99 (importance falling in that order) and an input
// the formula ignores.
int loadGFunction() {
    const char* names[] = {"x1", "x2", "x3", "x4"};
    const char* a[] = {"0", "1", "9", "99"};
    std::string formula = "prm(0)*kv('e')";
    for (int i = 0; i < 4; ++i)
        formula +=
            std::string(i == 0 ? " + " : "*") + "(abs(4*kv('" + names[i] + "') - 2) + " + a[i] + ")/(1 + " + a[i] + ")";
    return studytest::loadFormula({"x1", "x2", "x3", "x4", "e"}, formula, {0.0});
}

TEST(Morris, LinearModelEffectsAreItsCoefficientsInEveryLaw) {
    // Effects are slopes in the inputs' own units, so each is the coefficient exactly
    // whatever the law (bounded or not) and the offset, and they do not vary.
    const int h =
        studytest::loadFormula({"a", "b", "c", "d"}, "prm(0) + 2*kv('a') - 3*kv('b') + 0.5*kv('c') + kv('d')", {1e3});
    const std::vector<Distribution> laws{
        {Law::Uniform, {0.0, 1.0}}, {Law::Normal, {10.0, 2.0}}, {Law::LogNormal, {0.0, 0.5}}, {Law::Fixed, {4.0}}};
    MorrisSettings settings;
    const MorrisResult r = screen(h, laws, settings);
    EXPECT_EQ(r.evaluations, settings.trajectories * 4);
    EXPECT_EQ(r.failedEvaluations, 0u);
    EXPECT_EQ(r.fixed, (std::vector<bool>{false, false, false, true}));
    ASSERT_EQ(r.outputs.size(), 1u);
    const MorrisOutputEffects& f = r.outputs[0];
    ASSERT_FALSE(f.constant);
    ASSERT_EQ(f.inputs.size(), 4u);
    const double coefficients[] = {2.0, -3.0, 0.5};
    for (size_t i = 0; i < 3; ++i) {
        const MorrisInputEffects& x = f.inputs[i];
        EXPECT_EQ(x.effects, settings.trajectories) << i;
        EXPECT_NEAR(x.mu, coefficients[i], 1e-9) << i;
        EXPECT_NEAR(x.muStar.value, std::fabs(coefficients[i]), 1e-9) << i;
        EXPECT_NEAR(x.muStar.low, x.muStar.value, 1e-9) << i;
        EXPECT_NEAR(x.muStar.high, x.muStar.value, 1e-9) << i;
        EXPECT_LT(x.sigma, 1e-9) << i;
    }
    EXPECT_EQ(f.inputs[3].effects, 0u);
    EXPECT_EQ(f.inputs[3].muStar.value, 0.0);
}

TEST(Morris, GFunctionRanksItsInputsAndGivesAnIgnoredInputNoEffect) {
    const int h = loadGFunction();
    MorrisSettings settings;
    settings.trajectories = 40;
    settings.candidates = 200;
    const MorrisResult r = screen(h, std::vector<Distribution>(5, Distribution{Law::Uniform, {0.0, 1.0}}), settings);
    const std::vector<MorrisInputEffects>& x = r.outputs[0].inputs;
    ASSERT_EQ(x.size(), 5u);
    for (size_t i = 0; i + 1 < 4; ++i) EXPECT_GT(x[i].muStar.value, x[i + 1].muStar.value) << i;
    EXPECT_GT(x[3].muStar.value, 0.0);
    EXPECT_EQ(x[4].muStar.value, 0.0);
    EXPECT_EQ(x[4].sigma, 0.0);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_LE(x[i].muStar.low, x[i].muStar.value) << i;
        EXPECT_GE(x[i].muStar.high, x[i].muStar.value) << i;
        EXPECT_GT(x[i].sigma, 0.0) << i << ": the g-function is not additive";
    }
    // The bootstrap interval separates the two leading inputs.
    EXPECT_GT(x[0].muStar.low, x[1].muStar.high);
}

TEST(Morris, SameSeedGivesTheSameNumbersHoweverTheChunksRun) {
    const int h = loadGFunction();
    const std::vector<Distribution> laws(5, Distribution{Law::Normal, {0.5, 0.2}});
    MorrisSettings settings;
    settings.trajectories = 100;
    settings.candidates = 300;
    settings.levels = 6;
    // Every chunk in order on this thread, against the driver's reversed order on the pool.
    const std::unique_ptr<Study> study = makeMorrisStudy(h, laws, settings);
    ASSERT_GT(study->chunkCount(), 1u) << "the test needs several chunks";
    for (size_t c = 0; c < study->chunkCount(); ++c) study->addChunk(c, study->computeChunk(c));
    const MorrisResult inOrder = std::get<MorrisResult>(study->result());
    const MorrisResult pooled = screen(h, laws, settings, 2);
    settings.seed = 2;
    const MorrisResult otherSeed = screen(h, laws, settings);
    for (size_t i = 0; i < 5; ++i) {
        const MorrisInputEffects &a = inOrder.outputs[0].inputs[i], &b = pooled.outputs[0].inputs[i];
        EXPECT_EQ(a.muStar.value, b.muStar.value) << i;
        EXPECT_EQ(a.muStar.low, b.muStar.low) << i;
        EXPECT_EQ(a.muStar.high, b.muStar.high) << i;
        EXPECT_EQ(a.mu, b.mu) << i;
        EXPECT_EQ(a.sigma, b.sigma) << i;
    }
    EXPECT_NE(inOrder.outputs[0].inputs[0].muStar.value, otherSeed.outputs[0].inputs[0].muStar.value);
}

TEST(Morris, FailedPointsLeaveTheirEffectsOutAndAConstantOutputHasNone) {
    // log(x1) cannot be computed at the lowest of x1's levels -0.2, 0.2, 0.6, 1: the steps
    // -0.2 to 0.6 fail, and the steps 0.2 to 1 all have the effect log(5) / 0.8.
    const int h = studytest::loadFormula({"x1", "x2"}, "log(kv('x1')) + prm(0)*kv('x2')", {3.0});
    MorrisSettings settings;
    settings.trajectories = 30;
    const MorrisResult r = screen(h, {{Law::Uniform, {-0.2, 1.0}}, {Law::Uniform, {0.0, 1.0}}}, settings);
    const MorrisOutputEffects& f = r.outputs[0];
    EXPECT_GT(r.failedEvaluations, 0u);
    EXPECT_GT(f.excludedEffects, 0u);
    EXPECT_EQ(f.inputs[0].effects + f.inputs[1].effects + f.excludedEffects, 2 * settings.trajectories);
    EXPECT_GT(f.inputs[1].effects, 0u);
    EXPECT_NEAR(f.inputs[1].mu, 3.0, 1e-9) << "no failed value entered an effect";
    EXPECT_GT(f.inputs[0].effects, 0u);
    EXPECT_NEAR(f.inputs[0].mu, std::log(5.0) / 0.8, 1e-9);
    EXPECT_NEAR(f.inputs[0].sigma, 0.0, 1e-9);

    const int flat = studytest::loadFormula({"x1"}, "prm(0) + 0*kv('x1')", {2.5});
    const MorrisResult c = screen(flat, {{Law::Uniform, {0.0, 1.0}}}, settings);
    EXPECT_TRUE(c.outputs[0].constant);
    EXPECT_TRUE(c.outputs[0].inputs.empty());
}

TEST(Morris, BadSettingsAndMisusedChunksAreRejected) {
    const int h = studytest::loadIshigami();
    const std::vector<Distribution> laws(3, Distribution{Law::Uniform, {-3.0, 3.0}});
    struct Case {
        const char* what;
        size_t trajectories, candidates, levels;
    };
    const Case cases[] = {{"odd levels", 10, 50, 5},
                          {"too few levels", 10, 50, 2},
                          {"one trajectory", 1, 50, 4},
                          {"fewer candidates than kept", 10, 5, 4},
                          {"far too many candidates", 10, 100000000, 4}};
    for (const Case& c : cases) {
        MorrisSettings s;
        s.trajectories = c.trajectories;
        s.candidates = c.candidates;
        s.levels = c.levels;
        EXPECT_THROW(makeMorrisStudy(h, laws, s), StudyError) << c.what;
    }
    EXPECT_THROW(makeMorrisStudy(h, std::vector<Distribution>(3, Distribution{Law::Fixed, {1.0}}), {}), StudyError)
        << "nothing varies";

    MorrisSettings s;
    s.trajectories = 200;
    s.candidates = 400;
    const std::unique_ptr<Study> study = makeMorrisStudy(h, laws, s);
    ASSERT_GT(study->chunkCount(), 1u);
    const Partial first = study->computeChunk(0);
    EXPECT_THROW(study->addChunk(1, study->computeChunk(1)), StudyError) << "out of order";
    EXPECT_THROW(study->addChunk(0, Partial(first.begin(), first.end() - 1)), StudyError) << "wrong size";
    study->addChunk(0, first);
    EXPECT_EQ(study->chunksAdded(), 1u);
    EXPECT_THROW(study->result(), StudyError) << "chunks missing";
}

}  // namespace
