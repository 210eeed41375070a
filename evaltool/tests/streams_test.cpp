// The evaluation mode on several threads and through standard input and output: the results
// must be those one thread writes to a file, byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <testsupport/program.h>
#include <testsupport/statusfiles.h>
#include <testsupport/tempdir.h>

namespace {

namespace fs = std::filesystem;

using testsupport::contentOf;
using testsupport::Outcome;
using testsupport::runProgram;
using testsupport::Streams;
using testsupport::TempDir;
using testsupport::writeFile;

const std::string kPoints = std::string(EVALTOOL_FIXTURES) + "/mixed.txt";

// Every model fixture with the output the evaluator wrote for mixed.txt before it read
// blocks of lines on several threads (testdata/evaltool/expected).
const char* const kModels[] = {"knearest3",     "kriging2", "radbasis1", "userpoly2",
                               "userprm_v3030", "ffnet2",   "rbfnet1",   "knearest_v2990"};

class Streaming : public ::testing::Test {
protected:
    std::string model(const std::string& name) {
        const fs::path path = dir_.path() / (name + ".rss");
        EXPECT_TRUE(testsupport::writeStatusFromTextFile(std::string(MODEL_FIXTURES) + "/" + name + ".txt", path));
        return path.string();
    }

    Outcome run(const std::vector<std::string>& args, const Streams& streams = {}) {
        return runProgram(EVALTOOL_PATH, args, dir_.path().string(), streams);
    }

    // The results of a run to a file (which must succeed without a word on standard error).
    std::string toFile(const std::string& rss, const std::string& input, const std::string& threads) {
        const std::string out = (dir_.path() / "out.txt").string();
        const Outcome outcome = run({"rss=" + rss, "inp=" + input, "out=" + out, "threads=" + threads});
        EXPECT_EQ(outcome.status, 0) << outcome.out;
        EXPECT_EQ(outcome.err, "");
        return contentOf(out);
    }

    TempDir dir_;
};

TEST_F(Streaming, EveryMethodWritesWhatItAlwaysWrote) {
    for (const char* name : kModels) {
        const std::string rss = model(name);
        const std::string expected = contentOf(std::string(EVALTOOL_FIXTURES) + "/expected/" + name + ".out");
        ASSERT_FALSE(expected.empty()) << name;
        EXPECT_EQ(toFile(rss, kPoints, "1"), expected) << name;
        EXPECT_EQ(toFile(rss, kPoints, "2"), expected) << name;

        // Through a pipe: standard output carries the results and nothing else.
        Streams streams;
        streams.inputFile = kPoints;
        const Outcome piped = run({"rss=" + rss, "inp=-", "out=-"}, streams);
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(piped.out, expected) << name;
        EXPECT_NE(piped.err.find("*** STARTING OSTRA RESPONSE SURFACE TOOL ***\n"), std::string::npos);
        EXPECT_NE(piped.err.find("*** DONE. ELAPSED TIME IS "), std::string::npos);
    }
}

TEST_F(Streaming, StandardInputAloneSendsTheResultsToStandardOutput) {
    const std::string rss = model("kriging2");
    Streams streams;
    streams.inputFile = kPoints;
    const Outcome outcome = run({"rss=" + rss, "inp=-"}, streams);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, contentOf(std::string(EVALTOOL_FIXTURES) + "/expected/kriging2.out"));
    EXPECT_FALSE(fs::exists(dir_.path() / "-.out"));

    // A file named on out= takes them instead; the console lines stay on standard output.
    const Outcome toFile = run({"rss=" + rss, "inp=-", "out=results.txt"}, streams);
    EXPECT_EQ(toFile.status, 0);
    EXPECT_EQ(contentOf(dir_.path() / "results.txt"),
              contentOf(std::string(EVALTOOL_FIXTURES) + "/expected/kriging2.out"));
    EXPECT_NE(toFile.out.find("*** DONE. ELAPSED TIME IS "), std::string::npos);
}

