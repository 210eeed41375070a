/*
 * Tests the neural-network response surface: loading feed-forward and radial-basis network status
 * files, checking their outputs against hand-worked formulas, and rebuilding a surface from its
 * own status. It also covers refusing statuses that do not fit the network, passing
 * network-library messages to the logger, turning model settings into a trainer definition,
 * training on samples, and surviving damaged files. The NetworkSurfaces fixture starts a
 * DllEntityManager with a capturing logger, so each test loads through table_ and can read
 * logger_.events afterwards. As the tests assert, a successful load returns a handle of 1 or more
 * and a refused one returns -2.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <cmdlib/preparser.h>
#include <cmdlib/typedread.h>
#include <modellib/annrspsrf.h>
#include <modellib/entitymanager.h>
#include <modellib/statusfile.h>

#include "capturing_logger.h"
#include "status_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace modellib;
using CommandPtr = std::unique_ptr<ICommand>;
using namespace statusfixtures;

// Finds the first PARAMETERS_DATA command under the status of root; the refusal cases below edit
// this command.
ICommand* parametersOf(ICommand* root) { return statusOf(root)->findCommand("PARAMETERS_DATA", 0, false); }

// The two outputs of ffnet2.txt worked out by hand.
void expectedFeedForward(double x, double y, double out[2]) {
    // Maps x from [0, 10] and y from [-5, 5] onto [-1, 1]; for example x = 2.5 gives xs = -0.5 and
    // y = 1 gives ys = 0.2.
    const double xs = 2.0 * x / 10.0 - 1.0, ys = 2.0 * (y + 5.0) / 10.0 - 1.0;
    // Each hidden node takes a bias and one weight per input, so the two hidden nodes use six
    // parameters.
    const double h1 = std::tanh(0.1 + 0.2 * xs - 0.3 * ys);
    const double h2 = std::tanh(-0.4 + 0.5 * xs + 0.6 * ys);
    // The first output is rescaled from [-1, 1] onto [0, 100], which is why its tolerance below is
    // looser than the second output's.
    out[0] = (0.7 - 0.8 * h1 + 0.9 * h2 + 1.0) * 0.5 * 100.0;
    // The second output is the plain sum of the hidden nodes, with no rescaling.
    out[1] = h1 + h2;
}

// The output of rbfnet1.txt worked out by hand.
double expectedRadialBasis(double t) {
    // At t = 1, ts = 0, so b1 = exp(-2 * 0.09) and b2 = exp(-2 * 0.04).
    const double ts = t - 1.0;
    const double b1 = std::exp(-2.0 * std::pow(1.5 * (0.2 - ts), 2));
    const double b2 = std::exp(-2.0 * std::pow(0.5 * (-0.4 - ts), 2));
    return 0.1 + (2.0 - b1) + (3.0 - b2);
}

class NetworkSurfaces : public StatusFiles {
protected:
    // The manager must be started with the logger before any load, so every later message lands in
    // logger_.
    NetworkSurfaces() { EXPECT_TRUE(table_.start(&logger_)); }

    // Returns null both for an unknown handle and for a model whose surface is not an AnnRspSrf.
    AnnRspSrf* surfaceOf(int handle) {
        MetaModel* model = table_.find(handle);
        return model ? dynamic_cast<AnnRspSrf*>(model->getSurface()) : nullptr;
    }

    test::CapturingLogger logger_;
    DllEntityManager table_;
};

TEST_F(NetworkSurfaces, FeedForwardStatusFileLoadsAndEvaluatesEveryOutput) {
    const int h = table_.load(fixture("ffnet2.txt").c_str());
    ASSERT_EQ(h, 1);
    EXPECT_EQ(table_.getNInputs(h), 2);
    EXPECT_EQ(table_.getNOutputs(h), 2);
    // Names are indexed from 0, so index 1 is the second input; index 2 is past the last output
    // and yields null.
    EXPECT_STREQ(table_.getInputName(h, 1), "y");
    EXPECT_STREQ(table_.getOutputName(h, 1), "v");
    EXPECT_EQ(table_.getOutputName(h, 2), nullptr);

    // The points cover both corners of the scaling range and one point outside it, (-3, 40), so
    // extrapolation is checked too.
    for (const auto& point : std::vector<std::pair<double, double>>{{0, -5}, {2.5, 1}, {10, 5}, {-3, 40}}) {
        const double x[] = {point.first, point.second};
        double y[2] = {0, 0}, expected[2];
        ASSERT_TRUE(table_.evaluate(h, x, y));
        expectedFeedForward(x[0], x[1], expected);
        EXPECT_NEAR(y[0], expected[0], 1e-12) << x[0] << ", " << x[1];
        EXPECT_NEAR(y[1], expected[1], 1e-14) << x[0] << ", " << x[1];
    }
    AnnRspSrf* surface = surfaceOf(h);
    ASSERT_NE(surface, nullptr);
    EXPECT_STREQ(surface->getFactoryName(), "FFNeuralNet");
    ASSERT_NE(surface->getSamples(), nullptr);
    // The file stores two samples, so index 1 is the last one and index 2 must be refused.
    EXPECT_EQ(surface->getSamples()->getNSamples(), 2u);
    double in[2], out[2];
    EXPECT_TRUE(surface->getSamples()->getSample(1, in, out));
    EXPECT_EQ(in[0], 10);
    EXPECT_EQ(out[1], -0.25);
    EXPECT_FALSE(surface->getSamples()->getSample(2, in, out));
    // A clean load must log nothing at all.
    EXPECT_TRUE(logger_.events.empty());
}

TEST_F(NetworkSurfaces, RadialBasisStatusFileKeepsTheDefaultRangeWhereNoneIsStored) {
    const int h = table_.load(fixture("rbfnet1.txt").c_str());
    ASSERT_EQ(h, 1);
    EXPECT_STREQ(table_.getInputName(h, 0), "t");
    for (double t : {0.0, 0.4, 1.0, 2.0, 7.5}) {
        double s = 0;
        ASSERT_TRUE(table_.evaluate(h, &t, &s));
        EXPECT_NEAR(s, expectedRadialBasis(t), 1e-14) << t;
    }
    EXPECT_EQ(surfaceOf(h)->getSamples(), nullptr) << "the file has no samples";
}

// Writes each surface's own status back to a file, loads it as a second model and requires
// identical outputs and sample counts.
TEST_F(NetworkSurfaces, ASurfaceRestoredFromItsOwnStatusEvaluatesTheSame) {
    for (const char* name : {"ffnet2.txt", "rbfnet1.txt"}) {
        const int h = table_.load(fixture(name).c_str());
        ASSERT_GE(h, 1) << name;
        CommandPtr root(newCommand(nullptr, nullptr));
        ICommand* saved = surfaceOf(h)->getStatus();
        ASSERT_NE(saved, nullptr);
        root->addCommand(saved);
        // The stored network is described by its MODEL_INFO, which the surface does not keep.
        CommandPtr original = readFixture(name);
        // Adds a clone of the original MODEL_INFO rather than the command itself, because the
        // fixture tree is freed at the end of the iteration.
        saved->addCommand(statusOf(original.get())->findCommand("MODEL_INFO", 0, false)->clone());
        const int copy = table_.load(write(std::string(name) + ".copy", root.get()).c_str());
        ASSERT_GE(copy, 1) << name;

        const size_t n = static_cast<size_t>(table_.getNInputs(h)), m = static_cast<size_t>(table_.getNOutputs(h));
        std::vector<double> x(n, 0.0), a(m), b(m);
        for (double v : {-1.0, 0.3, 4.0}) {
            std::fill(x.begin(), x.end(), v);
            // Makes the first input differ from the others, so a swapped input order would show
            // up.
            x[0] = v * 2.0;
            ASSERT_TRUE(table_.evaluate(h, x.data(), a.data()));
            ASSERT_TRUE(table_.evaluate(copy, x.data(), b.data()));
            // The results must be bitwise equal, not merely near, so the stored weights and ranges
            // have to round-trip exactly.
            EXPECT_EQ(a, b) << name << " at " << v;
        }
        // A surface without samples counts as 0, as rbfnet1.txt does.
        const auto count = [this](int handle) {
            const AnnSamples* samples = surfaceOf(handle)->getSamples();
            return samples ? samples->getNSamples() : 0;
        };
        EXPECT_EQ(count(copy), count(h)) << name;
    }
}

// Each case changes exactly one thing in ffnet2.txt, and every case must make the load return -2.
TEST_F(NetworkSurfaces, StatusesThatDoNotFitTheNetworkAreRefused) {
    struct Case {
        const char* what;
        std::function<void(ICommand*)> change;
    };
    const Case cases[] = {
        {"SCALEIN node past the last input",
         [](ICommand* root) {
             // The inputs are nodes 0 and 1, so node 2 lies past the last input.
             replaceProperty(parametersOf(root)->findCommand("SCALEIN", 1, false), "nodeid",
                             newInt32Property("nodeid", 2));
         }},
        {"SCALEOUT node negative",
         [](ICommand* root) {
             replaceProperty(parametersOf(root)->findCommand("SCALEOUT", 0, false), "nodeid",
                             newInt32Property("nodeid", -1));
         }},
        {"SCALEIN without node",
         [](ICommand* root) {
             replaceProperty(parametersOf(root)->findCommand("SCALEIN", 0, false), "nodeid", nullptr);
         }},
        {"one parameter too few",
         [](ICommand* root) {
             const double values[11] = {};
             // The 2-2-2 network needs 12 parameters (three per hidden node and three per output
             // node), so 11 is one too few.
             replaceProperty(parametersOf(root), "params", newDoubleSetProperty("params", 11, values));
         }},
        {"one parameter too many",
         [](ICommand* root) {
             const double values[13] = {};
             replaceProperty(parametersOf(root), "params", newDoubleSetProperty("params", 13, values));
         }},
        {"a weight that is not a number",
         [](ICommand* root) {
             double values[12] = {};
             values[4] = std::nan("");
             replaceProperty(parametersOf(root), "params", newDoubleSetProperty("params", 12, values));
         }},
        {"params of another type",
         [](ICommand* root) { replaceProperty(parametersOf(root), "params", newDoubleProperty("params", 1)); }},
        {"another helper",
         [](ICommand* root) {
             replaceProperty(parametersOf(root), "helper", newStringProperty("helper", "bigHelper"));
         }},
        {"no helper", [](ICommand* root) { replaceProperty(parametersOf(root), "helper", nullptr); }},
        {"no parameters", [](ICommand* root) { removeCommand(statusOf(root), "PARAMETERS_DATA"); }},
        {"another scaling kind",
         [](ICommand* root) {
             ICommand* parameters = parametersOf(root);
             // Drops the second SCALEOUT and adds one of another kind for the same node 1, so only
             // the scaling kind differs.
             removeCommand(parameters, "SCALEOUT", 1);
             ICommand* scaling = newCommand("SCALEOUT", "null");
             scaling->addProperty(newInt32Property("nodeid", 1));
             parameters->addCommand(scaling);
         }},
        {"a range end that is not a number",
         [](ICommand* root) {
             replaceProperty(parametersOf(root)->findCommand("SCALEIN", 0, false), "max",
                             newDoubleProperty("max", std::nan("")));
         }},
        {"other input count",
         [](ICommand* root) { replaceProperty(statusOf(root), "nInputs", newInt32Property("nInputs", 3)); }},
    };
    for (const Case& c : cases) EXPECT_EQ(table_.load(fixture("ffnet2.txt", c.change).c_str()), -2) << c.what;
    // Refused loads must leave no model behind in the table.
    EXPECT_EQ(table_.size(), 0u) << "refused models are freed again";

    // Factory names are matched without regard to case, and a differing writer is fine.
    const int h =
        table_.load(fixture("ffnet2.txt", [](ICommand* root) {
                        replaceProperty(statusOf(root), "factory", newStringProperty("factory", "ffneuralnet"));
                        replaceProperty(statusOf(root), "version", newInt32Property("version", 3050));
                    }).c_str());
    ASSERT_EQ(h, 1);

    // A status written for another kind of network does not fit.
    CommandPtr root = readFixture("ffnet2.txt");
    replaceProperty(statusOf(root.get()), "factory", newStringProperty("factory", "RBFNeuralNet"));
    // setStatus on an already loaded surface checks the factory name as well, and rejects a null
    // status.
    EXPECT_FALSE(surfaceOf(h)->setStatus(statusOf(root.get())));
    EXPECT_FALSE(surfaceOf(h)->setStatus(nullptr));
}

// Three loads produce four log events; the trainer failure logs twice, first the missing property
// and then the overall failure.
TEST_F(NetworkSurfaces, NetworkLibraryMessagesReachTheLogger) {
    const int noLayer =
        table_.load(fixture("ffnet2.txt", [](ICommand* root) {
                        removeCommand(statusOf(root)->findCommand("MODEL_INFO", 0, false), "INNER_LAYER");
                    }).c_str());
    EXPECT_EQ(noLayer, -2);
    const int noTolerance =
        table_.load(fixture("ffnet2.txt", [](ICommand* root) {
                        replaceProperty(statusOf(root)->findCommand("MODEL_INFO", 0, false), "errTol", nullptr);
                    }).c_str());
    EXPECT_EQ(noTolerance, -2) << "without a trainer there is no helper to restore the weights";
    const int logScaling = table_.load(fixture("rbfnet1.txt", [](ICommand* root) {
                                           ICommand* info = statusOf(root)->findCommand("MODEL_INFO", 0, false);
                                           // A node count stored as a double is not taken, so the
                                           // radial-basis layer counts as empty.
                                           replaceProperty(info, "nodes", newDoubleProperty("nodes", 2));
                                       }).c_str());
    EXPECT_EQ(logScaling, -2);

    // The events must appear in the order the loads ran.
    ASSERT_EQ(logger_.events.size(), 4u);
    EXPECT_EQ(logger_.events[0].level, 0);
    EXPECT_EQ(logger_.events[0].text,
              "Unable to create FeedForward Network: at least a not-empty layer of nodes is requried.");
    EXPECT_EQ(logger_.events[1].level, 2);
    EXPECT_EQ(logger_.events[1].text,
              "Unable to create Levenberg-Marquardt Trainer, property 'errTol' is missing or wrongly formatted.");
    EXPECT_EQ(logger_.events[2].level, 2);
    EXPECT_EQ(logger_.events[2].text, "an error occurred while creating network trainer.");
    EXPECT_EQ(logger_.events[3].level, 0);
    EXPECT_EQ(logger_.events[3].text,
              "Unable to create radial basis network: a not-empty layer of radial basis nodes is requried.");
}

// trainerDefinition turns MODEL_INFO settings into a TRAINER_CREATE command of subkind LvnMar,
// with a stdHelper parameter helper and an mse fitness function.
TEST_F(NetworkSurfaces, TrainerDefinitionFromTheModelSettings) {
    CommandPtr info(
        parseCommand(".MODEL_INFO() {\n errTol,int,1\n maxIter,double,25\n overfittingIters,double,7\n"
                     " saveAll,bool,1\n randomize,string,\"yes\"\n}\n"));
    CommandPtr trainer(trainerDefinition(info.get()));
    EXPECT_STREQ(trainer->getKind(), "TRAINER_CREATE");
    EXPECT_STREQ(trainer->getSubKind(), "LvnMar");
    double errTol = 0;
    int32_t maxIter = 0;
    ASSERT_NE(cmd::typedProperty(trainer.get(), "errTol", PT_DOUBLE), nullptr);
    // errTol was given as an int 1 and arrives as the double 1.0.
    errTol = cmd::valueOf<double>(cmd::typedProperty(trainer.get(), "errTol", PT_DOUBLE));
    EXPECT_EQ(errTol, 1.0);
    // maxIter was given as a double 25 and arrives as the integer 25.
    EXPECT_TRUE(cmd::readInt(trainer.get(), "maxIter", maxIter));
    EXPECT_EQ(maxIter, 25);
    EXPECT_EQ(trainer->findProperty("overfittingIters", 0, false), nullptr) << "only an INT is taken";
    // saveAll is passed on as a bool.
    EXPECT_NE(cmd::typedProperty(trainer.get(), "saveAll", PT_BOOL), nullptr);
    ICommand* helper = trainer->findCommand("PARAMETER_HELPER", 0, false);
    ASSERT_NE(helper, nullptr);
    EXPECT_STREQ(helper->getSubKind(), "stdHelper");
    // The randomize setting goes to the helper, not to the trainer itself.
    EXPECT_STREQ(cmd::readString(helper, "randomize"), "yes");
    ICommand* fitness = trainer->findCommand("FITNESS_FUNCTION", 0, false);
    ASSERT_NE(fitness, nullptr);
    EXPECT_STREQ(fitness->getSubKind(), "mse");
    for (const char* later : {"decay", "validation", "starts"})
        EXPECT_EQ(trainer->findProperty(later, 0, false), nullptr) << later << " only when the definition has it";

    // Numbers of any type reach the trainer as numbers; anything else as it is, for the
    // trainer to refuse.
    CommandPtr tuned(parseCommand(".MODEL_INFO() {\n decay,int,0\n validation,double,0.2\n starts,int,3\n}\n"));
    // decay, validation and starts all arrive as doubles, whatever type they were given in.
    CommandPtr tunedTrainer(trainerDefinition(tuned.get()));
    for (const auto& [name, value] :
         {std::pair<const char*, double>{"decay", 0.0}, {"validation", 0.2}, {"starts", 3.0}}) {
        const IProperty* property = cmd::typedProperty(tunedTrainer.get(), name, PT_DOUBLE);
        ASSERT_NE(property, nullptr) << name;
        EXPECT_EQ(cmd::valueOf<double>(property), value) << name;
    }
    CommandPtr wrong(parseCommand(".MODEL_INFO() {\n starts,string,\"many\"\n}\n"));
    CommandPtr wrongTrainer(trainerDefinition(wrong.get()));
    // A string value is passed on unchanged, for the trainer itself to reject.
    EXPECT_NE(cmd::typedProperty(wrongTrainer.get(), "starts", PT_STRING), nullptr);
}

// A builder that lets training run and keeps what it is told.
class RecordingBuilder : public RssBuilder {
public:
    RecordingBuilder() : RssBuilder(nullptr) {}
    // Always reporting that it is running means training is never cut short from here.
    bool isRunning() override { return true; }
    bool message(int level, const char* text) override {
        messages.emplace_back(level, text ? text : "");
        return true;
    }
    bool reportResult(const char* name, ICommand* data) override {
        // Records each report's name and its number of child commands; a null name or null data
        // becomes "" or 0.
        reports.emplace_back(name ? name : "", data ? data->getNCommands() : 0);
        return false;
    }
    std::vector<std::pair<int, std::string>> messages;
    std::vector<std::pair<std::string, size_t>> reports;
};

class PointSamples : public kvRss::ISamples {
public:
    // The columns of data are the inputs followed by the outputs, so nInputs splits each row.
    explicit PointSamples(mtr::Full<double> data, size_t nInputs) : data_(std::move(data)), nInputs_(nInputs) {}
    size_t getNInputs() const override { return nInputs_; }
    // The output count is whatever columns remain after the inputs; with 3 columns and 1 input
    // that gives 2.
    size_t getNOutputs() const override { return data_.cols() - nInputs_; }
    size_t getNPoints() const override { return data_.rows(); }
    bool getPoints(mtr::Full<double>& out, size_t first, size_t count, unsigned which) const override {
        // Only point set 0 exists; a range running past the last row or a failed resize yields
        // false.
        if (which != 0 || first + count > data_.rows() || !out.resize(count, data_.cols())) return false;
        for (size_t r = 0; r < count; ++r)
            for (size_t c = 0; c < data_.cols(); ++c) out(r, c) = data_(first + r, c);
        return true;
    }

private:
    mtr::Full<double> data_;
    size_t nInputs_;
};

// Builds an untrained FFNeuralNet from settings with one linear hidden node, then trains it on
// samples of a straight line.
TEST_F(NetworkSurfaces, BuildingTrainsTheNetworkOnItsSamples) {
    CommandPtr info(
        parseCommand(".MODEL_INFO() {\n nInputs,int,1\n nOutputs,int,1\n errTol,double,1e-12\n"
                     " maxIter,int,50\n .INNER_LAYER() {\n  nodes,int,1\n  transferFnc,string,\"linear\"\n"
                     " }\n}\n"));
    RecordingBuilder builder;
    std::unique_ptr<kvRss::IRspSrf> surface(buildNetworkSurface("FFNeuralNet", info.get(), &builder));
    ASSERT_NE(surface, nullptr);
    // A freshly built surface reports build status 0.
    EXPECT_EQ(surface->getBuildStatus(), 0u);

    // y = 3x - 2 on [0, 4]: the scaling ranges follow the samples and a linear network fits
    // them exactly.
    mtr::Full<double> data(5, 2);
    // The samples are x = 0..4 with y = -2, 1, 4, 7, 10.
    for (size_t i = 0; i < 5; ++i) {
        data(i, 0) = static_cast<double>(i);
        data(i, 1) = 3.0 * static_cast<double>(i) - 2.0;
    }
    PointSamples samples(data, 1);
    EXPECT_TRUE(surface->canBuild(&samples));
    // A successful build returns 1, and the builder's result code is also 1.
    EXPECT_EQ(surface->build(&builder, &samples), 1u);
    ASSERT_FALSE(builder.messages.empty());
    EXPECT_EQ(builder.messages.back(), (std::pair<int, std::string>{0, "Performance goal met on error function."}));
    EXPECT_EQ(builder.getResultCode(), 1u);
    ASSERT_EQ(builder.reports.size(), 1u);
    EXPECT_EQ(builder.reports[0].first, "summary");
    // Exactly one "summary" report is made, and it carries at least one command.
    EXPECT_GE(builder.reports[0].second, 1u);
    // These points lie between the samples, so the check tests the fitted line and not just the
    // stored points.
    for (double x : {0.5, 2.0, 3.5}) {
        double y = 0;
        ASSERT_TRUE(surface->evaluate(&x, &y));
        EXPECT_NEAR(y, 3.0 * x - 2.0, 1e-5) << x;
    }

    // Three columns with one input mean two outputs, which does not match the single-output
    // network.
    PointSamples wrongShape(mtr::Full<double>(3, 3, 0.0), 1);
    EXPECT_FALSE(surface->canBuild(&wrongShape));
    // That build returns 3 and logs its last message at level 2.
    EXPECT_EQ(surface->build(&builder, &wrongShape), 3u);
    EXPECT_EQ(builder.messages.back().first, 2);
}

// Every command of a tree, depth first.
void collectCommands(ICommand* command, std::vector<ICommand*>& all) {
    // Pre-order walk: the root is at index 0 and each parent comes before its children.
    all.push_back(command);
    for (size_t i = 0; i < command->getNCommands(); ++i) collectCommands(command->getCommand(i), all);
}

TEST_F(NetworkSurfaces, DamagedNetworkFilesLoadOrAreRefusedButNeverCrash) {
    // A damaged file may be refused (-2) or loaded; a loaded one must evaluate at 0.5 on every
    // input and is then freed, so handles do not pile up.
    const auto check = [this](const std::string& path, const std::string& what) {
        const int h = table_.load(path.c_str());
        EXPECT_TRUE(h == -2 || h >= 1) << what << ": " << h;
        if (h < 1) return;
        std::vector<double> x(static_cast<size_t>(table_.getNInputs(h)), 0.5);
        std::vector<double> y(static_cast<size_t>(table_.getNOutputs(h)));
        EXPECT_TRUE(table_.evaluate(h, x.data(), y.data())) << what;
        table_.free(h);
    };
    for (const char* name : {"ffnet2.txt", "rbfnet1.txt"}) {
        // Without any one of its properties or commands.
        const size_t commands = [&] {
            CommandPtr root = readFixture(name);
            std::vector<ICommand*> all;
            collectCommands(root.get(), all);
            return all.size();
        }();
        // Starts at 1 because the root has no parent and cannot be removed.
        for (size_t c = 1; c < commands; ++c) {
            // A fresh tree is read for each command to learn that command's property count; the
            // fixture's own copy is walked in the same order, so index c picks the same command.
            CommandPtr probe = readFixture(name);
            std::vector<ICommand*> all;
            collectCommands(probe.get(), all);
            // The bound is inclusive: p below the property count removes that property, and p
            // equal to the count removes the whole command instead.
            for (size_t p = 0; p <= all[c]->getNProperties(); ++p) {
                const std::string what =
                    std::string(name) + " command " + std::to_string(c) + " property " + std::to_string(p);
                check(fixture(name,
                              [c, p](ICommand* root) {
                                  std::vector<ICommand*> nodes;
                                  collectCommands(root, nodes);
                                  ICommand* target = nodes[c];
                                  if (p < target->getNProperties()) {
                                      IProperty* property = target->getProperty(p);
                                      target->removeProperty(property);
                                      // Whatever is detached here is deleted here too.
                                      delete property;
                                  } else if (ICommand* parent = target->getParent()) {
                                      parent->removeCommand(target);
                                      delete target;
                                  }
                              }),
                      what);
            }
        }
        // Cut short anywhere.
        std::ifstream in(fixture(name), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Truncates the file every 7 bytes, from the empty file up to just short of the full
        // length.
        for (size_t length = 0; length < bytes.size(); length += 7) {
            const std::string path = (dir_ / "cut.rss").string();
            // The temporary stream is flushed and closed at the end of this statement, before
            // check reads the file.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, length);
            check(path, std::string(name) + " cut at " + std::to_string(length));
        }
    }
}

}  // namespace
