/*
 * Checks the design functions of the C API against the design library they wrap. The first two
 * tests compare a one-shot plan with what designlib builds from the same settings string, also
 * from several threads at once, and check that bad settings come back as readable reasons. The
 * loop test drives a loop over a journal file in a temporary directory: open, hand out runs,
 * record them, close, reopen the same journal and finish it. It then loads the saved model and
 * asks it for proposals. Every string the API returns is handed back through freeDesignMemory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <designlib/planoptions.h>
#include <designlib/planoutput.h>
#include <modelapi/modelapi.h>
#include <testsupport/tempdir.h>

namespace {

// Turns the C result into one comparable string: a null plan becomes "error: " followed by the
// current design message, so a refusal compares directly against its expected reason. A plan is
// copied before freeDesignMemory releases it.
std::string planOf(const char* settings) {
    char* csv = makeDesignPlan(settings);
    if (!csv) return std::string("error: ") + getDesignMessage();
    std::string text = csv;
    freeDesignMemory(csv);
    return text;
}

// The C API gives designtool's plan: the design library's, from the same settings.
TEST(DesignApi, GivesThePlanOfTheSettingsOnAnyThread) {
    // seed=5 fixes the plan, so the CSV from the API and the one from the library must match byte
    // for byte.
    const char* settings = "inputs=x1:0:1,x2:-5:10,n:1:4:int,c=2 points=12 seed=5";
    const auto [space, plan] = designlib::planFromSettings(settings);
    const std::string expected = designlib::planCsv(space, plan);
    EXPECT_EQ(planOf(settings), expected);
    // The header row names the inputs in the order the settings give them, c included.
    EXPECT_EQ(expected.substr(0, expected.find('\n')), "x1,x2,n,c");
    std::vector<std::string> others(4);
    std::vector<std::thread> threads;
    // Each thread writes only its own string, captured by reference, and all are joined before any
    // is read, so no locking is needed.
    for (std::string& other : others) threads.emplace_back([&other, settings] { other = planOf(settings); });
    for (std::thread& t : threads) t.join();
    for (const std::string& other : others) EXPECT_EQ(other, expected);
    // The key listing is tab-separated, with the key name first and its kind after it.
    EXPECT_NE(std::string(getDesignKeys()).find("criterion\tname\t"), std::string::npos);
}

TEST(DesignApi, RefusesBadSettingsWithTheReason) {
    struct Case {
        const char* settings;
        const char* message;
    } cases[] = {
        {"points=4", "error: inputs= is missing: the inputs and their bounds"},
        {"inputs=x:0:1", "error: points= is missing: the number of runs"},
        {"inputs=x:0:1 points=4 colour=red", "error: unknown key 'colour'"},
        {"inputs=x:0:1 points", "error: 'points' is not key=value"},
        {"inputs=x:2:1 points=4", "error: input 'x': the lower bound must be below the upper bound"},
        {"inputs=a:0:1:int points=3", "error: 3 points were asked for but the integer inputs have only 2 combinations"},
    };
    // planOf adds the "error: " prefix, so each expected message includes it. In the last case the
    // single integer input a spans 0..1, which gives only two combinations for three points.
    for (const Case& c : cases) EXPECT_EQ(planOf(c.settings), c.message) << c.settings;
    // Called directly because planOf needs a settings string; a null pointer gives a null plan and
    // a message of its own.
    EXPECT_EQ(makeDesignPlan(nullptr), nullptr);
    EXPECT_STREQ(getDesignMessage(), "no settings were given");
}

}  // namespace

namespace {

// Splits CSV text into its header and rows of numbers; every line, the header included, is
// expected to end with a newline. at holds the position of the newline before the next row. For
// example, "run,x\n1,0.5\n" gives the header "run,x", then end=11 and the cells "1" and "0.5", so
// one row {1, 0.5}. A text holding only the header gives no rows, because at+1 then equals the
// size.
std::vector<std::vector<double>> csvRows(const char* csv, std::string& header) {
    std::vector<std::vector<double>> rows;
    std::string text = csv;
    size_t at = text.find('\n');
    header = text.substr(0, at);
    while (at + 1 < text.size()) {
        const size_t end = text.find('\n', at + 1);
        std::vector<double> row;
        size_t cell = at + 1;
        while (cell < end) {
            const size_t comma = std::min(text.find(',', cell), end);
            row.push_back(std::stod(text.substr(cell, comma - cell)));
            cell = comma + 1;
        }
        rows.push_back(row);
        at = end;
    }
    return rows;
}

// A loop driven through the C API: plan, rounds, the budget; each run recorded once, in the
// journal as it is recorded; then the model and the summary. A reopened journal goes on.
TEST(DesignApi, DrivesALoopThroughItsJournal) {
    testsupport::TempDir dir;
    const std::string journal = (dir.path() / "j.csv").string();
    // The three rounds below must together hand out the budget of ten runs, starting with the init
    // runs.
    const char* settings = "inputs=x1:0:1,x2:0:1 minimize=y init=6 points=2 budget=10";
    // false asks for a new journal, so a second open on a file that already exists is refused with
    // 0.
    int loop = openDesignLoop(settings, journal.c_str(), false);
    ASSERT_GT(loop, 0) << getDesignMessage();
    EXPECT_EQ(openDesignLoop(settings, journal.c_str(), false), 0) << "the journal exists";
    size_t recorded = 0;
    for (int round = 0; round < 3; ++round) {
        char* runs = nextDesignRuns(loop);
        ASSERT_NE(runs, nullptr) << getDesignMessage();
        std::string header;
        const auto rows = csvRows(runs, header);
        freeDesignMemory(runs);
        EXPECT_EQ(header, "run,round,index,x1,x2");
        for (const auto& row : rows) {
            // Columns are run, round, index, x1, x2; y is a bowl whose minimum lies at (0.3, 0.6).
            const double y = (row[3] - 0.3) * (row[3] - 0.3) + (row[4] - 0.6) * (row[4] - 0.6);
            // Run 2 is recorded without a value, with the message "failed", which gives the 9
            // succeeded and 1 failed that the summary must report.
            EXPECT_TRUE(recordDesignRun(loop, static_cast<size_t>(row[0]), row[0] == 2 ? nullptr : &y, "failed", 0.1));
            ++recorded;
        }
        // In every round, recording a run a second time is refused, and so is a run number never
        // handed out.
        EXPECT_FALSE(recordDesignRun(loop, static_cast<size_t>(rows[0][0]), nullptr, "", 0)) << "recorded already";
        EXPECT_FALSE(recordDesignRun(loop, 99, nullptr, "", 0)) << "never handed out";
    }
    EXPECT_EQ(recorded, 10u);
    // Closing succeeds once; a second close finds no loop.
    ASSERT_TRUE(closeDesignLoop(loop));
    EXPECT_FALSE(closeDesignLoop(loop));
    // true reopens the existing journal, so its ten records count. The budget is then spent:
    // nextDesignRuns returns only the header, and the stop reason is "budget".
    loop = openDesignLoop(settings, journal.c_str(), true);
    ASSERT_GT(loop, 0) << getDesignMessage();
    char* none = nextDesignRuns(loop);
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none, "run,round,index,x1,x2\n");
    freeDesignMemory(none);
    EXPECT_STREQ(getDesignLoopStop(loop), "budget");
    const std::string model = (dir.path() / "m.rss").string();
    // The loop's model is written to m.rss, which is loaded below, and the summary text is
    // returned.
    char* summary = finishDesignLoop(loop, model.c_str(), nullptr, nullptr);
    ASSERT_NE(summary, nullptr) << getDesignMessage();
    EXPECT_NE(std::string(summary).find("10: 9 succeeded, 1 failed"), std::string::npos) << summary;
    freeDesignMemory(summary);
    // Closed after finishing; the result is not checked.
    closeDesignLoop(loop);
    // The model of the loop proposes through the C API as designtool would.
    const int handle = loadResponseSurface(model.c_str());
    ASSERT_GT(handle, 0);
    // One row per point asked for: the inputs, then predicted value, sd and criterion.
    char* proposals = proposeDesignRuns(handle, "criterion=ei minimize=y points=3 inputs=x1:0:1,x2:0:1");
    ASSERT_NE(proposals, nullptr) << getDesignMessage();
    std::string header;
    EXPECT_EQ(csvRows(proposals, header).size(), 3u);
    EXPECT_EQ(header, "x1,x2,predicted,sd,criterion");
    freeDesignMemory(proposals);
    // Minimizing an output the model does not have is refused with a reason.
    EXPECT_EQ(proposeDesignRuns(handle, "criterion=ei minimize=z"), nullptr);
    EXPECT_STREQ(getDesignMessage(), "the model has no output 'z'");
    // A handle that was never opened gives no runs.
    EXPECT_EQ(nextDesignRuns(12345), nullptr);
    EXPECT_NE(std::string(getLoopKeys()).find("budget\tcount\t"), std::string::npos);
    EXPECT_NE(std::string(getProposalKeys()).find("kappa\tnumber\t"), std::string::npos);
    freeResponseSurface(handle);
}

}  // namespace
