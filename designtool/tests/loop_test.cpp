#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <testsupport/program.h>
#include <testsupport/tempdir.h>

#include "programfolder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Outcome;

// A simulation by run number: some runs fail each in their own way, the rest give
// (x1 - 0.3)^2 + (x2 - 0.6)^2 and log that they finished.
constexpr const char* kSimulation = R"(#!/bin/sh
case "$3" in
  2) echo "mesh failed" >&2; exit 3 ;;
  3) echo "@@@ garbage" ;;
  4) sleep 30 ;;
  5) kill -9 $$ ;;
  *) awk -v a="$1" -v b="$2" 'BEGIN { printf "progress...\n%.17g\n", (a - 0.3)^2 + (b - 0.6)^2 }'
     echo "$3" >> finished.log ;;
esac
)";

// The same function with every run succeeding, a little slow, for the kill test.
constexpr const char* kSlowSimulation = R"(#!/bin/sh
sleep 0.0$(( $3 % 7 + 2 ))
awk -v a="$1" -v b="$2" 'BEGIN { printf "%.17g\n", (a - 0.3)^2 + (b - 0.6)^2 }'
echo "$3" >> finished.log
)";

class DesignLoop : public ProgramFolder {
protected:
    void SetUp() override {
        for (const auto& [name, text] : {std::pair{"sim.sh", kSimulation}, std::pair{"slow.sh", kSlowSimulation}}) {
            std::ofstream(dir_ / name) << text;
            fs::permissions(dir_ / name, fs::perms::owner_all);
        }
    }
    // The journal's lines after its header, by run number.
    std::map<int, std::string> journal(const std::string& name) const {
        std::istringstream in(read(name));
        std::string line;
        std::getline(in, line);
        std::map<int, std::string> rows;
        while (std::getline(in, line)) EXPECT_TRUE(rows.emplace(std::stoi(line), line).second) << "run twice: " << line;
        return rows;
    }
    // The program killed with SIGKILL after `ms` milliseconds unless it ended first: its exit
    // status, or -1 when it was killed.
    int runKilledAfter(const std::vector<std::string>& args, int ms) const {
        std::vector<char*> argv{const_cast<char*>(DESIGNTOOL_PATH)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "errors.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, DESIGNTOOL_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return -2;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
};

// Runs that fail, print garbage, hang or are killed are recorded with their reason and left
// out of the fit; the others make the model, the metrics and the report.
TEST_F(DesignLoop, RecordsFailedRunsAndFitsTheRest) {
    const Outcome loop =
        run({"loop", "inputs=x1:0:1,x2:0:1", "sim=./sim.sh {x1} {x2} {run}", "init=9", "points=2", "budget=13",
             "jobs=3", "timeout=1", "minimize=y", "journal=j.csv", "out=m.rss", "metrics=m.json", "report=r.html"});
    ASSERT_EQ(loop.status, 0) << loop.err;
    const std::map<int, std::string> rows = journal("j.csv");
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_NE(rows.at(2).find(",failed,"), std::string::npos);
    EXPECT_NE(rows.at(2).find("exited with status 3: mesh failed"), std::string::npos);
    EXPECT_NE(rows.at(3).find("its last line '@@@ garbage' is not 1 finite number"), std::string::npos);
    EXPECT_NE(rows.at(4).find(",timeout,"), std::string::npos);
    EXPECT_NE(rows.at(5).find("was killed by signal 9"), std::string::npos) << rows.at(5);
    EXPECT_NE(rows.at(6).find(",ok,"), std::string::npos);
    // Two rounds of two after the plan, each proposed run at a point of its own.
    EXPECT_EQ(rows.at(13).substr(0, 8), "13,2,1,o");
    const std::string metrics = read("m.json");
    EXPECT_NE(metrics.find("\"failed\": 3"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("\"timedOut\": 1"), std::string::npos);
    EXPECT_NE(read("r.html").find("<svg"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_ / "m.rss"));
    EXPECT_FALSE(fs::exists(dir_ / "j.csv.runs")) << "the runs' folder goes with a loop that ended";
    EXPECT_NE(loop.out.find("13: 9 succeeded, 3 failed, 1 timed out"), std::string::npos) << loop.out;
}

// A model without a predicted error runs the loop too, proposing by cross-validation and
// distance.
TEST_F(DesignLoop, RunsWithAModelWithoutAPredictedError) {
    const Outcome loop = run({"loop", "inputs=x1:0:1,x2:0:1", "sim=./slow.sh {x1} {x2} {run}", "method=rbf", "init=8",
                              "points=2", "budget=12", "minimize=y", "journal=j.csv", "out=m.rss"});
    ASSERT_EQ(loop.status, 0) << loop.err;
    EXPECT_EQ(journal("j.csv").size(), 12u);
    EXPECT_NE(loop.out.find("12 succeeded"), std::string::npos) << loop.out;
    const Outcome bad = run({"loop", "inputs=x1:0:1", "sim=./slow.sh {x1} 0 {run}", "method=auto", "journal=n.csv"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("method=auto"), std::string::npos) << bad.err;
}

// A time limit lets the plan and a round under way finish, and starts no round after it.
TEST_F(DesignLoop, StopsStartingRoundsWhenTheTimeIsUp) {
    const Outcome loop = run({"loop", "inputs=x1:0:1,x2:0:1", "sim=./slow.sh {x1} {x2} {run}", "init=5", "budget=40",
                              "time=0.001", "journal=j.csv", "metrics=m.json"});
    ASSERT_EQ(loop.status, 0) << loop.err;
    EXPECT_EQ(journal("j.csv").size(), 5u);
    EXPECT_NE(loop.out.find("stopped: time"), std::string::npos) << loop.out;
    EXPECT_NE(read("m.json").find("\"stopped\": \"time\""), std::string::npos);
}

// Killed at random moments and resumed each time, the loop ends with the journal of a loop
// never killed, and every simulation finished once.
TEST_F(DesignLoop, ResumesAfterSigkillWithoutRunningASimulationTwice) {
    const std::vector<std::string> settings = {"inputs=x1:0:1,x2:0:1",
                                               "sim=./slow.sh {x1} {x2} {run}",
                                               "init=8",
                                               "points=3",
                                               "budget=17",
                                               "jobs=3",
                                               "minimize=y"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{"loop"};
        args.insert(args.end(), settings.begin(), settings.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    ASSERT_EQ(run(with({"journal=whole.csv"})).status, 0);
    fs::remove(dir_ / "finished.log");
    std::mt19937 random(7);
    int kills = 0, status = -1;
    // Later attempts live longer, so that a slow build (sanitizers) gets through too.
    for (int attempt = 0; attempt < 200 && status != 0; ++attempt) {
        const bool first = !fs::exists(dir_ / "k.csv");
        status = runKilledAfter(with({first ? "journal=k.csv" : "resume=k.csv"}),
                                std::uniform_int_distribution<int>(20, 150 + 10 * attempt)(random));
        kills += status == -1;
        ASSERT_TRUE(status == 0 || status == -1) << status << ": " << read("errors.txt");
    }
    ASSERT_EQ(status, 0);
    EXPECT_GT(kills, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // anything left behind would finish now
    std::map<int, std::string> whole = journal("whole.csv"), killed = journal("k.csv");
    ASSERT_EQ(killed.size(), 17u);
    for (auto& [run, line] : killed) {
        // The same run at the same point with the same result; only the seconds differ.
        const auto cut = [](const std::string& l) { return l.substr(0, l.rfind(',', l.rfind(',') - 1)); };
        EXPECT_EQ(cut(line), cut(whole.at(run)));
    }
    std::istringstream log(read("finished.log"));
    std::map<int, int> finished;
    for (int run; log >> run;) ++finished[run];
    EXPECT_EQ(finished.size(), 17u);
    for (const auto& [run, times] : finished) EXPECT_EQ(times, 1) << "run " << run;
}

// Bad settings and journals give one line and a status, and never lose what the journal holds.
TEST_F(DesignLoop, RefusesBadSettingsAndJournals) {
    const std::string sim = "sim=./slow.sh {x1} {x2} {run}";
    ASSERT_EQ(run({"loop", "inputs=x1:0:1,x2:0:1", sim, "init=6", "budget=6", "journal=j.csv"}).status, 0);
    const std::string before = read("j.csv");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"inputs=x1:1:0,x2:0:1", sim, "journal=n.csv"}, 2, "x1"},
        {{"inputs=x1:0:1,x2:0:1", "sim=./sim.sh {x3}", "journal=n.csv"}, 2, "{x3} is not an input"},
        {{"inputs=x1:0:1,x2:0:1", "journal=n.csv"}, 2, "sim= is missing"},
        {{"inputs=x1:0:1,x2:0:1", sim}, 2, "journal=FILE"},
        {{"inputs=x1:0:1,x2:0:1", sim, "minimize=z", "journal=n.csv"}, 2, "'z' is not one of outputs="},
        {{"inputs=x1:0:1,x2:0:1", sim, "criterion=lcb", "target=1", "journal=n.csv"}, 2, "target="},
        {{"inputs=x1:0:1,x2:0:1", sim, "init=6", "budget=6", "journal=j.csv"}, 1, "resume=j.csv"},
        {{"inputs=x1:0:1,x2:0:1", sim, "init=6", "budget=6", "resume=j.csv", "metrics=j.csv"}, 2, "names the journal"},
        {{"inputs=x1:0:1,x2:0:1", sim, "init=5", "budget=6", "resume=j.csv"}, 1, "init="},
        {{"inputs=x1:0:1,x2:0:1", sim, "init=6", "budget=6", "seed=2", "resume=j.csv"}, 1, "not at the plan's point"},
        {{"inputs=x1:0:1,x3:0:1", "sim=./slow.sh {x1} {x3} {run}", "init=6", "budget=6", "resume=j.csv"},
         1,
         "line 1 is not the header"},
        {{"inputs=a:1:2:int,b:1:2:int", "sim=./sim.sh {a} {b} {run}", "init=5", "journal=n.csv"},
         1,
         "only 4 combinations"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"loop"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome outcome = run(args);
        EXPECT_EQ(outcome.status, c.status) << c.message << ": " << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    }
    EXPECT_EQ(read("j.csv"), before) << "a refused resume leaves the journal as it was";
    // A last line cut short (a write that never ended) is named, not dropped.
    std::ofstream(dir_ / "j.csv", std::ios::app) << "7,1,0,ok,0.5";
    const Outcome cut = run({"loop", "inputs=x1:0:1,x2:0:1", sim, "init=6", "budget=8", "resume=j.csv"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find("line 8 ends without a line break"), std::string::npos) << cut.err;
}

}  // namespace
