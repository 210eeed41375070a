#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../src/flatnet.h"
#include "../src/network.h"
#include "fixtures.h"

namespace {

using namespace nettest;
using namespace kvAnn;

const std::string kComponents = " .PARAMETER_HELPER(\"stdHelper\") {\n }\n .FITNESS_FUNCTION(\"mse\") {\n }\n";

// Two inputs and `outputs` outputs, all scaled from ranges that are not [-1, 1], so that
// the derivatives pass through the scaling too; one hidden layer per transfer kind.
std::string scaledFeedForward(const std::vector<const char*>& layers, int outputs) {
    std::string text = ".NET() {\n";
    for (const char* range : {"min,double,-3\n max,double,5", "min,double,0\n max,double,2"})
        text += " .INPUT_NODE() {\n  .SCALE_FUNCTION(\"linear\") {\n  " + std::string(range) + "\n  }\n }\n";
    for (const char* kind : layers)
        text += " .INNER_LAYER() {\n  nodes,int,3\n  .TRANSFER_FUNCTION(\"" + std::string(kind) + "\") {\n  }\n }\n";
    for (int j = 0; j < outputs; ++j)
        text +=
            " .OUTPUT_NODE() {\n  .TRANSFER_FUNCTION(\"linear\") {\n  }\n"
            "  .SCALE_FUNCTION(\"linear\") {\n   min,double,10\n   max,double,14\n  }\n }\n";
    return text + "}\n";
}

std::string trainerCommand(const std::string& body, const char* kind = "LvnMar") {
    return std::string(".TRAINER_CREATE(\"") + kind + "\") {\n" + body + kComponents + "}\n";
}

// The flat network's outputs and derivatives against the network's own evaluation and
// its central differences, at random weights and at points enough to fill more than one
// chunk of samples.
void expectExactJacobian(INetwork* network, const std::string& what) {
    auto helper = helperOn(network);
    const size_t P = helper->getNPrms(), O = network->getNOutputs(), N = network->getNInputs();
    constexpr size_t S = 131;
    std::mt19937 random(17);
    std::uniform_real_distribution<double> uniform(-1.5, 1.5);
    std::vector<double> w(P), shifted(P), x(S * N), scaled(S * N), y(S * O), yForward(S * O), yNet(O), up(O), down(O);
    std::vector<double> jacobianT(P * S * O);
    for (double& v : w) v = uniform(random);
    FlatNetwork flat;
    ASSERT_TRUE(flat.compile(network, *helper)) << what;
    ASSERT_EQ(flat.getNPrms(), P) << what;
    for (size_t s = 0; s < S; ++s) {
        for (size_t i = 0; i < N; ++i) x[s * N + i] = 1.0 + 2.0 * uniform(random);
        flat.scaleInputs(x.data() + s * N, scaled.data() + s * N);
    }
    flat.jacobian(w.data(), scaled.data(), S, y.data(), jacobianT.data(), S * O);
    flat.forward(w.data(), scaled.data(), S, yForward.data());
    EXPECT_EQ(y, yForward) << what;
    for (size_t s = 0; s < S; ++s) {
        helper->setPrmValues(w.data());
        network->evaluate(x.data() + s * N, yNet.data(), 0);
        for (size_t j = 0; j < O; ++j)
            EXPECT_EQ(y[s * O + j], yNet[j]) << what << ": the outputs are the network's to the last bit";
        if (s % 10 != 0 && s != S - 1) continue;  // derivatives at a sample of the points
        for (size_t p = 0; p < P; ++p) {
            const double h = 1e-6 * std::max(1.0, std::fabs(w[p]));
            shifted = w;
            shifted[p] = w[p] + h;
            helper->setPrmValues(shifted.data());
            network->evaluate(x.data() + s * N, up.data(), 0);
            shifted[p] = w[p] - h;
            helper->setPrmValues(shifted.data());
            network->evaluate(x.data() + s * N, down.data(), 0);
            for (size_t j = 0; j < O; ++j) {
                const double central = (up[j] - down[j]) / (2.0 * h);
                EXPECT_NEAR(jacobianT[p * S * O + s * O + j], central, 1e-6 * (1.0 + std::fabs(central)))
                    << what << ": output " << j << ", parameter " << p << ", point " << s;
            }
        }
    }
}

class Backpropagation : public NetTest {};

TEST_F(Backpropagation, JacobianOfEveryTransferKindAndNetworkShape) {
    for (const char* kind :
         {"TanSig", "LogSig", "linear", "RadBas", "TriBas", "SatSymLinear", "PosLinear", "SatPosLinear", "PosStep"}) {
        CommandPtr description = command(scaledFeedForward({kind}, 1));
        std::unique_ptr<INetwork> network(newFeedForward(description.get()));
        ASSERT_NE(network, nullptr) << kind;
        expectExactJacobian(network.get(), kind);
    }
    CommandPtr layered = command(scaledFeedForward({"TanSig", "LogSig", "RadBas"}, 2));
    std::unique_ptr<INetwork> deep(newFeedForward(layered.get()));
    expectExactJacobian(deep.get(), "three layers, two outputs");

    CommandPtr radial = command(".NET() {\n nInputs,int,2\n nOutputs,int,2\n nodes,int,4\n}\n");
    std::unique_ptr<INetwork> rbf(newRadialBasis(radial.get()));
    ASSERT_NE(rbf, nullptr);
    expectExactJacobian(rbf.get(), "radial basis");
}

// A transfer function the trainer knows no derivative of.
class SoftSign : public TrnsFncBase {
public:
    ITrnsFnc* clone() const override { return new SoftSign; }
    const char* getKind() const override { return "SoftSign"; }
    double eval(double x) const override { return x / (1.0 + std::fabs(x)); }
};

TEST_F(Backpropagation, UnknownPartsAreTrainedByDifferences) {
    // 1 input, two SoftSign nodes, one linear output, wired as construction wires them.
    std::vector<IInputNode*> inputs = {new FFInputNode(new NullScaleFnc)};
    std::vector<IInnerNode*> inner = {new FFInnerNode(new SoftSign), new FFInnerNode(new SoftSign),
                                      new FFInnerNode(new LinearTrnsFnc)};
    const auto link = [](INode* from, IInnerNode* to) {
        FFNodeLnk* l = new FFNodeLnk;
        l->setFromNode(from);
        l->setToNode(to);
        to->addLink(l);
    };
    for (int k = 0; k < 2; ++k) link(inputs[0], inner[k]), link(inner[k], inner[2]);
    std::vector<IOutputNode*> outputs = {new FFOutputNode(new NullScaleFnc)};
    outputs[0]->setSource(inner[2]);
    FFNetwork network(inputs, outputs, inner);

    auto helper = helperOn(&network);
    FlatNetwork flat;
    EXPECT_FALSE(flat.compile(&network, *helper));

    CommandPtr definition = command(trainerCommand(" maxIter,int,30\n errTol,double,1e-10\n"));
    std::unique_ptr<INetTrainer> trainer(newTrainer(definition.get(), &network));
    ASSERT_NE(trainer, nullptr);
    trainer->getHelper()->randomize();
    std::unique_ptr<ITrainData> data(newTrainData(1, 1));
    for (int i = 0; i < 9; ++i) {
        const double x = -1.0 + i / 4.0, y = 0.7 * x / (1.0 + std::fabs(2.0 * x));
        data->addSample(&x, &y);
    }
    std::unique_ptr<INetFitness> mse(builder().createFitness("mse", nullptr));
    const double before = mse->getTotalError(&network, data.get());
    std::unique_ptr<ITrainRslt> result(trainer->train(data.get(), nullptr, nullptr));
    EXPECT_LT(mse->getTotalError(&network, data.get()), before / 100) << result->getMessage();
}

class LevenbergMarquardt : public NetTest {
protected:
    struct Run {
        std::vector<std::vector<double>> rows;  // totError, testError, dirDeriv, muFactor
        std::vector<int> counts;                // iteration, evals per row
        std::vector<double> weights;
        std::string message;
        int status = -1;
    };

