#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <sstream>

#include "commandline.h"
#include "crossfit.h"
#include "rowpredictions.h"

namespace {

using namespace fittool;

Table tableOf(const std::string& text) {
    std::istringstream in(text);
    Table table;
    std::string error;
    EXPECT_TRUE(readTable(in, "t.csv", table, error)) << error;
    return table;
}

FitPlan planOf(const char* method, modellib::OptionList options, size_t folds) {
    FitPlan plan;
    plan.method = modellib::findFitMethod(method);
    plan.options = std::move(options);
    plan.inputs = {0};
    plan.outputs = {1};
    plan.folds = folds;
    return plan;
}

// A straight line fitted without each point in turn, worked out by hand: without (0, 1)
// the other four points give y = 2 + 0.6 x, which predicts 2 at x = 0; and so on.
TEST(CrossValidation, LeaveOneOutOfAStraightLineMatchesTheHandWorkedFits) {
    const Table table = tableOf("x,y\n0,1\n1,3\n2,2\n3,5\n4,4\n");
    const std::vector<FittedModel> models =
        fitWithCrossValidation(table, planOf("polynomial", {{"formula", "a + b*x"}}, table.rows));
    ASSERT_EQ(models.size(), 1u);
    ASSERT_TRUE(models[0].fit.model) << models[0].fit.message;
    ASSERT_TRUE(models[0].cvFailure.empty()) << models[0].cvFailure;
    const std::vector<double> expected = {2.0, 13.0 / 7.0, 3.25, 23.0 / 7.0, 5.5};
    ASSERT_EQ(models[0].cvPredicted.size(), 1u);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(models[0].cvPredicted[0][i], expected[i], 1e-12) << i;

    // Residuals -1, 8/7, -1.25, 12/7, -1.5 against outputs of mean 3 (sum of squares 10).
    const double press = 1.0 + 64.0 / 49 + 1.5625 + 144.0 / 49 + 2.25;
    EXPECT_NEAR(models[0].cv[0].rmse, std::sqrt(press / 5), 1e-12);
    EXPECT_NEAR(models[0].cv[0].maxAbs, 12.0 / 7.0, 1e-12);
    EXPECT_NEAR(models[0].cv[0].r2, 1.0 - press / 10.0, 1e-12);
    // The full fit: y = 1.4 + 0.8 x.
    EXPECT_NEAR(models[0].trainingFit[0][4], 4.6, 1e-12);
}

TEST(CrossValidation, EveryFoldPredictsItsOwnRowsOnManyThreads) {
    std::string csv = "x,y\n";
    for (int i = 0; i < 40; ++i) csv += std::to_string(i * 0.25) + "," + std::to_string(std::sin(i * 0.25)) + "\n";
    const Table table = tableOf(csv);
    for (unsigned threads : {1u, 2u, 8u}) {
        FitPlan plan = planOf("kriging", {}, 5);
        plan.threads = threads;
        size_t calls = 0, last = 0;
        double lastFraction = 0;
        const std::vector<FittedModel> models =
            fitWithCrossValidation(table, plan, [&](double fraction, size_t done, size_t total) {
                ++calls;
                EXPECT_EQ(total, 6u);
                EXPECT_GE(fraction, lastFraction);
                lastFraction = fraction;
                last = done;
            });
        EXPECT_GT(calls, 6u) << "the likelihood search reports its steps between the fits";
        EXPECT_EQ(last, 6u);
        EXPECT_DOUBLE_EQ(lastFraction, 1.0);
        ASSERT_TRUE(models[0].fit.model);
        ASSERT_EQ(models[0].cvPredicted.size(), 1u);
        // A smooth function: every held-out row is predicted, and well.
        for (double value : models[0].cvPredicted[0]) EXPECT_TRUE(std::isfinite(value));
        EXPECT_LT(models[0].cv[0].rmse, 0.05);
        EXPECT_LT(models[0].training[0].rmse, 1e-6);  // Kriging interpolates
    }
}

TEST(CrossValidation, OneModelPerOutputExceptForNetworks) {
    const Table table = tableOf("a,b,u,v\n0,0,1,2\n1,0,2,1\n0,1,3,0\n1,1,4,4\n0.5,0.5,2.5,1.5\n0.2,0.8,2,3\n");
    FitPlan plan = planOf("knearest", {{"k", "2"}}, 0);
    plan.inputs = {0, 1};
    plan.outputs = {2, 3};
    std::vector<FittedModel> models = fitWithCrossValidation(table, plan);
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[1].outputs, std::vector<size_t>{3});
    EXPECT_TRUE(models[0].cv.empty()) << "folds=0 skips cross-validation";

