#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <testsupport/statusfiles.h>
#include <testsupport/tempdir.h>

#include <cmdlib/preparser.h>
#include <modelapi/modelapi.h>

namespace {

std::string contentOf(FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
    return text;
}

// A status file written from a text command file.
class StatusFile {
public:
    explicit StatusFile(const std::string& text) : path_(dir_ / "model.rss") {
        EXPECT_TRUE(testsupport::writeStatusFromText(text, path_));
    }
    const char* path() const { return path_.c_str(); }

private:
    testsupport::TempDir dir_;
    std::string path_;
};

std::string plateModel() {
    std::ifstream in(PLATE_MODEL);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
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
    EXPECT_EQ(getInputNameRef(handle, 2), nullptr);
    EXPECT_EQ(getInputNameRef(handle, -1), nullptr);
    EXPECT_STREQ(getOutputNameRef(handle, 0), "deflection");
    EXPECT_EQ(getOutputNameRef(handle, 1), nullptr);

    const double at[] = {2, 10};
    double y = 0;
    EXPECT_TRUE(evalResponseSurface(handle, at, &y));
    EXPECT_DOUBLE_EQ(y, 0.31);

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
    EXPECT_EQ(loadResponseSurface("/no/such/model.rss"), -1);
    EXPECT_STREQ(getLoadMessage(), "No such file or directory");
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
    EXPECT_STREQ(getLoadMessage(), "");
    freeResponseSurface(handle);
    moduleRelease();
    std::fclose(log);
}

std::string fixture(const char* name) {
    std::ifstream in(std::string(MODEL_FIXTURES) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ModelApi, EveryKindOfModelAnswersThroughTheSameFunctions) {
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
    huge.replace(huge.rfind(points), points.size(), "points,int,2147483647\n\t}");
    StatusFile hostile(huge);

    constexpr int kThreads = 4, kRounds = 40;
    std::vector<std::vector<int>> handles(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const int h = loadResponseSurface(round % 2 ? hostile.path() : model.path());
                const double at[] = {2, 10, 0};  // the hostile model has three inputs
                double y = 0;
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
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kRounds)) << "no handle was given twice";
    for (int h : distinct) EXPECT_TRUE(freeResponseSurface(h));
    moduleRelease();
}

TEST(ModelApi, BannerOnceAndMessagesWithLevelPrefixes) {
    FILE* log = std::tmpfile();
    ASSERT_TRUE(moduleInit(log));
    EXPECT_FALSE(moduleInit(log)) << "a second initialisation does nothing";

    // A model whose method cannot be created reports why.
    StatusFile broken(
        ".RSPSRF_STATUS()  {\n\tversion,int,3040\n\tfactory,string,\"KNearest\"\n"
        "\tnInputs,int,1\n\tnOutputs,int,1\n\t.MODEL_INFO()  {\n\t}\n\n}\n");
    EXPECT_EQ(loadResponseSurface(broken.path()), -2);
    const std::string text = contentOf(log);
    const std::string title = "* TALDREN RESPONSE SURFACE STANDALONE TOOL                        *\n";
    EXPECT_EQ(text.find(std::string(67, '*') + "\n"), 0u);
    EXPECT_NE(text.find(title), std::string::npos);
    EXPECT_EQ(text.find(title), text.rfind(title)) << "one banner";
    EXPECT_NE(text.find("\n[ERROR]: Unable to create KNearest approximation. No Inputs have been defiend."),
              std::string::npos)
        << text;
    EXPECT_NE(text.back(), '\n') << "messages start on a new line; the stream does not end with one";

    moduleRelease();
    ASSERT_TRUE(moduleInit(nullptr)) << "initialisation is possible again after a release";
    EXPECT_EQ(loadResponseSurface(broken.path()), -2);  // the message goes nowhere
    moduleRelease();
    std::fclose(log);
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
    EXPECT_EQ(loadResponseSurface(broken.path()), -2);
    std::fclose(log);
}

}  // namespace