    // A 1-6-1 TanSig network trained with the body's settings, from the helper's seed.
    Run train(const std::string& body, ITrainData* data, ITrainData* validation = nullptr, int nodes = 6) {
        CommandPtr description = command(compactFeedForward(1, nodes, "TanSig", 1));
        network_.reset(newFeedForward(description.get()));
        CommandPtr definition = command(trainerCommand(body));
        std::unique_ptr<INetTrainer> trainer(newTrainer(definition.get(), network_.get()));
        Run run;
        if (!trainer) return run;
        trainer->getHelper()->randomize();
        std::unique_ptr<ITrainRslt> result(trainer->train(data, validation, nullptr));
        IImmTable* table = result->getTableInterface();
        for (size_t r = 0; r < table->getNRows(); ++r) {
            run.counts.push_back(table->getInt(r, 0));
            run.counts.push_back(table->getInt(r, 1));
            run.rows.push_back(
                {table->getDouble(r, 2), table->getDouble(r, 3), table->getDouble(r, 4), table->getDouble(r, 5)});
        }
        run.weights.resize(trainer->getHelper()->getNPrms());
        trainer->getHelper()->getPrmValues(run.weights.data());
        run.message = result->getMessage();
        run.status = result->getStatus();
        return run;
    }

    // count samples of a bump with, from `noise` on, a seeded disturbance.
    static std::unique_ptr<ITrainData> samples(int count, double noise, unsigned seed = 5) {
        std::mt19937 random(seed);
        std::normal_distribution<double> normal(0.0, 1.0);
        std::unique_ptr<ITrainData> data(newTrainData(1, 1));
        for (int i = 0; i < count; ++i) {
            const double x = -1.0 + 2.0 * (i + 0.5) / count;
            const double y = std::exp(-4.0 * x * x) + 0.3 * x + noise * normal(random);
            data->addSample(&x, &y);
        }
        return data;
    }

