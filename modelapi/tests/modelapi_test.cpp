/*
 * Tests the C API for response-surface models: loading status files, reading their names and
 * counts, evaluating one point or a batch, freeing handles, and logging through the module. Tests
 * bracket their work with moduleInit and moduleRelease. A stream given to moduleInit receives the
 * banner, warnings and errors, which contentOf reads back. Handles are positive, a negative load
 * result tells the kind of failure, and a handle that was freed or released must fail in every
 * call rather than reach a newer model. Models come from fixture texts wrapped in StatusFile, or
 * are built from samples.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <testsupport/tempdir.h>

#include <cmdlib/preparser.h>
#include <modelapi/modelapi.h>

#include "api_fixtures.h"

namespace {

using apifixtures::fixture;
using apifixtures::plateModel;
using apifixtures::StatusFile;

// Flushes before rewinding so that everything written so far is in the file, then reads it all in
// 4096-byte pieces. The stream is left at its end, and the next call rereads the log from the
// start.
std::string contentOf(FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
    return text;
}

TEST(ModelApi, LoadsQueriesEvaluatesAndFrees) {
    FILE* log = std::tmpfile();
    ASSERT_TRUE(moduleInit(log));
    StatusFile model(plateModel());
    const int handle = loadResponseSurface(model.path());
    ASSERT_GE(handle, 1);
    EXPECT_EQ(getNInputs(handle), 2);
    EXPECT_EQ(getNOutputs(handle), 1);
    EXPECT_STREQ(getInputNameRef(handle, 0), "thickness");
    EXPECT_STREQ(getInputNameRef(handle, 1), "load");
    // Name lookups return null for any index outside 0..count-1, including -1 and the count
    // itself.
    EXPECT_EQ(getInputNameRef(handle, 2), nullptr);
    EXPECT_EQ(getInputNameRef(handle, -1), nullptr);
    EXPECT_STREQ(getOutputNameRef(handle, 0), "deflection");
    EXPECT_EQ(getOutputNameRef(handle, 1), nullptr);

    const double at[] = {2, 10};
    double y = 0;
    EXPECT_TRUE(evalResponseSurface(handle, at, &y));
    // The plate model gives 0.31 at thickness 2 and load 10.
    EXPECT_DOUBLE_EQ(y, 0.31);

    // Freeing succeeds only once; afterwards counts come back as -1 and evaluation fails.
    EXPECT_TRUE(freeResponseSurface(handle));
    EXPECT_FALSE(freeResponseSurface(handle));
    EXPECT_EQ(getNInputs(handle), -1);
    EXPECT_FALSE(evalResponseSurface(handle, at, &y));
    moduleRelease();
    std::fclose(log);
}

// A load that fails says why: as a warning on the module's stream and through
// getLoadMessage, which a later load that succeeds clears.
TEST(ModelApi, FailedLoadsTellWhy) {
    FILE* log = std::tmpfile();
    ASSERT_TRUE(moduleInit(log));
    testsupport::TempDir dir;
    const std::string text = (dir.path() / "model.txt").string();
    std::ofstream(text) << plateModel();
    // -1 means the file could not be opened, with the system's error text.
    EXPECT_EQ(loadResponseSurface("/no/such/model.rss"), -1);
    EXPECT_STREQ(getLoadMessage(), "No such file or directory");
    // -2 means the file opened but could not be loaded: here the model's text written straight to
    // disk, while the same text through StatusFile loads.
    EXPECT_EQ(loadResponseSurface(text.c_str()), -2);
    EXPECT_NE(std::string(getLoadMessage()).find("text form"), std::string::npos) << getLoadMessage();
    const std::string logged = contentOf(log);
    EXPECT_NE(logged.find("[WARN]:"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Cannot load '/no/such/model.rss': No such file or directory"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Cannot load '" + text + "': it is a status file in the text form"), std::string::npos)
        << logged;

    StatusFile model(plateModel());
    const int handle = loadResponseSurface(model.path());
    EXPECT_GE(handle, 1);
    // A successful load clears the message to an empty string.
    EXPECT_STREQ(getLoadMessage(), "");
    freeResponseSurface(handle);
    moduleRelease();
    std::fclose(log);
}

TEST(ModelApi, EveryKindOfModelAnswersThroughTheSameFunctions) {
    // With no stream, messages are dropped.
    ASSERT_TRUE(moduleInit(nullptr));
    // A network with two outputs, a formula surface and an older file layout.
    struct Case {
        const char* file;
        std::vector<double> at;
        std::vector<const char*> outputs;
        std::vector<double> expected;
    } cases[] = {
        {"ffnet2.txt", {2.5, 1}, {"u", "v"}, {65.555, -0.545309}},
        {"userpoly2.txt", {1, 2}, {"f"}, {-1.5}},  // 0.5 + 2x - y^2/x
        {"knearest_v2990.txt", {1.5}, {"v"}, {2.5}},
    };
    for (const Case& c : cases) {
        StatusFile model(fixture(c.file));
        const int handle = loadResponseSurface(model.path());
        ASSERT_GE(handle, 1) << c.file;
        ASSERT_EQ(getNInputs(handle), static_cast<int>(c.at.size())) << c.file;
        ASSERT_EQ(getNOutputs(handle), static_cast<int>(c.outputs.size())) << c.file;
        for (size_t k = 0; k < c.outputs.size(); ++k)
            EXPECT_STREQ(getOutputNameRef(handle, static_cast<int>(k)), c.outputs[k]);
        // Outputs start as NaN, so one left unwritten fails the comparison.
        std::vector<double> y(c.outputs.size(), std::nan(""));
        EXPECT_TRUE(evalResponseSurface(handle, c.at.data(), y.data())) << c.file;
        for (size_t k = 0; k < y.size(); ++k)
            EXPECT_NEAR(y[k], c.expected[k], 1e-5 * std::fabs(c.expected[k])) << c.file;
        EXPECT_TRUE(freeResponseSurface(handle));
    }
    moduleRelease();
}

// Programs that load models on several threads at once: every load gets a handle of its
// own, and a file that asks for memory no machine has is a failure result, not an abort.
TEST(ModelApi, ConcurrentLoadsAndHostileFilesGiveResults) {
    ASSERT_TRUE(moduleInit(nullptr));
    StatusFile model(plateModel());
    std::string huge = fixture("knearest3.txt");
    const std::string points = "points,int,2\n\t}";
    // Only the declared sample count changes, to the largest int, so the file claims far more
    // points than it holds.
    huge.replace(huge.rfind(points), points.size(), "points,int,2147483647\n\t}");
    StatusFile hostile(huge);

    constexpr int kThreads = 4, kRounds = 40;
    std::vector<std::vector<int>> handles(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Odd rounds load the hostile file, even rounds the plate.
                const int h = loadResponseSurface(round % 2 ? hostile.path() : model.path());
                const double at[] = {2, 10, 0};  // the hostile model has three inputs
                double y = 0;
                // A handle is kept only if its load succeeded and the evaluation behaved as its
                // file should: the plate answering 0.31 and the hostile model failing. Each thread
                // therefore keeps all 40 only if every round was right.
                const bool evaluated = evalResponseSurface(h, at, &y);
                // The plate answers 0.31 there; the hostile model has too few samples for its k.
                if (h >= 1 && evaluated == (round % 2 == 0) && (!evaluated || y == 0.31)) handles[t].push_back(h);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<int> distinct;
    for (const auto& own : handles) {
        EXPECT_EQ(own.size(), static_cast<size_t>(kRounds));
        distinct.insert(own.begin(), own.end());
    }
    // Nothing is freed during the loop, so 4 threads of 40 rounds must give 160 distinct handles.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kRounds)) << "no handle was given twice";
    for (int h : distinct) EXPECT_TRUE(freeResponseSurface(h));
    moduleRelease();
}

TEST(ModelApi, BannerOnceAndMessagesWithLevelPrefixes) {
    FILE* log = std::tmpfile();
    ASSERT_TRUE(moduleInit(log));
    // A second moduleInit while the module is initialised returns false.
    EXPECT_FALSE(moduleInit(log)) << "a second initialisation does nothing";

    // A model whose method cannot be created reports why.
    StatusFile broken(
        ".RSPSRF_STATUS()  {\n\tversion,int,3040\n\tfactory,string,\"KNearest\"\n"
        "\tnInputs,int,1\n\tnOutputs,int,1\n\t.MODEL_INFO()  {\n\t}\n\n}\n");
    // The model info is empty, so the KNearest method cannot be created and the load returns -2
    // with an error logged.
    EXPECT_EQ(loadResponseSurface(broken.path()), -2);
    const std::string text = contentOf(log);
    const std::string title = "* TALDREN RESPONSE SURFACE STANDALONE TOOL                        *\n";
    // The log begins with the banner's line of 67 asterisks, and the title appears exactly once.
    EXPECT_EQ(text.find(std::string(67, '*') + "\n"), 0u);
    EXPECT_NE(text.find(title), std::string::npos);
    EXPECT_EQ(text.find(title), text.rfind(title)) << "one banner";
    EXPECT_NE(text.find("\n[ERROR]: Unable to create KNearest approximation. No Inputs have been defiend."),
              std::string::npos)
        << text;
    // Each message is written with a newline before it rather than after, so the stream's last
    // character is not a newline.
    EXPECT_NE(text.back(), '\n') << "messages start on a new line; the stream does not end with one";

    moduleRelease();
    // After a release, initialisation works again, this time with no stream.
    ASSERT_TRUE(moduleInit(nullptr)) << "initialisation is possible again after a release";
    EXPECT_EQ(loadResponseSurface(broken.path()), -2);  // the message goes nowhere
    moduleRelease();
    std::fclose(log);
    // These strings are read after the release, so they need no initialised module.
    EXPECT_STREQ(getModuleVersion(), "3.04.0");
    EXPECT_STREQ(getModuleBuildId(), "963ad035");
}

TEST(ModelApi, ReleasedLoggerIsNotUsedAgain) {
    FILE* log = std::tmpfile();
    ASSERT_TRUE(moduleInit(log));
    moduleRelease();
    // Loading without an initialisation must not reach the logger that was destroyed.
    StatusFile broken(
        ".RSPSRF_STATUS()  {\n\tversion,int,3040\n\tfactory,string,\"KNearest\"\n"
        "\t.MODEL_INFO()  {\n\t}\n\n}\n");
    // The load fails in the same way, now with the earlier stream's logger already released.
    EXPECT_EQ(loadResponseSurface(broken.path()), -2);
    std::fclose(log);
}

// The outputs may be written over the inputs, wholly or in part: every point still gets
// exactly what it gets with buffers of its own, however the threads split the batch.
TEST(ModelApi, OutputsWrittenOverTheirOwnInputs) {
    ASSERT_TRUE(moduleInit(nullptr));
    StatusFile model(fixture("kriging2.txt"));
    const int handle = loadResponseSurface(model.path());
    ASSERT_GE(handle, 1);
    constexpr size_t kCount = 20000, kInputs = 2;  // one output
    std::vector<double> inputs(kCount * kInputs);
    // Inputs step by 0.37 and wrap into [0, 2): i = 6 gives fmod(2.22, 2) = 0.22.
    for (size_t i = 0; i < inputs.size(); ++i) inputs[i] = std::fmod(0.37 * static_cast<double>(i), 2.0);
    std::vector<double> expected(kCount);
    // The reference values come from separate input and output buffers.
    ASSERT_EQ(evalResponseSurfaceBatch(handle, inputs.data(), expected.data(), kCount, 4, nullptr), 0);

    // Where the inputs and the outputs start in one buffer, in values.
    const struct {
        const char* layout;
        size_t inputsAt, outputsAt;
    } cases[] = {
        {"the same buffer", 0, 0},
        {"outputs one value into the inputs", 0, 1},
        {"outputs from the middle of the inputs", 0, kCount},
        {"outputs ending inside the inputs", kCount / 2, 0},
    };
    for (const auto& c : cases) {
        // The buffer holds twice the inputs' 40000 values, NaN-filled, so every layout fits. In
        // the last layout the inputs fill 10000..50000 and the outputs 0..20000, ending inside
        // them.
        std::vector<double> buffer(2 * kCount * kInputs, std::nan(""));
        std::copy(inputs.begin(), inputs.end(), buffer.begin() + static_cast<long>(c.inputsAt));
        std::vector<unsigned char> ok(kCount, 0);
        EXPECT_EQ(evalResponseSurfaceBatch(handle, &buffer[c.inputsAt], &buffer[c.outputsAt], kCount, 4, ok.data()), 0)
            << c.layout;
        // memcmp demands bit-identical results, not merely close ones.
        EXPECT_EQ(std::memcmp(&buffer[c.outputsAt], expected.data(), kCount * sizeof(double)), 0) << c.layout;
    }

    // One point at a time, a network with as many outputs as inputs.
    StatusFile network(fixture("ffnet2.txt"));
    const int net = loadResponseSurface(network.path());
    ASSERT_GE(net, 1);
    for (const double x1 : {-1.0, 0.5, 2.5}) {
        const double at[] = {x1, 1.0};
        // inPlace serves as both input and output; with two inputs and two outputs, the outputs
        // cover the inputs exactly.
        double apart[2], inPlace[2] = {x1, 1.0};
        ASSERT_TRUE(evalResponseSurface(net, at, apart));
        ASSERT_TRUE(evalResponseSurface(net, inPlace, inPlace));
        EXPECT_EQ(std::memcmp(apart, inPlace, sizeof apart), 0) << x1;
    }
    moduleRelease();
}

// A handle that was freed, or released with the module, never names another model later:
// using it fails instead of answering for whatever was loaded or built since.
TEST(ModelApi, StaleHandlesFailInsteadOfNamingANewerModel) {
    ASSERT_TRUE(moduleInit(nullptr));
    StatusFile plate(plateModel()), kriging(fixture("kriging2.txt"));
    const double at[] = {2, 10};
    double y = 0;
    const int first = loadResponseSurface(plate.path());
    ASSERT_GE(first, 1);
    ASSERT_TRUE(freeResponseSurface(first));
    const int second = loadResponseSurface(kriging.path());
    ASSERT_GE(second, 1);
    // first is freed before second is loaded, yet second must get a different number, so the stale
    // first can never name it.
    EXPECT_NE(second, first);
    EXPECT_FALSE(evalResponseSurface(first, at, &y));
    EXPECT_EQ(getNInputs(first), -1);
    // Freeing the stale handle fails and must leave second untouched.
    EXPECT_FALSE(freeResponseSurface(first));
    EXPECT_EQ(getNInputs(second), 2) << "freeing the stale handle left the newer model alone";

    ASSERT_TRUE(freeResponseSurface(second));
    const double samples[] = {0, 0, 1, 1, 0, 2, 0, 1, 3, 1, 1, 4};
    const char *k[] = {"k"}, *two[] = {"2"};
    // Four samples, each two inputs and one output, with option k set to 2.
    const int built = buildResponseSurface("knearest", 2, 1, 4, samples, nullptr, nullptr, 1, k, two);
    ASSERT_GE(built, 1);
    EXPECT_TRUE(built != first && built != second);

    // A release ends every handle; after a new init, a fresh handle differs from all earlier ones
    // and built no longer evaluates.
    moduleRelease();
    ASSERT_TRUE(moduleInit(nullptr));
    const int afterRelease = loadResponseSurface(plate.path());
    ASSERT_GE(afterRelease, 1);
    EXPECT_TRUE(afterRelease != first && afterRelease != second && afterRelease != built);
    EXPECT_FALSE(evalResponseSurface(built, at, &y));
    EXPECT_TRUE(evalResponseSurface(afterRelease, at, &y));
    moduleRelease();
}

}  // namespace

namespace {

// Kriging's local approximation through the API: fitted, saved to bytes, loaded back, and
// the same values and predicted errors from both handles, one point at a time and in batches.
TEST(ModelApi, LocalKrigingFitsSavesLoadsAndPredictsItsError) {
    ASSERT_TRUE(moduleInit(nullptr));
    std::vector<double> samples;
    for (int i = 0; i < 2000; ++i) {
        // Fractional steps taken modulo 1 spread 2000 points over the unit square; the output is
        // sin(5a)·exp(b).
        const double a = std::fmod(0.5 + i * 0.6180339887498949, 1.0), b = std::fmod(0.5 + i * 0.7548776662466927, 1.0);
        samples.insert(samples.end(), {a, b, std::sin(5 * a) * std::exp(b)});
    }
    // The local approximation takes the subset and neighbours options, and getModelMethod then
    // reports LocalKriging.
    const char *names[] = {"approximation", "subset", "neighbours"}, *values[] = {"local", "200", "15"};
    const int built = buildResponseSurface("kriging", 2, 1, 2000, samples.data(), nullptr, nullptr, 3, names, values);
    ASSERT_GE(built, 1) << getBuildMessage(0);
    EXPECT_STREQ(getModelMethod(built), "LocalKriging");
    size_t size = 0;
    void* bytes = saveResponseSurfaceToMemory(built, &size);
    ASSERT_NE(bytes, nullptr);
    const int loaded = loadResponseSurfaceFromMemory(bytes, size);
    // The saved bytes are freed right after loading, so the loaded model must not depend on them.
    freeResponseSurfaceMemory(bytes);
    ASSERT_GE(loaded, 1);
    const double points[] = {0.1, 0.2, 0.55, 0.45, 0.9, 0.95};
    double many[3], errors[3];
    ASSERT_EQ(evalResponseSurfaceBatch(loaded, points, many, 3, 0, nullptr), 0);
    ASSERT_EQ(predictErrorResponseSurfaceBatch(loaded, points, errors, 3, nullptr), 0);
    for (int p = 0; p < 3; ++p) {
        double one = 0, fitted = 0, error = 0;
        ASSERT_TRUE(evalResponseSurface(loaded, points + 2 * p, &one));
        ASSERT_TRUE(evalResponseSurface(built, points + 2 * p, &fitted));
        ASSERT_TRUE(predictErrorResponseSurface(loaded, points + 2 * p, &error));
        // Loaded and built models, and single and batch calls, must agree exactly. The fit must
        // lie within 1e-4 of the true function, and each predicted error must be positive.
        EXPECT_EQ(one, fitted);
        EXPECT_EQ(one, many[p]);
        EXPECT_EQ(error, errors[p]);
        EXPECT_NEAR(one, std::sin(5 * points[2 * p]) * std::exp(points[2 * p + 1]), 1e-4);
        EXPECT_GT(error, 0.0);
    }
    moduleRelease();
}

}  // namespace
