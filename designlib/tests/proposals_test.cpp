#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <designlib/designerror.h>
#include <designlib/designspace.h>
#include <designlib/planmetrics.h>
#include <designlib/proposals.h>
#include <testsupport/studymodels.h>

namespace {

using namespace designlib;

// log(phi(z) + z Phi(z)) against the series it must join far in the tail, and values worked
// with more digits elsewhere.
TEST(Proposals, LogExpectedImprovementStaysAccurateFarFromTheOptimum) {
    const double phi0 = 1.0 / std::sqrt(2.0 * M_PI);
    EXPECT_NEAR(logExpectedImprovement(0.0), std::log(phi0), 1e-15);
    // Worked with 30 digits.
    EXPECT_NEAR(logExpectedImprovement(3.0), 1.0987396653277077727, 1e-14);
    EXPECT_NEAR(logExpectedImprovement(-5.0), -16.744301162660990143, 1e-12);
    EXPECT_NEAR(logExpectedImprovement(-20.0), -206.91783850942509785, 1e-10);
    // The two forms meet near z = -37 without a step, and the tail goes on smoothly.
    EXPECT_NEAR(logExpectedImprovement(-36.999), logExpectedImprovement(-37.001), 0.1);
    for (double z = -40.0; z > -1000.0; z *= 1.5) {
        const double v = logExpectedImprovement(z);
        EXPECT_TRUE(std::isfinite(v)) << z;
        EXPECT_LT(v, logExpectedImprovement(z / 1.5)) << z;
    }
}

double branin(const std::vector<double>& x) {
    const double a = x[1] - 5.1 / (4 * M_PI * M_PI) * x[0] * x[0] + 5 / M_PI * x[0] - 6;
    return a * a + 10 * (1 - 1 / (8 * M_PI)) * std::cos(x[0]) + 10;
}

class BraninModel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Inputs x1 in [-5, 10], x2 in [0, 15] scaled into [0, 15] both, as loadKrigingFit fits.
        handle_ = studytest::loadKrigingFit(2, 12, 0.0, 15.0, [](const std::vector<double>& x) {
            return branin({x[0] - 5.0, x[1]});
        });
    }
    static int handle_;
    const DesignSpace space_ = parseDesignSpace("x1:0:15,x2:0:15");
};
int BraninModel::handle_ = 0;

TEST_F(BraninModel, BatchesSpreadAndNeverRepeatASample) {
    for (ProposalCriterion criterion :
         {ProposalCriterion::Variance, ProposalCriterion::Improvement, ProposalCriterion::LowerBound}) {
        ProposalRequest request;
        request.criterion = criterion;
        request.points = 4;
        const Proposals batch = propose(handle_, space_, request);
        ASSERT_EQ(batch.count, 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(batch.values[2 * i] >= 0 && batch.values[2 * i] <= 15);
            EXPECT_TRUE(batch.values[2 * i + 1] >= 0 && batch.values[2 * i + 1] <= 15);
            EXPECT_GT(batch.sd[i], 0.0) << "no sample is proposed again";
        }
        // The believer keeps the batch apart: no two of its points are next to each other.
        std::vector<double> unit(batch.values);
        for (double& u : unit) u /= 15.0;
        EXPECT_GT(minimumDistance(unit.data(), 4, 2), 0.02) << static_cast<int>(criterion);
        EXPECT_EQ(propose(handle_, space_, request).values, batch.values) << "the same request, the same batch";
    }
    // The variance criterion's first point is where the model is least sure.
    ProposalRequest single;
    const Proposals one = propose(handle_, space_, single);
    ProposalRequest two = single;
    two.points = 2;
    const Proposals first = propose(handle_, space_, two);
    EXPECT_EQ(std::vector<double>(first.values.begin(), first.values.begin() + 2), one.values);
    EXPECT_LE(first.criterion[1], first.sd[1] + 1e-12) << "the batch before a point only shrinks its error";
}

// The compass search ends where a fine grid puts the criterion's best, which the candidates
// alone miss.
TEST_F(BraninModel, SearchFindsTheBestOfTheCriterion) {
    for (ProposalCriterion criterion : {ProposalCriterion::Improvement, ProposalCriterion::LowerBound}) {
        ProposalRequest request;
        request.criterion = criterion;
        const Proposals one = propose(handle_, space_, request);
        std::vector<double> grid;
        const int steps = 300;
        for (int i = 0; i <= steps; ++i)
            for (int j = 0; j <= steps; ++j) grid.insert(grid.end(), {15.0 * i / steps, 15.0 * j / steps});
        const auto law = modellib::predictiveLaw(handle_, grid.data(), grid.size() / 2);
        ASSERT_TRUE(law);
        double best = -1e300;
        double bestSample = 1e300;
        std::vector<double> in, out;
        ASSERT_TRUE(modellib::getSamples(handle_, in, out));
        for (double y : out) bestSample = std::min(bestSample, y);
        for (size_t c = 0; c < grid.size() / 2; ++c) {
            const double m = law->means()[c], sd = std::sqrt(law->variances()[c]);
            const double value = criterion == ProposalCriterion::LowerBound
                                     ? -(m - 2.0 * sd)
                                     : (sd > 0 ? std::log(sd) + logExpectedImprovement((bestSample - m) / sd) : -1e300);
            best = std::max(best, value);
        }
        const double found = criterion == ProposalCriterion::LowerBound ? -one.criterion[0] : one.criterion[0];
        EXPECT_GE(found, best - 1e-6 * std::abs(best)) << static_cast<int>(criterion);
    }
}

