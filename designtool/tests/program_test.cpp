/*
 * Runs the designtool program's plan and propose commands in a scratch folder and checks what they
 * print and write. The fixture turns the Kriging text fixture into a binary status file and parses
 * CSV plans into rows of numbers. Most tests compare one run against another (same seed, same
 * plan; piped output against the saved file) or against the bounds they were given. The refusal
 * cases check each one's exit status and message, and that standard error holds exactly one line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <cmdlib/preparser.h>
#include <testsupport/program.h>
#include <testsupport/statusfiles.h>
#include <testsupport/tempdir.h>

#include "programfolder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Outcome;

class DesignTool : public ProgramFolder {
protected:
    // The Kriging fixture as k.rss, the binary status file the programs read.
    bool writeKrigingFixture() const {
        // The text fixture is parsed into a command tree under root, which is then written out as
        // binary; the && means nothing is written when parsing fails, and either failure gives
        // false.
        std::ifstream text(std::string(MODEL_FIXTURES) + "/kriging2.txt");
        std::unique_ptr<IPreParser> reader(newPreParser("flatAscii", nullptr));
        std::unique_ptr<ICommand> root(newCommand(nullptr, nullptr));
        return reader->readCommands(text, root.get()) &&
               testsupport::writeBinaryCommands(root.get(), (dir_ / "k.rss").string());
    }

    // The rows of a CSV plan, header left out.
    static std::vector<std::vector<double>> rowsOf(const std::string& csv) {
        // Drops the header line and converts each comma-separated cell with stod, so a cell that
        // is not a number throws and fails the test. For example, "x,y\n1,2\n" gives {{1, 2}}.
        std::istringstream in(csv);
        std::string line;
        std::getline(in, line);
        std::vector<std::vector<double>> rows;
        while (std::getline(in, line)) {
            std::vector<double> row;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, ',');) row.push_back(std::stod(cell));
            rows.push_back(row);
        }
        return rows;
    }
};

TEST_F(DesignTool, WritesAPlanAsCsvWithItsQuality) {
    // x1 and x2 are ranges, n is a whole-number range and c is held at 2, as the per-row checks
    // below expect.
    const Outcome piped = run({"plan", "inputs=x1:0:1,x2:-5:10,n:1:6:int,c=2", "points=12", "seed=3"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.substr(0, piped.out.find('\n')), "x1,x2,n,c");
    const auto rows = rowsOf(piped.out);
    ASSERT_EQ(rows.size(), 12u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 4u);
        EXPECT_TRUE(row[0] >= 0 && row[0] <= 1 && row[1] >= -5 && row[1] <= 10 && row[3] == 2);
        EXPECT_TRUE(row[2] >= 1 && row[2] <= 6 && row[2] == static_cast<int>(row[2]));
    }
    // When the plan goes to standard output, its quality summary goes to standard error so that
    // the CSV stays clean.
    EXPECT_NE(piped.err.find("smallest distance"), std::string::npos) << "the quality goes to stderr beside a pipe";

    const Outcome saved =
        run({"plan", "inputs=x1:0:1,x2:-5:10,n:1:6:int,c=2", "points=12", "seed=3", "out=p.csv", "metrics=m.json"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    // Byte-for-byte equality: the same settings and seed must give the same plan, whether it goes
    // to a file or to a pipe.
    EXPECT_EQ(read("p.csv"), piped.out) << "the same seed, the same plan";
    EXPECT_NE(saved.out.find("lhs: 12 runs in 3 varying inputs, seed 3"), std::string::npos) << saved.out;
    EXPECT_NE(read("m.json").find("\"minDistance\": "), std::string::npos);

    const Outcome factorial = run({"plan", "inputs=a:0:1,b:0:1", "method=factorial", "levels=4"});
    ASSERT_EQ(factorial.status, 0) << factorial.err;
    // Two inputs at 4 levels each give 4 × 4 = 16 rows.
    EXPECT_EQ(rowsOf(factorial.out).size(), 16u);
}

TEST_F(DesignTool, AugmentsAnExistingPlanWithNewRunsOnly) {
    ASSERT_EQ(run({"plan", "inputs=x:0:10,y:0:10", "points=10", "out=old.csv"}).status, 0);
    // The file may carry other columns (the simulations' outputs) in any order.
    std::string withOutputs = "y,result,x\n";
    for (const auto& row : rowsOf(read("old.csv")))
        withOutputs += std::to_string(row[1]) + ",1.5," + std::to_string(row[0]) + "\n";
    write("done.csv", withOutputs);
    const Outcome added = run({"plan", "inputs=x:0:10,y:0:10", "augment=done.csv", "points=6", "out=new.csv"});
    ASSERT_EQ(added.status, 0) << added.err;
    const auto rows = rowsOf(read("new.csv"));
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_NE(added.out.find("augmented plan: 6 runs"), std::string::npos) << added.out;
    // No new run may repeat any old one exactly.
    for (const auto& row : rowsOf(read("old.csv")))
        for (const auto& fresh : rows) EXPECT_FALSE(row == fresh);
}

TEST_F(DesignTool, TakesTheBoundsFromAModelsSamples) {
    ASSERT_TRUE(writeKrigingFixture());
    // With no inputs= given, the names and bounds come from the model's samples.
    const Outcome plan = run({"plan", "rss=k.rss", "points=8"});
    ASSERT_EQ(plan.status, 0) << plan.err;
    const auto rows = rowsOf(plan.out);
    ASSERT_EQ(rows.size(), 8u);
    // A bound given by name takes the place of the samples' range.
    const Outcome narrowed =
        run({"plan", "rss=k.rss", "inputs=" + plan.out.substr(0, plan.out.find(',')) + ":0:0.001", "points=8"});
    ASSERT_EQ(narrowed.status, 0) << narrowed.err;
    for (const auto& row : rowsOf(narrowed.out)) EXPECT_LE(row[0], 0.001);
    const Outcome unknown = run({"plan", "rss=k.rss", "inputs=nothere:0:1", "points=8"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("'nothere' is not an input of the model"), std::string::npos) << unknown.err;
}

// A fitted Kriging model proposes a batch inside its samples' box, none on a sample, the same
// for the same seed; and refuses outputs it does not have.
TEST_F(DesignTool, ProposesTheNextRunsFromAKrigingModel) {
    ASSERT_TRUE(writeKrigingFixture());
    // Two levels on each of the two inputs give the box's corners. Each coordinate's range is then
    // taken as the min and max of the first and last rows.
    const Outcome box = run({"plan", "rss=k.rss", "method=factorial", "levels=2"});
    ASSERT_EQ(box.status, 0) << box.err;
    const auto corners = rowsOf(box.out);
    for (const char* criterion : {"criterion=variance", "criterion=ei", "criterion=lcb"}) {
        const Outcome proposed = run({"propose", "rss=k.rss", criterion, "points=3", "out=next.csv"});
        ASSERT_EQ(proposed.status, 0) << criterion << ": " << proposed.err;
        const auto rows = rowsOf(read("next.csv"));
        ASSERT_EQ(rows.size(), 3u) << criterion;
        for (const auto& row : rows)
            for (size_t j = 0; j < 2; ++j) {
                EXPECT_GE(row[j], std::min(corners.front()[j], corners.back()[j]));
                EXPECT_LE(row[j], std::max(corners.front()[j], corners.back()[j]));
            }
        EXPECT_NE(proposed.out.find("predicted"), std::string::npos) << proposed.out;
        // Without out= the proposals go to standard output as CSV and must match the file exactly,
        // so proposing is repeatable for a fixed seed.
        EXPECT_EQ(run({"propose", "rss=k.rss", criterion, "points=3"}).out, read("next.csv"));
    }
    // A bound on the model itself (standing in for another output's model): every proposal's
    // prediction meets it, and a model file that is not there is named.
    const Outcome held = run({"propose", "rss=k.rss", "points=3", "constraints=k.rss<=0.5"});
    ASSERT_EQ(held.status, 0) << held.err;
    const Outcome table = run({"propose", "rss=k.rss", "points=3", "constraints=k.rss<=0.5", "out=held.csv"});
    // With out= set, standard output holds a table whose rows start with x1, x2 and the
    // prediction, separated by spaces. The first line is skipped as its header.
    std::istringstream lines(table.out);
    std::string line;
    std::getline(lines, line);
    for (int r = 0; r < 3 && std::getline(lines, line); ++r) {
        std::istringstream cells(line);
        double x1 = 0, x2 = 0, predicted = 0;
        cells >> x1 >> x2 >> predicted;
        EXPECT_LE(predicted, 0.5) << line;
    }
    const Outcome missing = run({"propose", "rss=k.rss", "constraints=none.rss<=1"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot load 'none.rss'"), std::string::npos) << missing.err;
    const Outcome wrong = run({"propose", "rss=k.rss", "criterion=ei", "minimize=nothere"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("the model has no output 'nothere'"), std::string::npos) << wrong.err;
    // An unknown criterion is a settings error (status 2), unlike a missing file or output, which
    // gives status 1.
    EXPECT_EQ(run({"propose", "rss=k.rss", "criterion=best"}).status, 2);
    EXPECT_EQ(run({"propose", "criterion=ei"}).status, 2) << "rss= is missing";
}

TEST_F(DesignTool, RefusesWhatItCannotDoWithOneLine) {
    write("old.csv", "x,y\n1,2\n");
    // Status 2 marks bad settings and status 1 marks a problem found in the data or the files. For
    // example, a:0:2:int and b:0:1:int give 3 × 2 = 6 combinations, too few for 7 points, and
    // old.csv's point (1, 2) lies outside the bounds [0, 1] for y.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"plan", "points=5"}, 2, "inputs= is missing"},
        {{"plan", "inputs=x:0:1"}, 2, "points= is missing"},
        {{"plan", "inputs=x:1:0", "points=5"}, 2, "the lower bound must be below the upper bound"},
        {{"plan", "inputs=x:0:1", "points=5", "colour=red"}, 2, "unknown key 'colour'"},
        {{"plan", "inputs=x:0:1", "points=5", "method=grid"}, 2, "unknown method 'grid'"},
        {{"plan", "inputs=x:0:1", "points=5", "levels=3"}, 2, "levels= applies to method=factorial only"},
        {{"plan", "inputs=x:0:1", "points=-5"}, 2, "points=-5 is not a whole number"},
        {{"plan", "inputs=x:0:1", "points=5", "points=6"}, 2, "points= is given twice"},
        {{"plan", "inputs=x:0:5,y:0:5", "points=3", "augment=old.csv", "out=old.csv"}, 2, "names an input file"},
        {{"plan", "inputs=a:0:2:int,b:0:1:int", "points=7"}, 1, "only 6 combinations"},
        {{"plan", "inputs=x:0:1,z:0:1", "points=2", "augment=old.csv"}, 1, "has no column 'z'"},
        {{"plan", "inputs=x:0:1,y:0:1", "points=2", "augment=old.csv"}, 1, "lies outside the inputs' bounds"},
        {{"plan", "inputs=x:0:1", "points=2", "out=no/such/dir/p.csv"}, 1, "cannot write"},
        {{"sample", "inputs=x:0:1"}, 2, "unknown command 'sample'"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.status, c.status) << c.message << ": " << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    }
    // The case that named old.csv as both augment= and out= must have left it untouched.
    EXPECT_EQ(read("old.csv"), "x,y\n1,2\n") << "an input file is never written";
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("criterion="), std::string::npos);
}

}  // namespace