// Many blocks of lines, on threads that each take a share: every line in its place.
TEST_F(Streaming, LinesKeepTheirOrderOnAnyNumberOfThreads) {
    std::mt19937 random(3);
    std::ostringstream text;
    for (int i = 0; i < 25000; ++i) {
        const int kind = static_cast<int>(random() % 20);
        if (kind == 0)
            text << "' comment\n";
        else if (kind == 1)
            text << "\n";
        else if (kind == 2)
            text << (random() % 100) / 50.0 << "\n";  // the other inputs carried from the line before
        else
            text << (random() % 100) / 50.0 << "\t" << (random() % 100) / 50.0 << ", " << (random() % 100) / 50.0
                 << "\n";
    }
    writeFile(dir_.path() / "many.txt", text.str());
    for (const char* name : {"kriging2", "knearest3", "ffnet2", "userpoly2"}) {
        const std::string rss = model(name);
        const std::string one = toFile(rss, "many.txt", "1");
        EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 25000) << name;
        EXPECT_EQ(toFile(rss, "many.txt", "3"), one) << name;
        Streams streams;
        streams.inputFile = (dir_.path() / "many.txt").string();
        EXPECT_EQ(run({"rss=" + rss, "inp=-", "out=-", "threads=2"}, streams).out, one) << name;
    }
}

TEST_F(Streaming, ThreadCountsThatAreNotCountsGiveTheDefault) {
    const std::string rss = model("knearest3");
    const std::string expected = contentOf(std::string(EVALTOOL_FIXTURES) + "/expected/knearest3.out");
    for (const char* value : {"0", "-2", "99999", "abc", "2x", "", "99999999999999999999"}) {
        const std::string out = (dir_.path() / "out.txt").string();
        const Outcome outcome = run({"rss=" + rss, "inp=" + kPoints, "out=" + out, std::string("threads=") + value});
        EXPECT_EQ(outcome.status, 0) << value;
        EXPECT_EQ(outcome.err.rfind(
                      std::string("evaltool: threads '") + value + "': not a whole number from 1 to 1024; using ", 0),
                  0u)
            << outcome.err;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1);
        EXPECT_EQ(contentOf(out), expected) << value;
    }
}

TEST_F(Streaming, ResultsThatCannotBeWrittenFailTheRun) {
    const std::string rss = model("knearest3");
    if (geteuid() == 0) {
        // A full device of our own.
        const std::string device = (dir_.path() / "full").string();
        ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
        const Outcome full = run({"rss=" + rss, "inp=" + kPoints, "out=" + device});
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err, "evaltool: cannot write output file '" + device + "': No space left on device\n");
    }

    Streams closed;
    closed.closeOutput = true;
    const Outcome noOutput = run({"rss=" + rss, "inp=" + kPoints, "out=-"}, closed);
    EXPECT_EQ(noOutput.status, 1);
    EXPECT_NE(noOutput.err.find("evaltool: cannot write output file '-': Bad file descriptor\n"), std::string::npos)
        << noOutput.err;

    // A closed standard output is no place for a file the run opens: the results file and
    // the console lines stay apart.
    const Outcome toFile = run({"rss=" + rss, "inp=" + kPoints, "out=results.txt"}, closed);
    EXPECT_EQ(toFile.status, 0);
    EXPECT_EQ(contentOf(dir_.path() / "results.txt"),
              contentOf(std::string(EVALTOOL_FIXTURES) + "/expected/knearest3.out"));
}

// A line far longer than the reader holds at once is read through: its first values count,
// and the lines after it follow in order.
TEST_F(Streaming, AVeryLongLineIsReadThrough) {
    std::string longLine = "0.5\t0.25\t0.75";
    while (longLine.size() < 9u << 20) longLine += "\t123456.789";
    writeFile(dir_.path() / "long.txt", "1, 1, 1\n" + longLine + "\n0, 0, 0\n" + longLine);
    writeFile(dir_.path() / "short.txt", "1, 1, 1\n0.5\t0.25\t0.75\n0, 0, 0\n0.5\t0.25\t0.75");
    const std::string rss = model("knearest3");
    EXPECT_EQ(toFile(rss, "long.txt", "2"), toFile(rss, "short.txt", "1"));
}

}  // namespace
