/*
 * Checks how designlib plans simulation runs: parsing the inputs' box, measures of a plan's spread
 * against hand-worked values, Latin hypercubes improved by exchanges, every method's bounds and
 * seeding, factorial and integer grids, and augmenting a plan. Plans come back one row per point,
 * with a value for every input including fixed ones, so rows are indexed by the input count.
 * Refusals are compared by their whole message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <designlib/designerror.h>
#include <designlib/designspace.h>
#include <designlib/lhsoptimizer.h>
#include <designlib/planmetrics.h>
#include <designlib/plans.h>

namespace {

using namespace designlib;

// Returns the parse error's message, or an empty string when the text parses.
std::string errorOf(const std::string& inputs) {
    try {
        parseDesignSpace(inputs);
    } catch (const DesignError& e) {
        return e.what();
    }
    return "";
}

TEST(DesignSpace, ReadsRangesIntegersAndFixedValuesAndNamesWhatIsWrong) {
    // Spaces around entries are dropped; c is fixed, so the varying inputs sit at positions 0, 1
    // and 3.
    const DesignSpace space = parseDesignSpace("x1:0:1, n:1:4:int ,c=2.5,x2:-5:10");
    ASSERT_EQ(space.size(), 4u);
    EXPECT_EQ(space.varying(), (std::vector<size_t>{0, 1, 3}));
    EXPECT_TRUE(space.inputs()[1].integer);
    EXPECT_TRUE(space.inputs()[2].fixed);
    EXPECT_EQ(space.gridSize(), 0u) << "continuous inputs: no limit";
    // Only integer inputs count: 3 values of a times 10 values of b gives 30.
    EXPECT_EQ(parseDesignSpace("a:0:2:int,b:1:10:int,c=1").gridSize(), 30u);

    // One unit value goes in per varying input and one value comes out per input: 3 in, 4 out.
    const double unit[3] = {0.5, 0.999, 0.0};
    double values[4];
    space.toInputs(unit, values);
    EXPECT_EQ(values[0], 0.5);
    // n:1:4 splits the unit line into 4 cells of 0.25 each, and 0.999 lies in the last one.
    EXPECT_EQ(values[1], 4.0);
    EXPECT_EQ(values[2], 2.5);
    EXPECT_EQ(values[3], -5.0);
    double back[3];
    ASSERT_TRUE(space.toUnit(values, back));
    EXPECT_EQ(back[0], 0.5);
    // 4 is the fourth cell, centred at (3 + 0.5) / 4 = 0.875.
    EXPECT_EQ(back[1], 0.875) << "the centre of the integer's cell";
    // n = 5 is past its bound, and c = 3 is not its fixed value of 2.5.
    const double outside[4] = {0.5, 5.0, 2.5, 0.0}, notFixed[4] = {0.5, 2.0, 3.0, 0.0};
    EXPECT_FALSE(space.toUnit(outside, back));
    EXPECT_FALSE(space.toUnit(notFixed, back));

    // '=' splits off a name before ':' is looked at, which is why 'x:0:1=2' names 'x:0:1'.
    struct Case {
        const char* inputs;
        const char* error;
    } cases[] = {
        {"", "no inputs were given"},
        {"x:1:0", "input 'x': the lower bound must be below the upper bound"},
        {"x:1:1", "input 'x': the lower bound must be below the upper bound"},
        {"x:0:nan", "input 'x:0:nan': 'nan' is not a finite number"},
        {"x:0:1e999", "input 'x:0:1e999': '1e999' is not a finite number"},
        {"x:0:1,x:2:3", "input 'x' is given twice"},
        {"x:0.5:3:int", "input 'x': the bounds of an integer input must be whole numbers"},
        {"x:0:1:real", "input 'x:0:1:real' is not name:lo:hi, name:lo:hi:int or name=value"},
        {"x:0", "input 'x:0' is not name:lo:hi, name:lo:hi:int or name=value"},
        {"x:0:1,,y:0:1", "an input between two commas is empty"},
        {":0:1", "input 1 has no name"},
        {"a\tb:0:1", "input 1: a name may not hold control characters"},
        {"x:0:1=2", "input 'x:0:1': a name may not hold ':'"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.inputs), c.error) << c.inputs;
}

TEST(PlanMetrics, AgainstValuesWorkedByHand) {
    // Two points at 1/4 and 3/4 on a line: CD^2 = 13/12 - 2.1875 + 4.5 / 4 = 1/48.
    const double line[2] = {0.25, 0.75};
    EXPECT_NEAR(centredDiscrepancy(line, 2, 1), 1.0 / 48.0, 1e-15);
    // The points are (0,0), (1,0), (0,0.5) and (1,1), and the nearest pair lies 0.5 apart.
    const double square[8] = {0, 0, 1, 0, 0, 0.5, 1, 1};
    EXPECT_DOUBLE_EQ(minimumDistance(square, 4, 2), 0.5);
    // phiP of pairs at distances 0.5, 1, 1, sqrt(1.25), sqrt(1.25), sqrt(2).
    double sum = std::pow(0.5, -50.0) + 2.0 + 2.0 * std::pow(1.25, -25.0) + std::pow(2.0, -25.0);
    EXPECT_NEAR(phiP(square, 4, 2), std::pow(sum, 1.0 / 50.0), 1e-12);
}

// Each column of a Latin hypercube holds every cell's centre once, however it was improved.
void expectLatin(const std::vector<double>& x, size_t n, size_t d) {
    for (size_t k = 0; k < d; ++k) {
        std::vector<double> column;
        for (size_t i = 0; i < n; ++i) column.push_back(x[i * d + k]);
        std::sort(column.begin(), column.end());
        // Cell i of n is centred at (i + 0.5) / n, which for n = 30 gives 1/60, 3/60 and on up to
        // 59/60.
        for (size_t i = 0; i < n; ++i) ASSERT_DOUBLE_EQ(column[i], (i + 0.5) / n) << "column " << k;
    }
}

TEST(LatinHypercube, ExchangesImproveTheirCriterionAndKeepEveryColumnACellEach) {
    const size_t n = 30, d = 4;
    // start differs from spread only in the second field of its options and serves as the
    // baseline; all three plans share seed 7.
    const std::vector<double> start = optimizedLatinHypercube(n, d, {PlanCriterion::PhiP, 1, 7});
    const std::vector<double> spread = optimizedLatinHypercube(n, d, {PlanCriterion::PhiP, 0, 7});
    const std::vector<double> uniform = optimizedLatinHypercube(n, d, {PlanCriterion::Discrepancy, 0, 7});
    expectLatin(spread, n, d);
    expectLatin(uniform, n, d);
    const PlanMetrics before = measurePlan(start.data(), n, d), afterSpread = measurePlan(spread.data(), n, d),
                      afterUniform = measurePlan(uniform.data(), n, d);
    // The exchanges must widen the nearest pair by 30% and cut the discrepancy by 30%.
    EXPECT_GT(afterSpread.minDistance, 1.3 * before.minDistance);
    EXPECT_LT(afterSpread.phiP, before.phiP);
    EXPECT_LT(afterUniform.discrepancy, 0.7 * before.discrepancy);
    // The same seed gives the same plan; another seed another one.
    EXPECT_EQ(optimizedLatinHypercube(n, d, {PlanCriterion::PhiP, 0, 7}), spread);
    EXPECT_NE(optimizedLatinHypercube(n, d, {PlanCriterion::PhiP, 0, 8}), spread);
}

TEST(Plans, EveryMethodStaysInItsBoxAndRepeatsForItsSeed) {
    // Each row holds 4 values, including the fixed c.
    const DesignSpace space = parseDesignSpace("x1:0:1,x2:-5:10,n:1:20:int,c=3");
    for (PlanMethod method : {PlanMethod::Lhs, PlanMethod::Sobol, PlanMethod::Halton, PlanMethod::Random}) {
        PlanRequest request;
        request.method = method;
        request.points = 16;
        const Plan plan = makePlan(space, request);
        ASSERT_EQ(plan.count, 16u);
        for (size_t i = 0; i < plan.count; ++i) {
            const double* row = &plan.values[i * 4];
            EXPECT_TRUE(row[0] >= 0 && row[0] <= 1 && row[1] >= -5 && row[1] <= 10);
            EXPECT_TRUE(row[2] >= 1 && row[2] <= 20 && row[2] == std::floor(row[2]));
            EXPECT_EQ(row[3], 3.0);
        }
        // A positive nearest distance means no two points coincide.
        EXPECT_GT(plan.metrics.minDistance, 0.0);
        EXPECT_EQ(makePlan(space, request).values, plan.values);
        request.seed = 2;
        EXPECT_NE(makePlan(space, request).values, plan.values);
    }
    // Scrambled Halton points are still a low-discrepancy set: better than random points.
    const DesignSpace cube = parseDesignSpace("a:0:1,b:0:1,c:0:1");
    PlanRequest halton{PlanMethod::Halton, 128}, random{PlanMethod::Random, 128};
    // Over 128 points in three dimensions, Halton's discrepancy must be under half that of random
    // points.
    EXPECT_LT(makePlan(cube, halton).metrics.discrepancy, 0.5 * makePlan(cube, random).metrics.discrepancy);
}

TEST(Plans, FactorialsAndIntegerGrids) {
    PlanRequest request{PlanMethod::Factorial};
    request.levels = 3;
    // Its top level is the upper bound itself, which lo + 1 (hi - lo) is not here.
    const Plan edges = makePlan(parseDesignSpace("z:-1:0.3"), {PlanMethod::Factorial, 0, 2});
    EXPECT_EQ(edges.values, (std::vector<double>{-1.0, 0.3}));
    // 3 levels put a at 0, 0.5 and 1 and b at 10, 12 and 14, so 3 × 3 = 9 rows.
    const Plan grid = makePlan(parseDesignSpace("a:0:1,b:10:14:int"), request);
    ASSERT_EQ(grid.count, 9u);
    // A set makes the check blind to the order of the rows.
    std::set<std::vector<double>> rows;
    for (size_t i = 0; i < 9; ++i) rows.insert({grid.values[2 * i], grid.values[2 * i + 1]});
    EXPECT_EQ(rows, (std::set<std::vector<double>>{
                        {0, 10}, {0, 12}, {0, 14}, {0.5, 10}, {0.5, 12}, {0.5, 14}, {1, 10}, {1, 12}, {1, 14}}));

    // A Latin hypercube on a small integer grid: no point twice.
    const DesignSpace small = parseDesignSpace("a:0:2:int,b:0:2:int");
    // a and b take 3 values each, so 9 points must use all 9 combinations.
    const Plan full = makePlan(small, {PlanMethod::Lhs, 9});
    std::set<std::vector<double>> distinct;
    for (size_t i = 0; i < 9; ++i) distinct.insert({full.values[2 * i], full.values[2 * i + 1]});
    EXPECT_EQ(distinct.size(), 9u);

    struct Case {
        PlanRequest request;
        const char* error;
    } cases[] = {
        {{PlanMethod::Lhs, 10}, "10 points were asked for but the integer inputs have only 9 combinations"},
        {{PlanMethod::Lhs, 0}, "a plan needs at least one point"},
        {{PlanMethod::Random, 10'000'001}, "a plan holds at most 10000000 points"},
        {{PlanMethod::Factorial, 0, 1}, "a factorial needs at least 2 levels"},
    };
    for (const Case& c : cases) {
        try {
            makePlan(small, c.request);
            ADD_FAILURE() << c.error;
        } catch (const DesignError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    for (PlanMethod method : {PlanMethod::Lhs, PlanMethod::Factorial})
        EXPECT_THROW(makePlan(parseDesignSpace("a=1,b=2"), {method, 3}), DesignError) << "every input fixed";
    std::string many;
    // Builds 130 varying inputs, x0 to x129, which a Halton plan refuses.
    for (int i = 0; i < 130; ++i) many += (i ? ",x" : "x") + std::to_string(i) + ":0:1";
    EXPECT_THROW(makePlan(parseDesignSpace(many), {PlanMethod::Halton, 4}), DesignError);
    // 8 levels on 8 inputs would be 8^8 = 16777216 points, past the limit of 10000000.
    EXPECT_THROW(
        makePlan(parseDesignSpace("a:0:1,b:0:1,c:0:1,d:0:1,e:0:1,f:0:1,g:0:1,h:0:1"), {PlanMethod::Factorial, 0, 8}),
        DesignError)
        << "8^8 points";
}

TEST(Plans, AugmentationFillsTheCellsTheOldPointsLeave) {
    const DesignSpace space = parseDesignSpace("x:0:10,y:0:10");
    const Plan old = makePlan(space, {PlanMethod::Lhs, 10});
    // Adds 10 points to the 10 points of old.
    const Plan added = augmentPlan(space, old.values, 10, {PlanMethod::Lhs, 10});
    ASSERT_EQ(added.count, 10u);
    // Together a Latin hypercube of 20 cells a column.
    std::vector<double> all;
    for (size_t i = 0; i < 10; ++i) all.insert(all.end(), {old.unit[2 * i], old.unit[2 * i + 1]});
    for (size_t i = 0; i < 10; ++i) all.insert(all.end(), {added.unit[2 * i], added.unit[2 * i + 1]});
    for (size_t k = 0; k < 2; ++k) {
        std::set<int> cells;
        // A unit coordinate times 20 gives its cell among 20 cells of width 0.05, so 20 distinct
        // cells per column make old and new one Latin hypercube.
        for (size_t i = 0; i < 20; ++i) cells.insert(static_cast<int>(all[i * 2 + k] * 20));
        EXPECT_EQ(cells.size(), 20u) << "column " << k;
    }
    // The added plan's metrics cover the old and new points together.
    EXPECT_NEAR(added.metrics.minDistance, minimumDistance(all.data(), 20, 2), 1e-12);
    EXPECT_GT(added.metrics.minDistance, 0.05);

    const std::vector<double> outside = {5.0, 11.0};
    // The existing row has y = 11, which is outside 0 to 10.
    EXPECT_THROW(augmentPlan(space, outside, 3, {}), DesignError);
}

}  // namespace