    double error(ITrainData* data) {
        std::unique_ptr<INetFitness> mse(builder().createFitness("mse", nullptr));
        return mse->getTotalError(network_.get(), data);
    }

    // The same run to the bit: its table, counts, weights and message.
    static void expectSameRun(const Run& got, const Run& expected) {
        EXPECT_EQ(got.rows, expected.rows);
        EXPECT_EQ(got.counts, expected.counts);
        EXPECT_EQ(got.weights, expected.weights);
        EXPECT_EQ(got.message, expected.message);
    }

    static double squaredNorm(const std::vector<double>& w) {
        double sum = 0.0;
        for (double v : w) sum += v * v;
        return sum;
    }

    std::unique_ptr<INetwork> network_;
};

TEST_F(LevenbergMarquardt, BackpropagationFollowsTheDifferencesIterates) {
    auto data = samples(15, 0.0);
    const std::string body = " maxIter,int,12\n errTol,double,0\n";
    const Run exact = train(body, data.get());
    const Run differences = train(body + " differences,bool,1\n", data.get());
    ASSERT_EQ(exact.rows.size(), 13u) << exact.message;
    ASSERT_EQ(exact.counts, differences.counts) << "the same steps are accepted";
    // The differences carry errors of about 1e-7 of each derivative; the first step solves
    // with them once, later steps build on the first, through normal equations whose
    // condition magnifies them: the runs agree to the accuracy of the differences, no closer.
    EXPECT_NEAR(exact.rows[0][0], differences.rows[0][0], 1e-5 * differences.rows[0][0]);
    EXPECT_NEAR(exact.rows[0][2], differences.rows[0][2], 1e-6 * differences.rows[0][2]);
    for (size_t r = 0; r < exact.rows.size(); ++r) {
        EXPECT_EQ(exact.rows[r][3], differences.rows[r][3]) << "mu, row " << r;
        EXPECT_NEAR(exact.rows[r][0], differences.rows[r][0], 1e-2 * differences.rows[r][0]) << "row " << r;
    }
    for (size_t p = 0; p < exact.weights.size(); ++p)
        EXPECT_NEAR(exact.weights[p], differences.weights[p], 1e-3 * (1.0 + std::fabs(differences.weights[p])));
}

TEST_F(LevenbergMarquardt, NeutralSettingsChangeNothing) {
    auto data = samples(20, 0.05);
    auto validation = samples(10, 0.05, 9);
    const std::string body = " maxIter,int,40\n errTol,double,0\n";
    const std::string neutral = body + " decay,double,0\n validation,double,0\n starts,int,1\n";
    for (ITrainData* held : {static_cast<ITrainData*>(nullptr), validation.get()}) {
        const Run plain = train(body, data.get(), held);
        const Run same = train(neutral, data.get(), held);
        expectSameRun(same, plain);
    }
}

TEST_F(LevenbergMarquardt, HeldOutSamplesStopTheRunAndTheBestWeightsAreKept) {
    // Noisy samples that twelve nodes can chase, and clean ones to judge them by.
    auto data = samples(30, 0.15);
    auto clean = samples(40, 0.0, 11);
    const std::string body = " maxIter,int,300\n errTol,double,0\n minGrad,double,0\n overfittingIters,int,4\n";
    const Run last = train(body, data.get(), clean.get(), 12);
    const double lastError = error(clean.get());
    const Run best = train(body + " validation,double,0.25\n", data.get(), clean.get(), 12);
    const double bestError = error(clean.get());
    EXPECT_EQ(best.message, "Training stopped due to increasing error on validation set, performance goal not met");
    double least = std::numeric_limits<double>::infinity();
    for (const auto& row : best.rows) least = std::min(least, row[1]);
    EXPECT_EQ(bestError, least) << "the kept weights are those of the best held-out error";
    EXPECT_GT(best.rows.back()[1], least);
    EXPECT_LT(bestError, lastError) << "without the setting the last weights stay";
    EXPECT_EQ(last.rows.back()[1], lastError);

    // Two nodes on clean samples: the run settles where it can get no closer, the held-out
    // error still falling by ever less. A fall of less than a thousandth over the patience
    // counts as none, so the run ends long before the limit.
    auto smooth = samples(40, 0.0, 3);
    const Run stalled = train(body + " validation,double,0.25\n", smooth.get(), nullptr, 2);
    EXPECT_LT(stalled.rows.size(), 100u);
    EXPECT_EQ(stalled.message, "Training stopped due to increasing error on validation set, performance goal not met");

    // Held out from the training samples: the seed decides which.
    const std::string share = body + " validation,double,0.3\n";
    const Run a = train(share, data.get(), nullptr, 12);
    const Run again = train(share, data.get(), nullptr, 12);
    EXPECT_EQ(a.weights, again.weights);
    ASSERT_FALSE(a.rows.empty());
    EXPECT_GT(a.rows.back()[1], 0.0) << "the held-out error is reported";
    // Too few samples to hold any out: the run trains on all of them.
    auto one = samples(1, 0.0);
    const Run single = train(share, one.get());
    EXPECT_FALSE(single.rows.empty()) << single.message;
    EXPECT_EQ(single.rows.back()[1], 0.0);
}

TEST_F(LevenbergMarquardt, SeveralStartsKeepTheBestRunAndItsTable) {
    auto data = samples(25, 0.0);
    const std::string body = " maxIter,int,25\n errTol,double,0\n";
    const Run one = train(body, data.get(), nullptr, 3);
    const double oneError = error(data.get());
    const Run four = train(body + " starts,int,4\n", data.get(), nullptr, 3);
    const double fourError = error(data.get());
    EXPECT_LT(fourError, oneError) << "a later start found a better fit on this problem";
    EXPECT_EQ(four.rows.back()[0], fourError) << "the table is the kept run's";
    EXPECT_EQ(one.rows.back()[0], oneError);
    EXPECT_EQ(train(body + " starts,int,4\n", data.get(), nullptr, 3).weights, four.weights) << "seeded";
}

TEST_F(LevenbergMarquardt, StartsThatGoOnAfterTheProbeGoOnExactly) {
    // Two starts: both go a fifth of the way, the better one on to the limit. On these
    // samples that is the first start, the network's own weights: its table and weights
    // must be those of the same run made alone, with no seam at the probe.
    auto data = samples(25, 0.02);
    const std::string body = " maxIter,int,40\n errTol,double,0\n minGrad,double,0\n";
    const Run alone = train(body, data.get(), nullptr, 6);
    const Run raced = train(body + " starts,int,2\n", data.get(), nullptr, 6);
    ASSERT_GT(alone.rows.size(), 9u) << "past the probe: " << alone.message;
    expectSameRun(raced, alone);
}

TEST_F(LevenbergMarquardt, DecayShrinksTheWeights) {
    auto data = samples(20, 0.1);
    const std::string body = " maxIter,int,60\n errTol,double,0\n";
    const Run free = train(body, data.get(), nullptr, 8);
    const Run decayed = train(body + " decay,double,0.01\n", data.get(), nullptr, 8);
    EXPECT_LT(squaredNorm(decayed.weights), 0.5 * squaredNorm(free.weights));
    EXPECT_GT(decayed.rows.back()[0], free.rows.back()[0]) << "the error column is the plain training error";
}

TEST_F(LevenbergMarquardt, AutomaticDecayKeepsANetworkFromChasingNoise) {
    // Twelve nodes on thirty noisy samples: unchecked, the network follows the noise.
    auto data = samples(30, 0.15);
    auto clean = samples(200, 0.0, 11);
    const std::string body = " maxIter,int,200\n errTol,double,0\n minGrad,double,0\n";
    const Run free = train(body, data.get(), nullptr, 12);
    const double freeError = error(clean.get());
    const Run chosen = train(body + " decay,string,\"auto\"\n", data.get(), nullptr, 12);
    const double chosenError = error(clean.get());
    EXPECT_LT(chosenError, 0.5 * freeError);
    EXPECT_LT(squaredNorm(chosen.weights), 0.1 * squaredNorm(free.weights));
    EXPECT_GT(chosen.rows.back()[0], free.rows.back()[0]) << "it no longer fits the noise";
    // Noise of 0.15 on the samples: the kept fit is about that far from them, not closer.
    EXPECT_GT(chosen.rows.back()[0], 0.5 * 0.15 * 0.15);

    // The chosen decay is part of a run's state: a start that goes on after the probe goes
    // on as if alone.
    const Run alone = train(body + " decay,string,\"auto\"\n", data.get(), nullptr, 6);
    const Run raced = train(body + " decay,string,\"auto\"\n starts,int,2\n", data.get(), nullptr, 6);
    ASSERT_GT(alone.rows.size(), 41u) << "past the probe: " << alone.message;
    expectSameRun(raced, alone);
}

TEST_F(LevenbergMarquardt, WrongSettingsAreRefusedWithTheirReason) {
    const std::string lm = "Unable to create Levenberg-Marquardt Trainer, ";
    const std::string base = " maxIter,int,10\n errTol,double,0\n";
    const std::string decay = lm + "property 'decay' must be auto or a number of at least 0.";
    const std::string validation = lm + "property 'validation' must be a number of at least 0 and below 1.";
    const std::string starts = lm + "property 'starts' must be a whole number from 1 to 1000000.";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::string body;
        const char* property;  // added as a not-a-number DOUBLE when not null
        std::string message;
    };
    const Case cases[] = {
        {"negative decay", base + " decay,double,-0.1\n", nullptr, decay},
        {"decay not a number", base, "decay", decay},
        {"decay as text", base + " decay,string,\"small\"\n", nullptr, decay},
        {"validation of 1", base + " validation,double,1\n", nullptr, validation},
        {"validation of 1.5", base + " validation,double,1.5\n", nullptr, validation},
        {"negative validation", base + " validation,double,-0.2\n", nullptr, validation},
        {"validation not a number", base, "validation", validation},
        {"no starts", base + " starts,int,0\n", nullptr, starts},
        {"a fraction of starts", base + " starts,double,2.5\n", nullptr, starts},
        {"starts not a number", base, "starts", starts},
    };
    for (const Case& c : cases) {
        CommandPtr definition = command(trainerCommand(c.body));
        if (c.property) definition->addProperty(newDoubleProperty(c.property, nan));
        EXPECT_EQ(builder().createTrainer("LvnMar", definition.get()), nullptr) << c.what;
        EXPECT_EQ(drainMessages(), (std::vector<Message>{{2, c.message}})) << c.what;
    }
    for (const char* decay : {" decay,int,0\n", " decay,string,\"auto\"\n", " decay,string,\"AUTO\"\n"}) {
        CommandPtr accepted = command(trainerCommand(base + decay + " validation,double,0.99\n starts,double,3\n"));
        std::unique_ptr<INetTrainer> trainer(builder().createTrainer("LvnMar", accepted.get()));
        EXPECT_NE(trainer, nullptr) << "whole numbers of either type, " << decay;
    }

    CommandPtr leastSquares = command(trainerCommand(base + " starts,int,3\n", "LstSqr"));
    EXPECT_EQ(builder().createTrainer("LstSqr", leastSquares.get()), nullptr);
    EXPECT_EQ(drainMessages(),
              (std::vector<Message>{{2,
                                     "Unable to create Least Squared Trainer, property 'starts' is read by the "
                                     "Levenberg-Marquardt trainer only."}}));
}

}  // namespace