// The largest predicted errors lie on the bounds, but runs there teach the model little about
// the inside: the variance criterion proposes inside the box.
TEST_F(BraninModel, VarianceProposalsStayOffTheBounds) {
    ProposalRequest request;
    request.points = 4;
    const Proposals batch = propose(handle_, space_, request);
    for (double v : batch.values) {
        EXPECT_GT(v, 0.1) << "on a bound";
        EXPECT_LT(v, 14.9) << "on a bound";
    }
}

// A constraint on another output keeps the batch where its model deems it likely met, and the
// probability is reported.
TEST_F(BraninModel, ConstraintsKeepTheBatchWhereTheyAreMet) {
    const int side =
        studytest::loadKrigingFit(2, 12, 0.0, 15.0, [](const std::vector<double>& x) { return x[0] + x[1]; });
    for (ProposalCriterion criterion :
         {ProposalCriterion::Variance, ProposalCriterion::Improvement, ProposalCriterion::LowerBound}) {
        ProposalRequest request;
        request.criterion = criterion;
        request.points = 4;
        request.constraints.push_back({side, 10.0, true});
        const Proposals batch = propose(handle_, space_, request);
        ASSERT_EQ(batch.feasibility.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_LE(batch.values[2 * i] + batch.values[2 * i + 1], 10.5) << static_cast<int>(criterion);
            EXPECT_GT(batch.feasibility[i], 0.5);
        }
        request.constraints[0].atMost = false;
        const Proposals other = propose(handle_, space_, request);
        for (size_t i = 0; i < 4; ++i) EXPECT_GE(other.values[2 * i] + other.values[2 * i + 1], 9.5);
    }
}

TEST_F(BraninModel, RefusesWhatItCannotPropose) {
    EXPECT_THROW(propose(handle_, parseDesignSpace("a:0:1,b:0:1"), {}), DesignError) << "not the model's inputs";
    EXPECT_THROW(propose(handle_, parseDesignSpace("x1:0:15"), {}), DesignError);
    ProposalRequest none;
    none.points = 0;
    EXPECT_THROW(propose(handle_, space_, none), DesignError);
    // A model without a predicted error whose method cannot fit a fold: k-nearest with 2
    // neighbours on a fold of 2 samples.
    const int nearest = studytest::loadFixture("knearest_fewpoints.txt");
    std::string inputs;
    for (int i = 0; i < modellib::getNInputs(nearest); ++i)
        inputs.append(i ? "," : "").append(modellib::getInputName(nearest, i)).append(":0:1");
    EXPECT_THROW(propose(nearest, parseDesignSpace(inputs), {}), DesignError) << "cross-validation fails";
}

// Models without a predicted error propose with the cross-validated error of the nearest
// sample times the distance to it: away from the samples, spread out, most where the model
// was found worst, and the same batch for the same request.
TEST(CrossValidatedProposals, GoWhereTheModelIsFarFromSamplesItPredictsBadly) {
    // Flat but for a bump near (12, 12): the folds miss that corner most.
    const auto bumpy = [](const std::vector<double>& x) {
        return std::exp(-0.1 * ((x[0] - 12) * (x[0] - 12) + (x[1] - 12) * (x[1] - 12)));
    };
    const int rbf = studytest::loadFit("RBF", 2, 24, 0.0, 15.0, bumpy);
    const DesignSpace space = parseDesignSpace("x1:0:15,x2:0:15");
    ProposalRequest request;
    request.points = 4;
    const Proposals batch = propose(rbf, space, request);
    ASSERT_EQ(batch.count, 4u);
    std::vector<double> unit(batch.values), in, out;
    for (double& u : unit) u /= 15.0;
    EXPECT_GT(minimumDistance(unit.data(), 4, 2), 0.05) << "the batch spreads";
    ASSERT_TRUE(modellib::getSamples(rbf, in, out));
    for (size_t p = 0; p < 4; ++p) {
        EXPECT_GT(batch.sd[p], 0.0);
        for (size_t s = 0; s < out.size(); ++s)
            EXPECT_GT(std::hypot(batch.values[2 * p] - in[2 * s], batch.values[2 * p + 1] - in[2 * s + 1]), 0.1);
    }
    EXPECT_GT(std::hypot(batch.values[0] - 12, batch.values[1] - 12), 0.0);
    EXPECT_LT(std::hypot(batch.values[0] - 12, batch.values[1] - 12), 6.0) << "first where the folds missed most";
    EXPECT_EQ(propose(rbf, space, request).values, batch.values);
    request.criterion = ProposalCriterion::Improvement;
    request.maximize = true;
    const Proposals top = propose(rbf, space, request);
    EXPECT_LT(std::hypot(top.values[0] - 12, top.values[1] - 12), 4.0) << "the maximum is at the bump";
}

}  // namespace
