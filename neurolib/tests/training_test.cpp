/*
 * Tests network training: trainer commands and their checks, the parameter helper that reads and
 * writes a network's weights, the mse fitness function, training data, and runs of the LvnMar and
 * LstSqr trainers with their stop messages and result tables. The Training fixture builds a 1-2-1
 * feed-forward network from a compact description and creates a trainer for it from a
 * TRAINER_CREATE command. It then randomizes the weights through the trainer's helper. Without the
 * randomize flag, that draw repeats the values of a generator seeded with 1000, so each run starts
 * from the same weights and its table can be checked. Results are read through the status, the
 * message and the table interface.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "fixtures.h"

namespace {

using namespace nettest;
using namespace kvAnn;

// Wraps a body in a TRAINER_CREATE command of the given kind; every line of the body must end with
// its own newline.
std::string trainerCommand(const char* kind, const std::string& body) {
    return std::string(".TRAINER_CREATE(\"") + kind + "\") {\n" + body + "}\n";
}

// A helper and a fitness function: the two sub-commands carried by every trainer definition here
// that is meant to be accepted.
const std::string kComponents = " .PARAMETER_HELPER(\"stdHelper\") {\n }\n .FITNESS_FUNCTION(\"mse\") {\n }\n";

class Training : public NetTest {
protected:
    // A 1-2-1 network of the given hidden transfer function and its trainer.
    void makeNetwork(const char* transfer, const std::string& trainerBody, const char* kind = "LvnMar") {
        CommandPtr description = command(compactFeedForward(1, 2, transfer, 1));
        network_.reset(newFeedForward(description.get()));
        ASSERT_NE(network_, nullptr);
        CommandPtr definition = command(trainerCommand(kind, trainerBody + kComponents));
        trainer_.reset(newTrainer(definition.get(), network_.get()));
        ASSERT_NE(trainer_, nullptr);
        ASSERT_TRUE(trainer_->getHelper()->randomize());
    }

    // Returns count evenly spaced samples from `from` to `to`, both ends included; with 9 points
    // over -1..1 the step is 0.25. count must be at least 2, since the spacing divides by count -
    // 1.
    static std::unique_ptr<ITrainData> samples(double (*f)(double), int count, double from, double to) {
        std::unique_ptr<ITrainData> data(newTrainData(1, 1));
        for (int i = 0; i < count; ++i) {
            const double x = from + (to - from) * i / (count - 1);
            const double y = f(x);
            data->addSample(&x, &y);
        }
        return data;
    }

    // The trainer is declared after the network, so it is destroyed first.
    std::unique_ptr<INetwork> network_;
    std::unique_ptr<INetTrainer> trainer_;
};

// Each case breaks one requirement, and the message names it: errTol must be present, maxIter must
// be a non-negative INT, and the helper and fitness sub-commands must exist and name known kinds.
// An unknown sub-kind puts its factory's message ahead of the trainer's.
TEST_F(Training, TrainerCommandsAreCheckedInOrder) {
    const std::string lm = "Unable to create Levenberg-Marquardt Trainer, ";
    struct Case {
        const char* what;
        std::string body;
        std::vector<Message> messages;
    };
    const Case cases[] = {
        {"no errTol",
         " maxIter,int,10\n" + kComponents,
         {{2, lm + "property 'errTol' is missing or wrongly formatted."}}},
        {"maxIter as DOUBLE",
         " maxIter,double,10\n errTol,double,0.1\n" + kComponents,
         {{2, lm + "property 'maxIter' is missing or wrongly formatted."}}},
        {"negative maxIter",
         " maxIter,int,-1\n errTol,double,0.1\n" + kComponents,
         {{2, lm + "property 'maxIter' is missing or wrongly formatted."}}},
        {"no helper",
         " maxIter,int,10\n errTol,double,0.1\n .FITNESS_FUNCTION(\"mse\") {\n }\n",
         {{2, lm + "definition of Parameter Helper is missing or wrongly formatted."}}},
        {"unknown helper",
         " maxIter,int,10\n errTol,double,0.1\n .PARAMETER_HELPER(\"best\") {\n }\n .FITNESS_FUNCTION(\"mse\") {\n }\n",
         {{0, "Unable to create helper for neural network trainer. Unsupported or unknown kind best"},
          {2, lm + "unable to create Parameter Helper."}}},
        {"no fitness",
         " maxIter,int,10\n errTol,double,0.1\n .PARAMETER_HELPER(\"stdHelper\") {\n }\n",
         {{2, lm + "definition of Fitness Function is missing or wrongly formatted."}}},
        {"unknown fitness",
         " maxIter,int,10\n errTol,double,0.1\n .PARAMETER_HELPER(\"stdHelper\") {\n }\n .FITNESS_FUNCTION(\"sse\") "
         "{\n }\n",
         {{0, "Unable to create fitness function. Unsupported or unknown kind sse"},
          {2, lm + "unable to create Fitness Function."}}},
    };
    for (const Case& c : cases) {
        CommandPtr definition = command(trainerCommand("LvnMar", c.body));
        // The trainer kind matches without regard to case.
        EXPECT_EQ(builder().createTrainer("lvnmar", definition.get()), nullptr) << c.what;
        EXPECT_EQ(drainMessages(), c.messages) << c.what;
    }
}

// The 2-3-1 network has 13 parameters, matching 3 × (2 + 1) + (3 + 1); the trainer's helper is
// bound to that network.
TEST_F(Training, NewTrainerGivesTheHelperItsNetwork) {
    CommandPtr description = command(compactFeedForward(2, 3, "LogSig", 1));
    std::unique_ptr<INetwork> network(newFeedForward(description.get()));
    CommandPtr definition = command(trainerCommand("LvnMar", " maxIter,int,5\n errTol,double,0\n" + kComponents));
    std::unique_ptr<INetTrainer> trainer(newTrainer(definition.get(), network.get()));
    ASSERT_NE(trainer, nullptr);
    EXPECT_STREQ(trainer->getKind(), "LvnMar");
    EXPECT_EQ(trainer->getHelper()->getNetwork(), network.get());
    EXPECT_EQ(trainer->getHelper()->getNPrms(), 13u);
    EXPECT_STREQ(trainer->getFitness()->getKind(), "mse");
    // A helper built from a minimal command, offered to a trainer that already has one.
    std::unique_ptr<INetHelper> second(newHelper(command(".H(\"stdHelper\") {\n}\n").get()));
    EXPECT_FALSE(trainer->setHelper(second.get())) << "set once; the refused helper stays the caller's";
    EXPECT_TRUE(drainMessages().empty());

    // A null network is refused with one message. An unknown trainer kind gives the factory's
    // message followed by a general failure message.
    EXPECT_EQ(newTrainer(definition.get(), nullptr), nullptr);
    CommandPtr unknown = command(trainerCommand("Genetic", kComponents));
    EXPECT_EQ(newTrainer(unknown.get(), network.get()), nullptr);
    EXPECT_EQ(
        drainMessages(),
        (std::vector<Message>{{2, "Unable to create network trainer: null or not valid parent network provided."},
                              {0, "Unable to create network trainer. Unsupported or unknown kind of trainer Genetic"},
                              {2, "an error occurred while creating network trainer."}}));
}

// Randomizing without the flag reproduces its values: the draw, an overwrite of every parameter
// with 9, and a second draw end with the same values as the first.
TEST_F(Training, RandomizeWithoutTheFlagRepeatsItsValues) {
    CommandPtr description = command(compactFeedForward(2, 3, "TanSig", 1));
    std::unique_ptr<INetwork> network(newFeedForward(description.get()));
    auto helper = helperOn(network.get());
    ASSERT_TRUE(helper->randomize());
    std::vector<double> first(helper->getNPrms()), second(helper->getNPrms());
    helper->getPrmValues(first.data());
    helper->setPrmValues(std::vector<double>(second.size(), 9.0).data());
    ASSERT_TRUE(helper->randomize());
    helper->getPrmValues(second.data());
    EXPECT_EQ(first, second);

    // Each value is 2u - 1, with u built like RndGen::nextDouble from a generator seeded with
    // 1000, so the values lie in [-1, 1).
    std::mt19937 reference(1000);
    for (double v : first) {
        const uint32_t a = static_cast<uint32_t>(reference()) >> 5, b = static_cast<uint32_t>(reference()) >> 6;
        EXPECT_EQ(v, 2.0 * ((a * 67108864.0 + b) / 9007199254740992.0) - 1.0);
        EXPECT_GE(v, -1.0);
        EXPECT_LT(v, 1.0);
    }

    // A helper built only from a command, even with randomize set, has no network, so refresh and
    // both value transfers fail.
    std::unique_ptr<INetHelper> detached(newHelper(command(".H(\"stdHelper\") {\n randomize,bool,1\n}\n").get()));
    double value = 0;
    EXPECT_EQ(detached->getNetwork(), nullptr);
    EXPECT_FALSE(detached->refresh());
    EXPECT_FALSE(detached->getPrmValues(&value));
    EXPECT_FALSE(detached->setPrmValues(&value));
    // A clone stays bound to the same network and parameter count.
    std::unique_ptr<INetHelper> copy(helper->clone());
    EXPECT_EQ(copy->getNetwork(), network.get());
    EXPECT_EQ(copy->getNPrms(), helper->getNPrms());
}

TEST_F(Training, MeanSquaredErrorPerOutput) {
    CommandPtr description = command(compactFeedForward(1, 1, "linear", 2));
    std::unique_ptr<INetwork> network(newFeedForward(description.get()));
    auto helper = helperOn(network.get());
    // hidden = x; outputs x and 2x + 1.
    const std::vector<double> w = {0, 1, 0, 1, 1, 2};
    helper->setPrmValues(w.data());
    std::unique_ptr<ITrainData> data(newTrainData(1, 2));
    // With x = 1 the outputs are 1 and 3 against targets 1 and 4; with x = 2 they are 2 and 5
    // against 0 and 5. The squared errors per output are therefore 0 + 4 and 1 + 0, each averaged
    // over the 2 samples.
    const double x0 = 1, t0[] = {1, 4}, x1 = 2, t1[] = {0, 5};
    data->addSample(&x0, t0);
    data->addSample(&x1, t1);
    std::unique_ptr<INetFitness> mse(builder().createFitness("MSE", nullptr));
    double errors[2] = {};
    ASSERT_TRUE(mse->getErrors(network.get(), data.get(), errors));
    EXPECT_DOUBLE_EQ(errors[0], (0.0 + 4.0) / 2);
    EXPECT_DOUBLE_EQ(errors[1], (1.0 + 0.0) / 2);
    // The total is the sum of the per-output means: 2 + 0.5 = 2.5.
    EXPECT_DOUBLE_EQ(mse->getTotalError(network.get(), data.get()), 2.5);

    // Data with 2 inputs does not fit the 1-input network: getErrors fails and the total falls
    // back to 0.
    std::unique_ptr<ITrainData> wrong(newTrainData(2, 2));
    EXPECT_FALSE(mse->getErrors(network.get(), wrong.get(), errors));
    EXPECT_EQ(mse->getTotalError(network.get(), wrong.get()), 0.0);
    // With no samples the mean is 0 / 0, so the error is NaN.
    std::unique_ptr<ITrainData> none(newTrainData(1, 2));
    ASSERT_TRUE(mse->getErrors(network.get(), none.get(), errors));
    EXPECT_TRUE(std::isnan(errors[0]));

    double in = 0, out[2] = {};
    // Removing sample 0 moves the x = 2 sample to index 0 and leaves index 1 empty.
    EXPECT_TRUE(data->removeSample(0));
    EXPECT_FALSE(data->removeSample(1));
    EXPECT_TRUE(data->getSample(0, &in, out));
    EXPECT_EQ(in, 2);
    EXPECT_EQ(out[1], 5);
    EXPECT_FALSE(data->getSample(1, &in, out));
}

TEST_F(Training, LevenbergMarquardtFitsAndReportsEveryIteration) {
    makeNetwork("TanSig", " maxIter,int,200\n errTol,double,1e-8\n");
    auto data = samples([](double x) { return 0.4 * std::tanh(2 * x) + 0.1; }, 9, -1, 1);
    std::unique_ptr<INetFitness> mse(builder().createFitness("mse", nullptr));
    // Error of the randomized weights; the first table row may not exceed it.
    const double before = mse->getTotalError(network_.get(), data.get());
    std::unique_ptr<ITrainRslt> result(trainer_->train(data.get(), nullptr, nullptr));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getStatus(), 0);
    EXPECT_STREQ(result->getMessage(), "Performance goal met on error function.");
    EXPECT_LT(mse->getTotalError(network_.get(), data.get()), 1e-8) << "the network keeps the accepted parameters";
    EXPECT_GT(before, 1e-3);

    IImmTable* table = result->getTableInterface();
    // The LvnMar table has these six columns in this order.
    ASSERT_EQ(table->getNColumns(), 6u);
    const char* names[] = {"iteration", "evals", "totError", "testError", "dirDeriv", "muFactor"};
    for (size_t c = 0; c < 6; ++c) EXPECT_STREQ(table->getColumnName(c), names[c]);
    ASSERT_GE(table->getNRows(), 1u);
    double previous = before;
    // Rows are numbered from 0, and each row's error is at most the one before it, starting from
    // the initial error. testError stays 0 because no validation data is passed.
    for (size_t r = 0; r < table->getNRows(); ++r) {
        EXPECT_EQ(table->getInt(r, 0), static_cast<int>(r));
        EXPECT_LE(table->getDouble(r, 2), previous) << "the error never rises";
        previous = table->getDouble(r, 2);
        EXPECT_EQ(table->getDouble(r, 3), 0.0);
    }
    // The last row's evals exceeds the row count, so there are more function evaluations than
    // iterations.
    EXPECT_GT(table->getInt(table->getNRows() - 1, 1), static_cast<int>(table->getNRows()));
}

TEST_F(Training, LevenbergMarquardtStopReasons) {
    auto data = samples([](double x) { return x * x; }, 7, -1, 1);
    struct Case {
        const char* what;
        std::string body;
        int status;
        const char* message;
        size_t rows;
    };
    // An errTol of 1e6 is already met by the starting error, so no row is written. A maxIter of 0
    // still writes one row before stopping. A minGrad of 1e300 and a muMax of 1e-6 each stop the
    // run before the first row, with status 1.
    const Case cases[] = {
        {"goal met before any step", " maxIter,int,10\n errTol,double,1e6\n", 0,
         "Performance goal met on error function.", 0},
        {"one step only", " maxIter,int,0\n errTol,double,0\n", 1,
         "Maximum number of iterations exceeded, performance goal not met.", 1},
        {"gradient small from the start", " maxIter,int,10\n errTol,double,0\n minGrad,double,1e300\n", 1,
         "Minimum gradient reached, performance goal not met.", 0},
        {"mu beyond its limit", " maxIter,int,10\n errTol,double,0\n muMax,double,1e-6\n", 1,
         "Maximum MU reached, performance goal not met.", 0},
    };
    for (const Case& c : cases) {
        makeNetwork("LogSig", c.body);
        std::unique_ptr<ITrainRslt> result(trainer_->train(data.get(), nullptr, nullptr));
        EXPECT_EQ(result->getStatus(), c.status) << c.what;
        EXPECT_STREQ(result->getMessage(), c.message) << c.what;
        EXPECT_EQ(result->getTableInterface()->getNRows(), c.rows) << c.what;
    }

    // A task that reports it is not running stops training with status 0 and the user termination
    // message.
    struct Stop : ITrainTsk {
        bool isRunning() override { return false; }
    } stop;
    makeNetwork("LogSig", " maxIter,int,10\n errTol,double,0\n");
    std::unique_ptr<ITrainRslt> stopped(trainer_->train(data.get(), nullptr, &stop));
    EXPECT_EQ(stopped->getStatus(), 0);
    EXPECT_STREQ(stopped->getMessage(), "User termination (Training has been stopped by the user).");

    // Samples with 3 inputs do not fit the network: the run returns status 2 and an empty table.
    std::unique_ptr<ITrainData> wrong(newTrainData(3, 1));
    std::unique_ptr<ITrainRslt> refused(trainer_->train(wrong.get(), nullptr, nullptr));
    EXPECT_EQ(refused->getStatus(), 2);
    EXPECT_EQ(refused->getTableInterface()->getNRows(), 0u);
}

TEST_F(Training, RisingValidationErrorStopsTheRun) {
    // The validation targets are the negated training targets, so validation error rises as the
    // network fits the training set. An overfittingIters of 3 bounds how long that rise is
    // tolerated.
    makeNetwork("linear", " maxIter,int,100\n errTol,double,0\n minGrad,double,0\n overfittingIters,int,3\n");
    auto training = samples([](double x) { return 0.5 * x; }, 5, -1, 1);
    auto validation = samples([](double x) { return -0.5 * x; }, 5, -1, 1);
    std::unique_ptr<INetFitness> mse(builder().createFitness("mse", nullptr));
    // best starts at the validation error of the randomized weights.
    double best = mse->getTotalError(network_.get(), validation.get());
    std::unique_ptr<ITrainRslt> result(trainer_->train(training.get(), validation.get(), nullptr));
    EXPECT_EQ(result->getStatus(), 1);
    EXPECT_STREQ(result->getMessage(),
                 "Training stopped due to increasing error on validation set, performance goal not met");
    IImmTable* table = result->getTableInterface();
    const size_t rows = table->getNRows();
    ASSERT_GE(rows, 4u);
    // Four rows in a row above the best validation error so far end the run, at the fourth.
    for (size_t r = 0; r + 4 < rows; ++r) best = std::min(best, table->getDouble(r, 3));
    for (size_t r = rows - 4; r < rows; ++r) EXPECT_GT(table->getDouble(r, 3), best) << r;
    // The training error still fell over the run.
    EXPECT_LT(table->getDouble(rows - 1, 2), table->getDouble(0, 2));
}

// The LstSqr command is refused without errTol and without maxIter, with one message each; its
// kind also matches without regard to case.
TEST_F(Training, LeastSquaresTrainerCommand) {
    CommandPtr noTolerance = command(trainerCommand("LstSqr", " maxIter,int,10\n" + kComponents));
    EXPECT_EQ(builder().createTrainer("LSTSQR", noTolerance.get()), nullptr);
    EXPECT_EQ(drainMessages(),
              (std::vector<Message>{
                  {2, "Unable to create Least Squared Trainer, property 'errTol' is missing or wrongly formatted."}}));
    CommandPtr noIterations = command(trainerCommand("LstSqr", " errTol,double,0\n" + kComponents));
    EXPECT_EQ(builder().createTrainer("LstSqr", noIterations.get()), nullptr);
    EXPECT_EQ(drainMessages(),
              (std::vector<Message>{
                  {2, "Unable to create Least Squared Trainer, property 'maxIter' is missing or wrongly formatted."}}));
}

// The LstSqr table has 7 columns, with maxObjErr third. Its first row is written before any step:
// iteration 0, one evaluation, an error equal to the initial mse, and a step and dirDeriv of 0.
// Both a maxIter of 0 and a single allowed line-search trial end the run right after that row.
TEST_F(Training, LeastSquaresFirstRowAndEarlyStops) {
    auto data = samples([](double x) { return x * x - 0.5; }, 7, -1, 1);
    std::unique_ptr<INetFitness> mse(builder().createFitness("mse", nullptr));
    struct Case {
        const char* what;
        std::string body;
        const char* message;
    };
    const Case cases[] = {
        {"no iteration", " maxIter,int,0\n errTol,double,0\n", "Maximum number of iterations exceeded."},
        {"one trial allowed", " maxIter,int,5\n errTol,double,0\n maxLineSearch,int,1\n",
         "Maximum number of line-search iteration reached, unable to converge to the required variable tolerances."},
    };
    for (const Case& c : cases) {
        makeNetwork("TanSig", c.body, "LstSqr");
        const double initial = mse->getTotalError(network_.get(), data.get());
        std::unique_ptr<ITrainRslt> result(trainer_->train(data.get(), nullptr, nullptr));
        EXPECT_EQ(result->getStatus(), 1) << c.what;
        EXPECT_STREQ(result->getMessage(), c.message) << c.what;
        IImmTable* table = result->getTableInterface();
        ASSERT_EQ(table->getNColumns(), 7u);
        EXPECT_STREQ(table->getColumnName(2), "maxObjErr");
        ASSERT_EQ(table->getNRows(), 1u) << c.what;
        EXPECT_EQ(table->getInt(0, 0), 0);
        EXPECT_EQ(table->getInt(0, 1), 1);
        EXPECT_EQ(table->getDouble(0, 2), initial) << "one output: its error is the largest";
        EXPECT_EQ(table->getDouble(0, 3), initial);
        EXPECT_EQ(table->getDouble(0, 5), 0.0);
        EXPECT_EQ(table->getDouble(0, 6), 0.0);
    }
}

TEST_F(Training, LeastSquaresLowersTheError) {
    makeNetwork("TanSig", " maxIter,int,40\n errTol,double,1e-12\n", "LstSqr");
    auto data = samples([](double x) { return 0.3 * std::tanh(1.5 * x) - 0.2; }, 9, -1, 1);
    std::unique_ptr<INetFitness> mse(builder().createFitness("mse", nullptr));
    const double initial = mse->getTotalError(network_.get(), data.get());
    std::unique_ptr<ITrainRslt> result(trainer_->train(data.get(), nullptr, nullptr));
    EXPECT_EQ(result->getStatus(), 1);
    IImmTable* table = result->getTableInterface();
    // At least one row past the first shows that a step was taken.
    ASSERT_GE(table->getNRows(), 2u) << result->getMessage();
    const size_t last = table->getNRows() - 1;
    EXPECT_LT(table->getDouble(last, 3), initial / 10) << result->getMessage();
    EXPECT_EQ(mse->getTotalError(network_.get(), data.get()), table->getDouble(last, 3))
        << "the network keeps the values last written";
    // Every row after the first carries its own index as its iteration number.
    for (size_t r = 1; r <= last; ++r) EXPECT_EQ(table->getInt(r, 0), static_cast<int>(r));
}

// Exact results of a few runs, recorded from the trainer as it stood when these were
// written: the last row of the table and the weights the network keeps. Any change to the
// arithmetic or its order shows here.
TEST_F(Training, LeastSquaresRunsAreReproducedBitForBit) {
    // The hidden transfer kind, the number of outputs, the trainer body, and whether the
    // validation set is passed to train.
    struct Setup {
        const char* transfer;
        int outputs;
        const char* body;
        bool validation;
    };
    // The row count, then the last row: iteration, evals, maxObjErr, totError, testError, step
    // and dirDeriv.
    struct LastRow {
        size_t rows;
        int iteration, evals;
        double values[5];
    };
    struct Case {
        const char* what;
        Setup setup;
        const char* message;
        LastRow last;
        // The weights expected from the helper, in its order, compared exactly.
        std::vector<double> weights;
    };
    const Case cases[] = {
        {"until the step vanishes",
         {"TanSig", 1, " maxIter,int,40\n errTol,double,1e-12\n", false},
         "Step size is too small, unable to converge to the required variable tolerances",
         {19,
          18,
          136,
          {0x1.01257c053ac51p-11, 0x1.01257c053ac51p-11, 0, -0x1.f633e4b51e2f5p-25, -0x1.9e0393e055b06p-27}},
         {0x1.b3a74ea582fccp-4, -0x1.603d13ece7e42p-1, 0x1.ee7aaf5ffceaap-1, -0x1.b98b3499abf4p-6, 0x1.349895e598ad8p-1,
          -0x1.e9cfc55347494p-2, -0x1.056049bd4d38dp+0}},
        {"two outputs, validated",
         {"LogSig", 2, " maxIter,int,40\n errTol,double,1e-12\n", true},
         "Training stopped due to increasing error on validation set, performance goal not met.",
         {23,
          22,
          160,
          {0x1.4468cf631ca69p-7, 0x1.29e10ee12a32p-6, 0x1.20f164f88c688p-2, 0x1.b06d282187393p+5,
           -0x1.d3ddfb99ebd9dp-20}},
         {0x1.9fe0d13fcfc92p-3, -0x1.4b178d9f1f13dp+0, 0x1.d011ba8f43779p-1, 0x1.0d844c41281f1p-2, 0x1.9bc7b5f8df504p-1,
          -0x1.7c963e487a06ap-1, -0x1.b2cbe470a4cd5p-1, 0x1.2e7bb1ced4a2p-10, -0x1.0b1784b20ac6ep+0,
          0x1.cb040550e3b21p-1}},
        {"short line searches to the goal",
         {"linear", 1, " maxIter,int,25\n errTol,double,1e-3\n maxLineSearch,int,8\n", false},
         "Convergence reached on Objective function.",
         {6, 5, 28, {0x1.e8ad95a1b910cp-11, 0x1.e8ad95a1b910cp-11, 0, 0x1.739cd8ee5f1ccp+2, -0x1.4afc0cfcefa9bp-23}},
         {0x1.32421afb9f0efp-2, -0x1.7101002bd37fbp-1, 0x1.c660131e120ffp-1, 0x1.791654c8264a5p-5, 0x1.846072025f132p-1,
          -0x1.018b07e7eb35cp-1, -0x1.cf6d043aee84ap-1}},
    };
    // 0.3 tanh(1.5 x) - 0.2 (its negation for validation) and 0.5 x + 0.1.
    const auto data = [](int outputs, double sign, int count) {
        std::unique_ptr<ITrainData> d(newTrainData(1, outputs));
        for (int i = 0; i < count; ++i) {
            // sign flips only the first target. With 9 points, x steps by 0.25; with 5 points, by
            // 0.5.
            const double x = -1.0 + 2.0 * i / (count - 1);
            const double y[2] = {sign * (0.3 * std::tanh(1.5 * x) - 0.2), 0.5 * x + 0.1};
            d->addSample(&x, y);
        }
        return d;
    };
    // Each case builds its own network and trainer and randomizes from the same seed. EXPECT_EQ
    // compares the doubles exactly, so any change in value or in the order of the arithmetic
    // shows.
    for (const Case& c : cases) {
        const Setup& setup = c.setup;
        CommandPtr description = command(compactFeedForward(1, 2, setup.transfer, setup.outputs));
        std::unique_ptr<INetwork> network(newFeedForward(description.get()));
        CommandPtr definition = command(trainerCommand("LstSqr", setup.body + kComponents));
        std::unique_ptr<INetTrainer> trainer(newTrainer(definition.get(), network.get()));
        ASSERT_NE(trainer, nullptr) << c.what;
        ASSERT_TRUE(trainer->getHelper()->randomize());
        // Training uses 9 points and validation 5; validation is passed only when the setup asks
        // for it.
        auto training = data(setup.outputs, 1.0, 9), validation = data(setup.outputs, -1.0, 5);
        std::unique_ptr<ITrainRslt> result(
            trainer->train(training.get(), setup.validation ? validation.get() : nullptr, nullptr));
        EXPECT_STREQ(result->getMessage(), c.message) << c.what;
        IImmTable* table = result->getTableInterface();
        ASSERT_EQ(table->getNRows(), c.last.rows) << c.what;
        const size_t last = c.last.rows - 1;
        EXPECT_EQ(table->getInt(last, 0), c.last.iteration) << c.what;
        EXPECT_EQ(table->getInt(last, 1), c.last.evals) << c.what;
        // Columns 2 to 6 of the last row, checked against the five expected values.
        for (size_t k = 0; k < 5; ++k)
            EXPECT_EQ(table->getDouble(last, k + 2), c.last.values[k]) << c.what << " column " << k + 2;
        std::vector<double> weights(trainer->getHelper()->getNPrms());
        trainer->getHelper()->getPrmValues(weights.data());
        EXPECT_EQ(weights, c.weights) << c.what;
    }
}

TEST_F(Training, LeastSquaresStopsWhenNothingCanImprove) {
    // The linear hidden kind lets the identity weights below reproduce x exactly; the large
    // maxLineSearch rules out the line-search limit as the reason the run stops.
    makeNetwork("linear", " maxIter,int,10\n errTol,double,0\n maxLineSearch,int,500\n", "LstSqr");
    // Weights that make the network the identity, and data it already fits exactly.
    const std::vector<double> identity = {0, 1, 0, 1, 0, 1, 0};
    // The 1-2-1 network has 7 parameters, the length of the list.
    ASSERT_EQ(trainer_->getHelper()->getNPrms(), identity.size());
    trainer_->getHelper()->setPrmValues(identity.data());
    auto data = samples([](double x) { return x; }, 5, -1, 1);
    std::unique_ptr<ITrainRslt> result(trainer_->train(data.get(), nullptr, nullptr));
    EXPECT_EQ(result->getStatus(), 1);
    EXPECT_STREQ(result->getMessage(), "No improvement on the residual function and up-hill direction. Exiting.");
    // Two rows are written: the starting row and one attempt that finds nothing to improve.
    EXPECT_EQ(result->getTableInterface()->getNRows(), 2u);
}

}  // namespace