    plan = planOf("network", {{"layers", "3"}, {"epochs", "5"}}, 2);
    plan.inputs = {0, 1};
    plan.outputs = {2, 3};
    // Training steps show between the fits, and the share never goes back.
    double lastFraction = 0;
    size_t calls = 0;
    models = fitWithCrossValidation(table, plan, [&](double fraction, size_t, size_t) {
        EXPECT_GE(fraction, lastFraction);
        lastFraction = fraction;
        ++calls;
    });
    EXPECT_GT(calls, 3u);
    EXPECT_DOUBLE_EQ(lastFraction, 1.0);
    ASSERT_EQ(models.size(), 1u);
    ASSERT_TRUE(models[0].fit.model) << models[0].fit.message;
    EXPECT_EQ(models[0].fit.model->getSurface()->getNOutputs(), 2u);
    EXPECT_EQ(models[0].training.size(), 2u);
}

TEST(CrossValidation, AFoldThatCannotBeFittedLeavesTheFullModelAndSaysWhy) {
    // Four neighbours need four rows; a fold of 3-fold cross-validation keeps only 4 of 6.
    const Table table = tableOf("x,y\n0,0\n1,1\n2,4\n3,9\n4,16\n5,25\n");
    const std::vector<FittedModel> models = fitWithCrossValidation(table, planOf("knearest", {{"k", "5"}}, 3));
    ASSERT_TRUE(models[0].fit.model);
    EXPECT_TRUE(models[0].cvPredicted.empty());
    EXPECT_NE(models[0].cvFailure.find("could not be fitted: Unable to build K-Nearest"), std::string::npos)
        << models[0].cvFailure;
}

// A stop (time=, an interrupt) ends the fits under way with what they have, makes no fit
// that had not begun, and still measures what was fitted.
TEST(CrossValidation, AStopEndsTheFitsUnderWayAndBeginsNoOther) {
    std::string csv = "x,y\n";
    for (int i = 0; i < 30; ++i) csv += std::to_string(i * 0.1) + "," + std::to_string(std::sin(i * 0.1)) + "\n";
    const Table table = tableOf(csv);

    std::atomic<bool> interrupted{true};
    const StopRule before(0, &interrupted);
    FitPlan plan = planOf("kriging", {}, 3);
    plan.stop = &before;
    std::vector<FittedModel> models = fitWithCrossValidation(table, plan);
    EXPECT_FALSE(models[0].fit.model);
    EXPECT_EQ(models[0].fit.message, "not fitted: the run was interrupted first");

    // Interrupted while the network trains: it keeps its weights, and the folds are not made.
    interrupted = false;
    const StopRule during(0, &interrupted);
    plan = planOf("network", {{"epochs", "100000"}, {"tolerance", "0"}, {"starts", "1"}}, 3);
    plan.stop = &during;
    plan.threads = 1;
    models = fitWithCrossValidation(table, plan, [&](double, size_t, size_t) { interrupted = true; });
    ASSERT_TRUE(models[0].fit.model) << models[0].fit.message;
    EXPECT_NE(models[0].fit.message.find("stopped by the user"), std::string::npos) << models[0].fit.message;
    EXPECT_EQ(models[0].cvFailure, "not every fold was fitted: the run was interrupted");
    EXPECT_TRUE(models[0].cv.empty());
    ASSERT_EQ(models[0].training.size(), 1u);
    EXPECT_EQ(models[0].training[0].count, table.rows) << "a small table is measured whole";

    // A time limit does the same, and says so.
    const StopRule limit(1e-9, nullptr);
    EXPECT_EQ(limit.reason(), "the time limit of 0.0 s was reached");
}

