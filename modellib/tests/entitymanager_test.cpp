/*
 * Tests DllEntityManager, the table that maps integer handles to models restored from status
 * files. load reads a file, upgrades older layouts, builds the model and returns a handle counted
 * from 1. It returns -1 when the file cannot be read and -2 when its content is refused, and can
 * write the reason to an optional string. Queries, evaluation and free take a handle and answer
 * -1, null or false for any handle not in use. start comes first, since it sets the logger that
 * build failures report to, and the StatusFiles fixture supplies the model files, including
 * damaged copies.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <cmdlib/preparser.h>
#include <modellib/entitymanager.h>
#include <modellib/models.h>
#include <modellib/statusfile.h>

#include "capturing_logger.h"
#include "status_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace modellib;
using CommandPtr = std::unique_ptr<ICommand>;
using namespace statusfixtures;

// Reads the whole file as raw bytes, with no newline translation.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(StatusFiles, HandlesCountUpAndAFreedOneIsNotGivenAgain) {
    const std::string model = fixture("knearest3.txt");
    DllEntityManager table;
    ASSERT_TRUE(table.start(nullptr));
    // Handles start at 1 and each load takes the next one. A model's name is RS_ followed by its
    // handle.
    EXPECT_EQ(table.load(model.c_str()), 1);
    EXPECT_EQ(table.load(model.c_str()), 2);
    EXPECT_EQ(table.load(model.c_str()), 3);
    EXPECT_EQ(table.find(3)->getName(), "RS_3");

    EXPECT_TRUE(table.free(3));
    // Freeing the largest handle does not give it back, so 4 follows.
    EXPECT_EQ(table.load(model.c_str()), 4) << "not the largest handle freed";
    EXPECT_TRUE(table.free(2));
    EXPECT_FALSE(table.free(2)) << "already freed";
    EXPECT_EQ(table.load(model.c_str()), 5) << "nor a gap below the largest";
    EXPECT_EQ(table.find(5)->getName(), "RS_5");
    // Handles 1, 4 and 5 remain.
    EXPECT_EQ(table.size(), 3u);

    table.releaseAll();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.getNInputs(1), -1);
    // The counter survives releaseAll, so numbering goes on at 6.
    EXPECT_EQ(table.load(model.c_str()), 6) << "nor anything after a release";
}

// Past the largest int32_t the count starts again at 1, passing over the handles in use.
TEST_F(StatusFiles, HandlesWrapPastTheTopAroundThoseInUse) {
    // A subclass only so the test can call the protected continueNumberingAfter.
    struct Table : DllEntityManager {
        using EntityManager::continueNumberingAfter;
    } table;
    const std::string model = fixture("knearest3.txt");
    ASSERT_TRUE(table.start(nullptr));
    ASSERT_EQ(table.load(model.c_str()), 1);
    ASSERT_EQ(table.load(model.c_str()), 2);
    ASSERT_TRUE(table.free(1));
    constexpr int32_t kTop = std::numeric_limits<int32_t>::max();
    // The next handle after this call is kTop itself.
    table.continueNumberingAfter(kTop - 1);
    EXPECT_EQ(table.load(model.c_str()), kTop);
    EXPECT_EQ(table.find(kTop)->getName(), "RS_2147483647");
    // After kTop the count wraps to 1, which is free again because handle 1 was released.
    EXPECT_EQ(table.load(model.c_str()), 1);
    EXPECT_EQ(table.load(model.c_str()), 3) << "2 is still in use";
    // Handle 2 still answers as the three-input model it was loaded as.
    EXPECT_EQ(table.getNInputs(2), 3);
}

TEST_F(StatusFiles, QueriesAndEvaluationOfALoadedModel) {
    DllEntityManager table;
    ASSERT_TRUE(table.start(nullptr));
    const int h = table.load(fixture("knearest3.txt").c_str());
    ASSERT_EQ(h, 1);

    EXPECT_EQ(table.getNInputs(h), 3);
    EXPECT_EQ(table.getNOutputs(h), 1);
    EXPECT_STREQ(table.getInputName(h, 0), "x");
    EXPECT_STREQ(table.getInputName(h, 2), "z");
    EXPECT_STREQ(table.getOutputName(h, 0), "f");
    // An index below 0, or at or beyond the count, gives null.
    for (int index : {-1, 3, 1 << 30}) EXPECT_EQ(table.getInputName(h, index), nullptr) << index;
    for (int index : {-1, 1}) EXPECT_EQ(table.getOutputName(h, index), nullptr) << index;

    const double corner[] = {1, 0, 0};
    double y = 0;
    EXPECT_TRUE(table.evaluate(h, corner, &y));
    EXPECT_EQ(y, 1234567.0) << "a sample point gives its own output";
    // A null input or output array makes evaluate fail.
    EXPECT_FALSE(table.evaluate(h, nullptr, &y));
    EXPECT_FALSE(table.evaluate(h, corner, nullptr));

    // 0 and -1 are never handed out, 2 was never loaded, and 1 << 30 is far past the counter. Each
    // gives -1, null or false, and evaluate leaves the output as it was.
    for (int unknown : {0, -1, 2, 1 << 30}) {
        EXPECT_EQ(table.getNInputs(unknown), -1);
        EXPECT_EQ(table.getNOutputs(unknown), -1);
        EXPECT_EQ(table.getInputName(unknown, 0), nullptr);
        EXPECT_EQ(table.getOutputName(unknown, 0), nullptr);
        double untouched = 42;
        EXPECT_FALSE(table.evaluate(unknown, corner, &untouched));
        EXPECT_EQ(untouched, 42);
        EXPECT_FALSE(table.free(unknown));
    }
}

TEST_F(StatusFiles, LoadCodes) {
    struct Case {
        const char* what;
        std::string path;
        int code;
        const char* reason;  // part of why the load failed
    };
    // Each damaged copy of the fixture in a file of its own.
    int copies = 0;
    // Each damaged copy parses the fixture, applies change to its RSPSRF_STATUS command and writes
    // it to a file numbered by copies, so no two cases share a file.
    const auto damaged = [&](std::function<void(ICommand*)> change) {
        CommandPtr root = readFixture("knearest3.txt");
        change(statusOf(root.get()));
        return write("damaged" + std::to_string(++copies) + ".rss", root.get());
    };
    // -1 is for a path that cannot be opened or was not given; -2 is for a file that opens but
    // whose content is refused. reason is a piece of text the explanation must contain.
    const std::vector<Case> cases = {
        {"missing file", (dir_ / "none.rss").string(), -1, "No such file or directory"},
        {"directory", dir_.string(), -1, "Is a directory"},
        {"empty name", "", -1, "no file name given"},
        {"not a status file", text("garbage.rss", std::string("\x00\x01garbage\xff\xfe", 11)), -2,
         "neither the binary nor the text form"},
        {"empty file", text("empty.rss", ""), -2, "the file is empty"},
        // An endless input is judged by its first bytes, not read to its end.
        {"endless zeros", "/dev/zero", -2, "neither the binary nor the text form"},
        {"version not an INT",
         damaged([](ICommand* s) { replaceProperty(s, "version", newDoubleProperty("version", 3040)); }), -2,
         "no RSPSRF_STATUS command with a version"},
        {"no version", damaged([](ICommand* s) { replaceProperty(s, "version", nullptr); }), -2,
         "no RSPSRF_STATUS command with a version"},
        {"no MODEL_INFO", damaged([](ICommand* s) { removeCommand(s, "MODEL_INFO"); }), -2,
         "no model definition (MODEL_INFO)"},
        {"no factory", damaged([](ICommand* s) { replaceProperty(s, "factory", nullptr); }), -2, "names no method"},
        {"factory not a STRING",
         damaged([](ICommand* s) { replaceProperty(s, "factory", newInt32Property("factory", 1)); }), -2,
         "names no method"},
        {"unknown method",
         damaged([](ICommand* s) { replaceProperty(s, "factory", newStringProperty("factory", "Nearest")); }), -2,
         "method 'Nearest'"},
        {"network",
         damaged([](ICommand* s) { replaceProperty(s, "factory", newStringProperty("factory", "ffneuralnet")); }), -2,
         "method 'ffneuralnet'"},
        {"status check fails",
         damaged([](ICommand* s) { replaceProperty(s, "nInputs", newInt32Property("nInputs", 4)); }), -2,
         "PARAMETERS_DATA"},
        {"method data missing", damaged([](ICommand* s) { removeCommand(s, "PARAMETERS_DATA"); }), -2,
         "PARAMETERS_DATA"},
        {"status file in the text form", text("text.rss", readText(std::string(MODEL_FIXTURES) + "/knearest3.txt")), -2,
         "text form"},
        {"command file without a status",
         write(
             "other.rss",
             readFixture("knearest3.txt")->findCommand("RSPSRF_STATUS", 0, false)->findCommand("MODEL_INFO", 0, false)),
         -2, "not a status file"},
    };

    DllEntityManager table;
    ASSERT_TRUE(table.start(nullptr));
    // why receives the reason for a failure; each case checks both the code and that the reason
    // appears in it.
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(table.load(c.path.c_str(), &why), c.code) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
    // A null path counts as a failed open.
    EXPECT_EQ(table.load(nullptr), -1);
    EXPECT_EQ(table.size(), 0u) << "a model whose restore failed was freed again";
    // None of the failed loads used up a handle number, so the first good load still gets 1.
    EXPECT_EQ(table.load(fixture("knearest3.txt").c_str()), 1);
}

TEST_F(StatusFiles, OlderLayoutsAreUpgradedBeforeTheModelIsBuilt) {
    DllEntityManager table;
    ASSERT_TRUE(table.start(nullptr));
    // Two older layouts of one model; after upgrading, both must give the same names and the same
    // value.
    for (const char* name : {"knearest_v3030.txt", "knearest_v2990.txt"}) {
        const int h = table.load(fixture(name).c_str());
        ASSERT_GE(h, 1) << name;
        EXPECT_EQ(table.getNInputs(h), 1);
        EXPECT_STREQ(table.getInputName(h, 0), "t");
        EXPECT_STREQ(table.getOutputName(h, 0), "v");
        const double t = 1.5;
        double v = 0;
        EXPECT_TRUE(table.evaluate(h, &t, &v));
        EXPECT_DOUBLE_EQ(v, 2.5) << name;
    }
}

TEST_F(StatusFiles, AModelThatWasNeverRestoredDoesNotEvaluate) {
    DllEntityManager table;
    ASSERT_TRUE(table.start(nullptr));
    CommandPtr root = readFixture("knearest3.txt");
    // The factory name reaches the method library as it is written.
    const int h = table.buildModel("knearest", statusOf(root.get())->findCommand("MODEL_INFO", 0, false));
    // buildModel builds from MODEL_INFO alone and takes a handle. Nothing restores the model's
    // state, so its build status stays 0.
    ASSERT_EQ(h, 1);
    EXPECT_EQ(table.find(h)->getSurface()->getBuildStatus(), 0u);
    EXPECT_EQ(table.getNInputs(h), 3);
    const double x[] = {0, 0, 0};
    double y = 42;
    // An unrestored model refuses to evaluate and leaves the output alone, though its input count
    // is already known.
    EXPECT_FALSE(table.evaluate(h, x, &y));
    EXPECT_EQ(y, 42);
}

TEST_F(StatusFiles, BuildMessagesGoToTheStartUpLogger) {
    test::CapturingLogger logger;
    DllEntityManager table;
    CommandPtr root = readFixture("knearest3.txt");
    ICommand* info = statusOf(root.get())->findCommand("MODEL_INFO", 0, false);
    // Without nInputs, the KNearest method refuses to build.
    replaceProperty(info, "nInputs", nullptr);
    // A user-polynomial definition with no expression.
    CommandPtr userPoly = readFixture("userpoly_noexpression.txt");
    ICommand* userInfo = statusOf(userPoly.get())->findCommand("MODEL_INFO", 0, false);

    // Before start-up there is nowhere to report to.
    EXPECT_EQ(table.buildModel("KNearest", info), -2);
    EXPECT_EQ(table.buildModel("UserPolyRspSrf", userInfo), -2);

    ASSERT_TRUE(table.start(&logger));
    EXPECT_EQ(table.getLogger().get(), &logger);
    EXPECT_EQ(table.buildModel("KNearest", info), -2);
    // The factory name matches without regard to case.
    EXPECT_EQ(table.buildModel("userpolyrspsrf", userInfo), -2);
    // An unclosed reference makes the formula unparseable, just as a missing one does.
    userInfo->addProperty(newStringProperty("expression", "x*prm(1"));
    EXPECT_EQ(table.buildModel("UserPrmRspSrf", userInfo), -2);

    // One event per failed build after start, each at level 2 and carrying the method's own
    // message text.
    ASSERT_EQ(logger.events.size(), 3u);
    EXPECT_EQ(logger.events[0].level, 2);
    EXPECT_EQ(logger.events[0].text, "Unable to create KNearest approximation. No Inputs have been defiend.");
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(logger.events[i].level, 2);
        EXPECT_EQ(logger.events[i].text,
                  "Unable to parse provided Expression within Response Surface. Unable to evaluate the Response "
                  "Surface ");
    }
    // Failed builds leave no entry behind.
    EXPECT_EQ(table.size(), 0u);
}

TEST_F(StatusFiles, StartUpWithoutALoggerTakesTheRootLogger) {
    DllEntityManager table;
    // Before start there is no logger at all.
    EXPECT_EQ(table.getLogger(), nullptr);
    ASSERT_TRUE(table.start(nullptr));
    // start with null takes the logger that getLogger returns for a null name.
    EXPECT_EQ(table.getLogger().get(), getLogger(nullptr));
    EXPECT_TRUE(table.start(nullptr)) << "starting again is harmless";
}

TEST_F(StatusFiles, TheProcessWideFunctions) {
    const std::string model = fixture("knearest_v3030.txt");
    // These functions share one table across the process, and earlier tests may already have used
    // handles, so only relative values are checked.
    ASSERT_TRUE(modellib::start(nullptr));
    const int first = modellib::load(model.c_str());
    const int second = modellib::load(model.c_str());
    ASSERT_GE(first, 1);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(modellib::getNInputs(first), 1);
    EXPECT_EQ(modellib::getNOutputs(second), 1);
    EXPECT_STREQ(modellib::getInputName(second, 0), "t");
    EXPECT_STREQ(modellib::getOutputName(first, 0), "v");
    EXPECT_EQ(modellib::getInputName(first, -1), nullptr);
    const double t = 3;
    double v = 0;
    EXPECT_TRUE(modellib::evaluate(first, &t, &v));
    EXPECT_EQ(v, 9);
    EXPECT_TRUE(modellib::free(first));
    EXPECT_FALSE(modellib::free(first));
    // A missing file gives -1 here as well.
    EXPECT_EQ(modellib::load((dir_ / "missing.rss").c_str()), -1);
    modellib::releaseAll();
    EXPECT_EQ(modellib::getNInputs(second), -1);
    // releaseAll keeps the counter, so the next handle lies beyond every earlier one.
    EXPECT_GT(modellib::load(model.c_str()), second) << "the numbering goes on after a release";
    modellib::releaseAll();
}

// Loads, lookups, evaluations and frees on several threads at once. Each thread checks
// that the handle it was given answers as the model it loaded: two loads given one handle,
// or a model freed under an evaluation, show up as a wrong answer or a crash.
TEST_F(StatusFiles, LoadsEvaluationsAndFreesOnManyThreadsAtOnce) {
    struct Model {
        std::string path;
        int inputs;
        double expected;  // at every input 1
    };
    // Each model's first output with every input set to 1. The values are recorded from a single
    // thread before the threads start, then checked exactly.
    const std::vector<Model> models = {
        {fixture("knearest3.txt"), 3, -2.5},
        {fixture("userpoly2.txt"), 2, 1.5},
        {fixture("ffnet2.txt"), 2, 0.0},
        {fixture("kriging2.txt"), 2, 0.0},
    };
    DllEntityManager table;
    ASSERT_TRUE(table.start(nullptr));
    // The expected values, from one thread.
    std::vector<double> expected;
    for (const Model& model : models) {
        const int h = table.load(model.path.c_str());
        ASSERT_GE(h, 1);
        // y has room for two outputs; only the first is compared.
        std::vector<double> x(static_cast<size_t>(model.inputs), 1.0), y(2);
        ASSERT_TRUE(table.evaluate(h, x.data(), y.data()));
        expected.push_back(y[0]);
        table.free(h);
    }
    // One model stays loaded and is evaluated by everybody while the rest come and go.
    const int shared = table.load(models[0].path.c_str());
    ASSERT_GE(shared, 1);

    constexpr int kThreads = 4, kRounds = 60;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Thread t starts at model t, so in each round the four threads load four
                // different models.
                const size_t which = static_cast<size_t>(t + round) % models.size();
                const int h = table.load(models[which].path.c_str());
                // Three inputs is the most any of these models has, so x is long enough for all of
                // them.
                std::vector<double> x(3, 1.0), y(2, 0.0);
                if (h < 1 || table.getNInputs(h) != models[which].inputs || !table.evaluate(h, x.data(), y.data()) ||
                    y[0] != expected[which])
                    ++wrong;
                double sharedY = 0.0;
                if (t == 0 && (!table.evaluate(shared, x.data(), &sharedY) || sharedY != expected[0])) ++wrong;
                // Each thread frees its own handle, which must still be there.
                if (!table.free(h)) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Every thread freed what it loaded, leaving only the shared model.
    EXPECT_EQ(table.size(), 1u);
    // Trace: after the shared handle s come 4 * 60 = 240 loads taking s+1 to s+240, so the next
    // handle is s+241.
    EXPECT_EQ(table.nextHandle(), shared + kThreads * kRounds + 1) << "every load took a handle of its own";
}

// Formula surfaces: the formula comes from MODEL_INFO, the parameters from the status.
TEST_F(StatusFiles, FormulaSurfacesLoadAndEvaluate) {
    // Replaces coeffs with two PARAMETER children given in reverse order: position 1 with value
    // 0.5, then position 0 with 2.0, each bounded by -10 and 10.
    const auto positions = [](ICommand* root) {
        // The older list of PARAMETER children that name their parameters by position.
        ICommand* data = statusOf(root)->findCommand("PARAMETERS_DATA", 0, false);
        replaceProperty(data, "coeffs", nullptr);
        for (const auto& [position, value] : {std::pair{1, 0.5}, std::pair{0, 2.0}}) {
            ICommand* parameter = newCommand("PARAMETER", nullptr);
            parameter->addProperty(newInt32Property("position", position));
            parameter->addProperty(newDoubleProperty("min", -10));
            parameter->addProperty(newDoubleProperty("max", 10));
            parameter->addProperty(newDoubleProperty("value", value));
            data->addCommand(parameter);
        }
    };
    DllEntityManager table;
    ASSERT_TRUE(table.start(nullptr));

    const int poly = table.load(fixture("userpoly2.txt").c_str());
    ASSERT_GE(poly, 1);
    EXPECT_EQ(table.getNInputs(poly), 2);
    EXPECT_STREQ(table.getInputName(poly, 1), "y");
    EXPECT_STREQ(table.getOutputName(poly, 0), "f");
    const double point[] = {1, 2}, pole[] = {0, 1};
    double f = 0;
    EXPECT_TRUE(table.evaluate(poly, point, &f));
    EXPECT_DOUBLE_EQ(f, -1.5);
    f = 42;
    EXPECT_FALSE(table.evaluate(poly, pole, &f)) << "the formula divides by zero there";
    EXPECT_EQ(f, 42);

    // The same model, with its parameters stored as coeffs and as positioned PARAMETER children,
    // must give the same value: 2e at t = 2.
    for (const std::string& path : {fixture("userprm_v3030.txt"), fixture("userprm_v3030.txt", positions)}) {
        const int prm = table.load(path.c_str());
        ASSERT_GE(prm, 1) << path;
        EXPECT_STREQ(table.getInputName(prm, 0), "t");
        const double t = 2;
        double v = 0;
        EXPECT_TRUE(table.evaluate(prm, &t, &v));
        EXPECT_DOUBLE_EQ(v, 2 * std::exp(1.0)) << path;
    }
}

TEST_F(StatusFiles, FormulaSurfacesWhoseParametersCannotBeRestored) {
    const auto parameters = [](ICommand* root) { return statusOf(root)->findCommand("PARAMETERS_DATA", 0, false); };
    struct Case {
        const char* what;
        std::string path;
    };
    // Each case changes the stored parameters, or the formula, of a formula surface so that the
    // two no longer fit together.
    const std::vector<Case> cases = {
        {"no PARAMETERS_DATA",
         fixture("userpoly2.txt", [](ICommand* root) { removeCommand(statusOf(root), "PARAMETERS_DATA"); })},
        {"a parameter missing",
         fixture("userpoly2.txt", [&](ICommand* root) { removeCommand(parameters(root), "PARAMETER"); })},
        {"a value of the wrong type", fixture("userpoly2.txt",
                                              [&](ICommand* root) {
                                                  // The first parameter's value becomes the string 0.5
                                                  // instead of a double.
                                                  ICommand* first =
                                                      parameters(root)->findCommand("PARAMETER", 0, false);
                                                  replaceProperty(first, "value", newStringProperty("value", "0.5"));
                                              })},
        {"another formula", fixture("userpoly2.txt",
                                    [](ICommand* root) {
                                        // The stored parameters stay as they were while the
                                        // formula changes to one with prm(0) and prm(1).
                                        replaceProperty(statusOf(root)->findCommand("MODEL_INFO", 0, false),
                                                        "expression",
                                                        newStringProperty("expression", "prm(0)*kv('x')+prm(1)"));
                                    })},
        {"more coefficients than the formula has parameters",
         fixture("userprm_v3030.txt",
                 [&](ICommand* root) {
                     const double three[] = {1, 2, 3};
                     // Three coefficients, more than the formula has parameters.
                     replaceProperty(parameters(root), "coeffs", newDoubleSetProperty("coeffs", 3, three));
                 })},
        {"a position the formula does not have", fixture("userprm_v3030.txt",
                                                         [&](ICommand* root) {
                                                             replaceProperty(parameters(root), "coeffs", nullptr);
                                                             // Position 0 exists; position 5 is past the
                                                             // formula's parameters.
                                                             for (int position : {0, 5}) {
                                                                 ICommand* parameter = newCommand("PARAMETER", nullptr);
                                                                 parameter->addProperty(
                                                                     newInt32Property("position", position));
                                                                 parameter->addProperty(newDoubleProperty("min", -1));
                                                                 parameter->addProperty(newDoubleProperty("max", 1));
                                                                 parameter->addProperty(newDoubleProperty("value", 0));
                                                                 parameters(root)->addCommand(parameter);
                                                             }
                                                         })},
    };
    test::CapturingLogger logger;
    DllEntityManager table;
    ASSERT_TRUE(table.start(&logger));
    // Every case is refused with -2.
    for (const Case& c : cases) EXPECT_EQ(table.load(c.path.c_str()), -2) << c.what;
    // No refused restore leaves a model in the table.
    EXPECT_EQ(table.size(), 0u);
    EXPECT_TRUE(logger.events.empty()) << "a refused restore is not reported";

    // A formula without parameters cannot make a surface: the method says why.
    const std::string constant = fixture("userpoly2.txt", [](ICommand* root) {
        // kv('x')*2 names an input but no parameter, so the method itself refuses and logs exactly
        // one event at level 2.
        replaceProperty(statusOf(root)->findCommand("MODEL_INFO", 0, false), "expression",
                        newStringProperty("expression", "kv('x')*2"));
    });
    EXPECT_EQ(table.load(constant.c_str()), -2);
    ASSERT_EQ(logger.events.size(), 1u);
    EXPECT_EQ(logger.events[0].level, 2);
    EXPECT_EQ(logger.events[0].text,
              "Unable to create Polynomial approximation. Provided IEvaluator either has no Inputs defiend or has no "
              "Parameters defined.");
}

}  // namespace
