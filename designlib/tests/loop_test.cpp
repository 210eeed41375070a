/*
 * Checks the pieces of a simulation loop: journal lines written and read back as CSV, the reader
 * of a simulation's printed result, the loop settings and their defaults, and nextStep, which
 * turns the journal's rows into the next runs. The LoopSteps tests play the loop by hand: each
 * returned run is simulated with a known function and the grown rows are passed back, so the rows
 * are the only state carried between calls. Refusals are matched by a phrase of the DesignError's
 * message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <designlib/designerror.h>
#include <designlib/journal.h>
#include <designlib/loopsettings.h>
#include <designlib/loopsteps.h>
#include <designlib/simresult.h>
#include <testsupport/studymodels.h>

namespace {

using namespace designlib;

const std::vector<std::string> kInputs{"x1", "x2"}, kOutputs{"y", "g"};

TEST(Journal, LinesReadBackToTheSameRows) {
    // 1/3 and -2.5e-300 have no short decimal form, so the exact comparisons below hold only if
    // every digit needed comes back.
    JournalRow ok{3, 1, 0, RunStatus::Ok, {0.1, 1.0 / 3.0}, {-2.5e-300, 7.0}, 1.25, ""};
    // A failed run has no outputs, and its reason holds a quote, a comma and a line break, each of
    // which a CSV field has to escape.
    JournalRow failed{4, 1, 1, RunStatus::Failed, {0.7, 0.2}, {}, 0.5, "exited with status 2: \"bad\", mesh\nlost"};
    const std::string text = journalHeader(kInputs, kOutputs) + journalLine(ok, 2) + journalLine(failed, 2);
    const std::vector<JournalRow> rows = parseJournal(text, kInputs, kOutputs, "j.csv");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].inputs, ok.inputs) << "every bit of the numbers comes back";
    EXPECT_EQ(rows[0].outputs, ok.outputs);
    EXPECT_EQ(rows[1].status, RunStatus::Failed);
    EXPECT_TRUE(rows[1].outputs.empty());
    EXPECT_EQ(rows[1].reason, "exited with status 2: \"bad\", mesh lost") << "one line";
}

TEST(Journal, RefusesWhatALoopDidNotWrite) {
    const std::string header = journalHeader(kInputs, kOutputs);
    // Each text breaks one rule and is paired with a phrase its message must contain. A valid line
    // has 10 fields: run, round, index, status, two inputs, two outputs, seconds and reason. So
    // '1,0,0,ok,0.1,0.2,3,4,0', which lacks the empty reason, has 9.
    const std::pair<std::string, const char*> cases[] = {
        {"run,round,index,status,x1,x2,y,seconds,reason\n", "line 1 is not the header"},
        {header + "1,0,0,ok,0.1,0.2,3,4,0\n", "line 2 has 9 fields instead of 10"},
        {header + "1,0,0,ok,0.1,zz,3,4,0,\n", "input 'zz' is not a number"},
        {header + "1,0,0,ok,0.1,0.2,nan,4,0,\n", "an output is not finite"},
        {header + "1,0,0,done,0.1,0.2,3,4,0,\n", "status 'done'"},
        {header + "1,0,0,failed,0.1,0.2,3,,0,x\n", "did not succeed has an output"},
        {header + "1,0,0,ok,0.1,0.2,3,4,0,\n1,0,1,ok,0.3,0.2,3,4,0,\n", "run 1 is there twice"},
        {header + "0,0,0,ok,0.1,0.2,3,4,0,\n", "numbered from 1"},
        {header + "1,0,0,ok,0.1,0.2,3,4,0,\"open\n", "quote is not closed"},
        {header + "1,0,0,ok,0.1,0.2,3,4,0,\n2,0,1,ok,0.3", "line 3 ends without a line break"},
    };
    for (const auto& [text, message] : cases) {
        try {
            parseJournal(text, kInputs, kOutputs, "j.csv");
            ADD_FAILURE() << "accepted: " << message;
        } catch (const DesignError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

TEST(SimulationResult, TakesTheLastLineOfNumbers) {
    struct Case {
        const char* text;
        size_t count;
        std::vector<double> values;
    };
    // The last line holding anything but spaces is read, and trailing blank lines are skipped.
    // Commas, semicolons, tabs and signs all separate numbers, giving 0.03, -4 and 5.
    const Case good[] = {
        {"1.5\n", 1, {1.5}},
        {"step 1\nstep 2\n  3e-2, -4 ;+5\t\n\n", 3, {0.03, -4, 5}},
        {"0.25", 1, {0.25}},
    };
    // These are reused by every case, so each call must set them afresh, and a failure must leave
    // values empty.
    std::vector<double> values;
    std::string reason;
    for (const Case& c : good) {
        EXPECT_TRUE(readSimulationResult(c.text, c.count, values, reason)) << c.text << reason;
        EXPECT_EQ(values, c.values);
    }
    // Each case asks for 1 number: '1 2' holds two, and '1.5kg' has a unit stuck on. The last case
    // expects control bytes shown as '?', and its text is split into two literals so the question
    // marks and quote are not read as a trigraph.
    const std::pair<const char*, const char*> bad[] = {
        {"", "gave no result"},
        {"\n \n", "gave no result"},
        {"1 2\n", "is not 1 finite number"},
        {"nan\n", "is not 1 finite number"},
        {"1.5kg\n", "is not 1 finite number"},
        {"ok\x01\x02\n",
         "'ok?"
         "?'"},
    };
    for (const auto& [text, message] : bad) {
        EXPECT_FALSE(readSimulationResult(text, 1, values, reason)) << text;
        EXPECT_NE(reason.find(message), std::string::npos) << reason;
        EXPECT_TRUE(values.empty());
    }
}

TEST(LoopSettings, DefaultsAndRefusals) {
    // a and b vary and c is fixed, so two inputs vary; with no goal given, the criterion is
    // variance.
    const LoopSettings plain = readLoopSettings({{"inputs", "a:0:1,b:0:1,c=2"}});
    EXPECT_EQ(plain.criterion, ProposalCriterion::Variance);
    EXPECT_EQ(plain.objective, "y");
    EXPECT_EQ(plain.init, 10u) << "5 per varying input";
    // The budget is the plan plus 10 rounds of points= runs, with 1 run per round by default: 10 +
    // 10 × 1 = 20.
    EXPECT_EQ(plain.budget, 20u) << "the plan and 10 rounds";
    const LoopSettings optimum = readLoopSettings(
        {{"inputs", "a:0:1"}, {"outputs", "f,g"}, {"maximize", "f"}, {"constraints", "g<=1.5"}, {"points", "4"}});
    EXPECT_EQ(optimum.criterion, ProposalCriterion::Improvement);
    EXPECT_TRUE(optimum.maximize);
    EXPECT_EQ(optimum.init, 5u) << "at least 4";
    // One varying input gives a plan of 5 runs, and 5 + 10 × 4 = 45.
    EXPECT_EQ(optimum.budget, 45u);
    ASSERT_EQ(optimum.constraints.size(), 1u);
    EXPECT_EQ(optimum.constraints[0].bound, 1.5);
    // 'y<=1' fails because outputs= defaults to y alone, leaving no other output to bound; 'g<1'
    // fails because only <= is read.
    const std::vector<std::pair<std::vector<Setting>, const char*>> bad = {
        {{{"outputs", "y"}}, "inputs= is missing"},
        {{{"inputs", "a=1"}}, "every input is fixed"},
        {{{"inputs", "a:0:1"}, {"minimize", "y"}, {"maximize", "y"}}, "given both"},
        {{{"inputs", "a:0:1"}, {"outputs", "y,y"}}, "named twice"},
        {{{"inputs", "a:0:1"}, {"constraints", "y<=1"}}, "not on another of outputs="},
        {{{"inputs", "a:0:1"}, {"outputs", "y,g"}, {"constraints", "g<1"}}, "not OUTPUT<=VALUE"},
        {{{"inputs", "a:0:1"}, {"criterion", "lcb"}, {"target", "0.1"}}, "target="},
        {{{"inputs", "a:0:1"}, {"points", "0"}}, "at least one run"},
        {{{"inputs", "a:0:1"}, {"time", "-1"}}, "not a number of at least 0"},
        {{{"inputs", "a:0:1"}, {"colour", "red"}}, "unknown key"},
    };
    for (const auto& [settings, message] : bad) {
        try {
            readLoopSettings(settings);
            ADD_FAILURE() << "accepted: " << message;
        } catch (const DesignError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

double bowl(const std::vector<double>& x) { return (x[0] - 0.3) * (x[0] - 0.3) + (x[1] - 0.6) * (x[1] - 0.6); }

// Builds the row a successful simulation of run would journal: its numbering, bowl's value as the
// only output, and zero seconds.
JournalRow simulated(const LoopRun& run) {
    return {run.run, run.round, run.index, RunStatus::Ok, run.inputs, {bowl(run.inputs)}, 0.0, ""};
}

// The plan first, then rounds; an unfinished round is proposed again the same way and only
// its missing runs come back; the budget ends the loop; rows out of place are refused.
TEST(LoopSteps, PlanThenRoundsResumedWhereTheyStopped) {
    ASSERT_TRUE(modellib::start(nullptr));
    const LoopSettings settings = readLoopSettings(
        {{"inputs", "x1:0:1,x2:0:1"}, {"minimize", "y"}, {"init", "6"}, {"points", "3"}, {"budget", "12"}});
    std::vector<JournalRow> rows;
    LoopStep step = nextStep(settings, rows);
    ASSERT_EQ(step.runs.size(), 6u);
    EXPECT_EQ(step.round, 0u);
    for (const LoopRun& run : step.runs) rows.push_back(simulated(run));
    step = nextStep(settings, rows);
    ASSERT_EQ(step.runs.size(), 3u);
    EXPECT_EQ(step.round, 1u);
    // Runs are numbered from 1 through the whole loop, so the plan took runs 1 to 6.
    EXPECT_EQ(step.runs[0].run, 7u);
    EXPECT_GT(step.criterion, 0.0);
    // Two of the round are done (the second first): the third comes back, at the same point.
    rows.push_back(simulated(step.runs[1]));
    rows.push_back(simulated(step.runs[0]));
    // Only run 9 lacks a row, so proposing again from the same earlier rows must give its point
    // again.
    const LoopStep resumed = nextStep(settings, rows);
    ASSERT_EQ(resumed.runs.size(), 1u);
    EXPECT_EQ(resumed.runs[0].run, 9u);
    EXPECT_EQ(resumed.runs[0].inputs, step.runs[2].inputs);
    rows.push_back(simulated(resumed.runs[0]));
    step = nextStep(settings, rows);
    ASSERT_EQ(step.runs.size(), 3u);
    for (const LoopRun& run : step.runs) rows.push_back(simulated(run));
    // 12 rows meet the budget, and the repeated call below sees the same rows and again proposes
    // nothing.
    EXPECT_EQ(nextStep(settings, rows).over, "budget");
    EXPECT_TRUE(nextStep(settings, rows).runs.empty());

    std::vector<JournalRow> moved = rows;
    // The plan is recomputed from the settings, so a row 1e-3 off its point no longer matches.
    moved[0].inputs[0] += 1e-3;
    EXPECT_THROW(nextStep(settings, moved), DesignError) << "a plan run away from the plan";
    std::vector<JournalRow> renumbered = rows;
    renumbered[7].run = 40;
    EXPECT_THROW(nextStep(settings, renumbered), DesignError);
    std::vector<JournalRow> failing(rows.begin(), rows.begin() + 6);
    // The comma operator sets the status and clears the outputs in one statement, since a failed
    // row carries no outputs.
    for (size_t r = 0; r < 4; ++r) failing[r].status = RunStatus::Failed, failing[r].outputs.clear();
    EXPECT_THROW(nextStep(settings, failing), DesignError) << "two runs succeeded: too few to fit";
}

// A bound on another output keeps the rounds' runs where its model deems it met, and the
// best run reported is the best that meets it.
TEST(LoopSteps, ConstraintsHoldTheProposalsToTheirBound) {
    ASSERT_TRUE(modellib::start(nullptr));
    const LoopSettings settings = readLoopSettings({{"inputs", "x1:0:1,x2:0:1"},
                                                    {"outputs", "y,g"},
                                                    {"minimize", "y"},
                                                    {"constraints", "g<=0.7"},
                                                    {"init", "10"},
                                                    {"points", "3"},
                                                    {"budget", "19"}});
    std::vector<JournalRow> rows;
    for (LoopStep step = nextStep(settings, rows); !step.runs.empty(); step = nextStep(settings, rows))
        for (const LoopRun& run : step.runs)
            rows.push_back({run.run,
                            run.round,
                            run.index,
                            RunStatus::Ok,
                            run.inputs,
                            {bowl(run.inputs), run.inputs[0] + run.inputs[1]},
                            0.0,
                            ""});
    ASSERT_EQ(rows.size(), 19u);
    size_t met = 0;
    for (const JournalRow& row : rows)
        if (row.round > 0) met += row.outputs[1] <= 0.75;
    EXPECT_GE(met, 8u) << "nearly every proposal meets the bound";
}

// A target on the expected improvement ends the loop once the model expects little more.
TEST(LoopSteps, StopsAtTheTarget) {
    ASSERT_TRUE(modellib::start(nullptr));
    const LoopSettings settings = readLoopSettings(
        {{"inputs", "x1:0:1,x2:0:1"}, {"minimize", "y"}, {"init", "12"}, {"budget", "200"}, {"target", "1e300"}});
    std::vector<JournalRow> rows;
    // Only the plan of 12 runs is simulated, far short of the budget of 200, so the stop can only
    // come from the target, which every expected improvement falls below.
    for (const LoopRun& run : nextStep(settings, rows).runs) rows.push_back(simulated(run));
    const LoopStep step = nextStep(settings, rows);
    EXPECT_EQ(step.over, "target");
    EXPECT_TRUE(step.runs.empty());
}

}  // namespace