// A slow model's training rows are predicted as far as the deadline allows, spread over the
// table so that the rows done stand for all of them; with time, every row.
TEST(RowPredictions, ADeadlineLeavesASpreadShareAndTimeLeavesNone) {
    std::string csv = "x,y\n";
    for (int i = 0; i < 5000; ++i) csv += std::to_string(i) + "," + std::to_string(2 * i) + "\n";
    const Table table = tableOf(csv);
    const std::vector<FittedModel> fitted =
        fitWithCrossValidation(table, planOf("polynomial", {{"formula", "a + b*x"}}, 0));
    ASSERT_TRUE(fitted[0].fit.model);
    const modellib::MetaModel& model = *fitted[0].fit.model;

    const RowPredictions some = predictRows(model, table, {0}, 1, 2, StopRule::Clock::now());
    EXPECT_GE(some.count, 64u);
    EXPECT_LT(some.count, table.rows);
    size_t lowest = table.rows, highest = 0;
    for (size_t row = 0; row < table.rows; ++row)
        if (some.tried[row]) {
            lowest = std::min(lowest, row);
            highest = std::max(highest, row);
            EXPECT_NEAR(some.values[0][row], 2.0 * static_cast<double>(row), 1e-6);
        } else {
            EXPECT_TRUE(std::isnan(some.values[0][row]));
        }
    EXPECT_LT(lowest, table.rows / 10);
    EXPECT_GT(highest, table.rows * 9 / 10);

    const RowPredictions all = predictRows(model, table, {0}, 1, 2, StopRule::Clock::now() + std::chrono::hours(1));
    EXPECT_EQ(all.count, table.rows);
    for (size_t row = 0; row < table.rows; ++row) {
        EXPECT_TRUE(all.tried[row]);
        EXPECT_NEAR(all.values[0][row], 2.0 * static_cast<double>(row), 1e-6);
    }
}

TEST(DuplicatedInputs, PairsEachRepeatWithItsFirstRow) {
    const Table table = tableOf("x,y,z\n1,2,0\n3,4,1\n1,2,5\n1,3,0\n3,4,9\n1,2,7\n");
    const auto pairs = duplicatedInputs(table, {0, 1});
    const std::vector<std::pair<size_t, size_t>> expected = {{0, 2}, {1, 4}, {0, 5}};
    EXPECT_EQ(pairs, expected);
    const std::vector<std::pair<size_t, size_t>> sharedXz = {{0, 3}};  // (1, 0) twice
    EXPECT_EQ(duplicatedInputs(table, {0, 2}), sharedXz);
    EXPECT_TRUE(duplicatedInputs(table, {1, 2}).empty());
}

TEST(CommandLine, OwnKeysOptionsAndMistakes) {
    const char* argv[] = {"fittool",   "DATA=s.csv",       "method=rbf", "basis=cubic", "out=m.rss",
                          "folds=loo", "data=ignored.csv", "quiet=1",    "threads=3",   "inputs=a, b"};
    CommandLine line;
    std::string error;
    ASSERT_TRUE(parseCommandLine(10, argv, line, error)) << error;
    EXPECT_EQ(line.data, "s.csv") << "the first of a repeated key counts";
    EXPECT_EQ(line.method, "rbf");
    EXPECT_EQ(*line.out, "m.rss");
    EXPECT_EQ(line.folds, "loo");
    EXPECT_TRUE(line.quiet);
    EXPECT_EQ(line.threads, 3u);
    EXPECT_EQ(splitNames(*line.inputs), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(line.options, (modellib::OptionList{{"basis", "cubic"}}));

    struct Case {
        const char* argument;
        const char* error;
    } cases[] = {
        {"samples.csv", "'samples.csv' is not key=value (fittool --help lists the keys)"},
        {"=x", "'=x' is not key=value (fittool --help lists the keys)"},
        {"quiet=yes", "quiet= takes 0 or 1, not 'yes'"},
        {"threads=-1", "threads= takes a whole number from 0 (every core) to 1024, not '-1'"},
        {"time=-1", "time= takes seconds, 0 (no limit) or more, not '-1'"},
        {"time=soon", "time= takes seconds, 0 (no limit) or more, not 'soon'"},
        {"time=nan", "time= takes seconds, 0 (no limit) or more, not 'nan'"},
    };
    for (const Case& c : cases) {
        const char* args[] = {"fittool", c.argument};
        CommandLine other;
        EXPECT_FALSE(parseCommandLine(2, args, other, error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
