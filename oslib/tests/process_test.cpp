/*
 * Tests process creation through the helper program: status and exit codes, killing a whole
 * process group, finding the program, splitting parameters, building the environment, the working
 * directory and the debug trace file. Each fixture gets a fresh temporary directory; the helper's
 * first parameter names what it does, and most commands write what the child saw to the file out
 * there, which runHelper reads back once the child has exited with code 0. waitUntil polls for
 * effects that appear later, such as the pid file the group command writes.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <oslib/process.h>
#include <oslib/sync.h>
#include <testsupport/tempdir.h>

namespace {

namespace fs = std::filesystem;
const std::string kHelper = KV_CHILD_HELPER;

// Polls every 2 ms; returns false only once the deadline has passed with ready still false.
bool waitUntil(const std::function<bool()>& ready, unsigned ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A missing file yields an empty string.
std::string slurp(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits at newlines; a final newline adds no empty line, so "a\n" gives {"a"}.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class Process : public ::testing::Test {
protected:
    // Runs the helper to completion and returns what it reported.
    std::string runHelper(IProcess& p) {
        // Expectations rather than assertions, so the output is still read and compared after a
        // failure.
        EXPECT_TRUE(p.start());
        EXPECT_TRUE(p.waitFor(10000));
        EXPECT_EQ(p.getExitCode(), 0u);
        return slurp(dir_ / "out");
    }
    std::string out() const { return (dir_ / "out").string(); }

    testsupport::TempDir temp_;
    // Members initialize in declaration order, so temp_ exists before its path is taken here;
    // swapping the two would read an unconstructed temp_.
    fs::path dir_ = temp_.path();
};

TEST_F(Process, ReportsStatusAndExitCodeAndStartsOnce) {
    // Before start: status not started, process id 0, no exit code, and waitFor returns true at
    // once.
    std::unique_ptr<IProcess> p(kvCreateProcess(kHelper.c_str(), "exit 7"));
    EXPECT_EQ(p->getStatus(), KV_PROCESS_NOT_STARTED);
    EXPECT_EQ(p->getProcessId(), 0u);
    EXPECT_EQ(p->getExitCode(), kvNoExitCode);
    EXPECT_TRUE(p->waitFor(0)) << "never started";

    ASSERT_TRUE(p->start());
    EXPECT_NE(p->getProcessId(), 0u);
    // Once started, a second start fails, and so does each setter.
    EXPECT_FALSE(p->start());
    EXPECT_FALSE(p->setEnvVariable("A", "1"));
    EXPECT_FALSE(p->setExclusiveEnvironment(true));
    EXPECT_FALSE(p->setConsoleMode(3));
    ASSERT_TRUE(p->waitFor(10000));
    EXPECT_EQ(p->getStatus(), KV_PROCESS_ENDED);
    EXPECT_EQ(p->getExitCode(), 7u);
    EXPECT_FALSE(kvIsProcessRunning(p->getProcessId()));
}

TEST_F(Process, KillEndsTheChildAndEverythingInItsGroup) {
    // The same checks for kill and for destroying the IProcess.
    for (bool byDestruction : {false, true}) {
        SCOPED_TRACE(byDestruction ? "destroyed" : "killed");
        const std::string pidFile = (dir_ / (byDestruction ? "gd" : "gk")).string();
        std::unique_ptr<IProcess> p(kvCreateProcess(kHelper.c_str(), ("group " + pidFile).c_str()));
        ASSERT_TRUE(p->start());
        // The helper writes its grandchild's pid to the file; waiting for the file avoids reading
        // it half written.
        ASSERT_TRUE(waitUntil([&] { return fs::exists(pidFile); }));
        const uint32_t child = p->getProcessId();
        const uint32_t grandchild = static_cast<uint32_t>(std::stoul(slurp(pidFile)));
        EXPECT_TRUE(kvIsProcessRunning(child));
        EXPECT_TRUE(kvIsProcessRunning(grandchild));
        EXPECT_EQ(p->getStatus(), KV_PROCESS_RUNNING);
        EXPECT_EQ(p->getExitCode(), kvNoExitCode);
        EXPECT_FALSE(p->waitFor(20));

        if (byDestruction) {
            p.reset();
        } else {
            // A killed child reports ended but no exit code.
            EXPECT_EQ(p->kill(), KV_PROCESS_ENDED);
            EXPECT_EQ(p->getExitCode(), kvNoExitCode);
        }
        EXPECT_FALSE(kvIsProcessRunning(child));
        // The grandchild is polled, as it may outlive the child for a moment.
        EXPECT_TRUE(waitUntil([&] { return !kvIsProcessRunning(grandchild); }));
    }
}

TEST_F(Process, ProgramIsFoundOnThePathOrTakenFromTheParameters) {
    // A bare program name is searched on PATH; the quoted -c argument arrives as one parameter.
    std::unique_ptr<IProcess> fromPath(kvCreateProcess("sh", "-c \"exit 4\""));
    ASSERT_TRUE(fromPath->start());
    ASSERT_TRUE(fromPath->waitFor(10000));
    EXPECT_EQ(fromPath->getExitCode(), 4u);

    // With a null program, the first word of the parameters is the program.
    std::unique_ptr<IProcess> fromParameters(kvCreateProcess(nullptr, (kHelper + " exit 3").c_str()));
    ASSERT_TRUE(fromParameters->start());
    ASSERT_TRUE(fromParameters->waitFor(10000));
    EXPECT_EQ(fromParameters->getExitCode(), 3u);

    // With neither program nor parameters, start fails and the status is ended.
    std::unique_ptr<IProcess> nothing(kvCreateProcess(nullptr, nullptr));
    EXPECT_FALSE(nothing->start());
    EXPECT_EQ(nothing->getStatus(), KV_PROCESS_ENDED);
}

TEST_F(Process, ParametersSplitLikeACommandLine) {
    struct Case {
        const char* parameters;
        std::vector<std::string> args;
    };
    // Runs of spaces separate once; quotes group words; a backslash before a quote makes a literal
    // quote; two backslashes before a quote become one; backslashes elsewhere stay as they are; ""
    // is an empty argument; quotes inside a word join across the space.
    const Case cases[] = {
        {"a  b", {"a", "b"}},
        {"\"b c\" d", {"b c", "d"}},
        {"x\\\"y", {"x\"y"}},
        {"\"a\\\\\" z", {"a\\", "z"}},
        {"\\\\server\\share", {"\\\\server\\share"}},
        {"\"\" e", {"", "e"}},
        {"pre\"fix suf\"fix", {"prefix suffix"}},
    };
    for (const Case& c : cases) {
        // Removed so a case that fails to run cannot pass with an earlier case's output.
        fs::remove(out());
        std::unique_ptr<IProcess> p(kvCreateProcess(kHelper.c_str(), ("args " + out() + " " + c.parameters).c_str()));
        EXPECT_EQ(lines(runHelper(*p)), c.args) << c.parameters;
    }
}

TEST_F(Process, EnvironmentIsInheritedExtendedOrExclusive) {
    ASSERT_NE(getenv("PATH"), nullptr);
    const std::string parentPath = std::string("PATH=") + getenv("PATH");
    {
        std::unique_ptr<IProcess> p(kvCreateProcess(kHelper.c_str(), ("env " + out()).c_str()));
        // A null, empty or '='-containing name, or a null value, is refused.
        EXPECT_FALSE(p->setEnvVariable(nullptr, "x"));
        EXPECT_FALSE(p->setEnvVariable("A", nullptr));
        EXPECT_FALSE(p->setEnvVariable("", "x"));
        EXPECT_FALSE(p->setEnvVariable("A=B", "x"));
        ASSERT_TRUE(p->setEnvVariable("KV_ONLY", "1"));
        // Names match whatever their case: the later value replaces the earlier one, and the first
        // spelling is kept.
        ASSERT_TRUE(p->setEnvVariable("kv_only", "2")) << "same name, other case";
        ASSERT_TRUE(p->setExclusiveEnvironment(true));
        // Exclusive means only the variables set here reach the child.
        EXPECT_EQ(runHelper(*p), "KV_ONLY=2\n");
    }
    {
        std::unique_ptr<IProcess> p(kvCreateProcess(kHelper.c_str(), ("env " + out()).c_str()));
        ASSERT_TRUE(p->setEnvVariable("KV_EXTRA", "x y"));
        const auto env = lines(runHelper(*p));
        EXPECT_EQ(std::count(env.begin(), env.end(), "KV_EXTRA=x y"), 1);
        // The inherited PATH appears exactly once beside the added variable.
        EXPECT_EQ(std::count(env.begin(), env.end(), parentPath), 1);
    }
    {
        // A variable set here hides the parent's of the same name in any case.
        std::unique_ptr<IProcess> p(kvCreateProcess(kHelper.c_str(), ("env " + out()).c_str()));
        ASSERT_TRUE(p->setEnvVariable("path", "/nowhere"));
        const auto env = lines(runHelper(*p));
        EXPECT_EQ(std::count(env.begin(), env.end(), "path=/nowhere"), 1);
        EXPECT_EQ(std::count(env.begin(), env.end(), parentPath), 0);
    }
    {
        std::unique_ptr<IProcess> p(kvCreateProcess(kHelper.c_str(), ("env " + out()).c_str()));
        ASSERT_TRUE(p->setEnvVariable("KV_GONE", "1"));
        // Clearing drops the variables set here but keeps inheritance.
        p->clearEnvVariables();
        const auto env = lines(runHelper(*p));
        EXPECT_EQ(std::count(env.begin(), env.end(), "KV_GONE=1"), 0);
        EXPECT_EQ(std::count(env.begin(), env.end(), parentPath), 1);
    }
}

TEST_F(Process, RunsInTheWorkingDirectoryEvenDetached) {
    std::unique_ptr<IProcess> p(kvCreateProcess(kHelper.c_str(), ("cwd " + out()).c_str()));
    EXPECT_FALSE(p->setWorkingDir(nullptr));
    ASSERT_TRUE(p->setWorkingDir(dir_.c_str()));
    // The working directory applies under console mode 3 too.
    ASSERT_TRUE(p->setConsoleMode(3));
    // canonical, since the temporary path may run through symlinks the child resolves.
    EXPECT_EQ(fs::path(runHelper(*p)), fs::canonical(dir_));
}

TEST_F(Process, DebugFileTracesStartAndKill) {
    const fs::path log = dir_ / "trace.txt";
    std::string id;
    uint32_t pid = 0;
    {
        std::unique_ptr<IProcess> p(kvCreateProcess(kHelper.c_str(), "sleep"));
        p->setDebugFile(log.c_str());
        ASSERT_TRUE(p->setWorkingDir("/"));
        ASSERT_TRUE(p->setEnvVariable("B", "2"));
        // Set B before A; the trace lists them sorted.
        ASSERT_TRUE(p->setEnvVariable("A", "1"));
        ASSERT_TRUE(p->start());
        pid = p->getProcessId();
        // The header is read right after start to learn the id the trace uses.
        const std::string header = lines(slurp(log)).at(0);
        ASSERT_EQ(header.rfind("****** DEBUGGING PROCESS # ", 0), 0u);
        id = header.substr(std::string("****** DEBUGGING PROCESS # ").size());
    }
    EXPECT_FALSE(kvIsProcessRunning(pid));
    const std::string expected = "****** DEBUGGING PROCESS # " + id +
                                 "\n"
                                 "* Process # " +
                                 id + "\n   Command Line:   " + kHelper +
                                 "\n   Parameters:      sleep"
                                 "\n   Working Dir.:   /   Env. Variables: A = '1', B = '2', \n   About to START\n"
                                 "* Process # " +
                                 id + "\n   Started with ID " + std::to_string(pid) +
                                 "\n"
                                 "* Killing Process # " +
                                 id + "\n   Process ID:     " + std::to_string(pid) + "\n";
    // Destroying the object at the end of the scope killed the child, hence the closing Killing
    // entry.
    EXPECT_EQ(slurp(log), expected);

    std::unique_ptr<IProcess> missing(kvCreateProcess("/nonexistent/program", nullptr));
    missing->setDebugFile(log.c_str());
    EXPECT_FALSE(missing->start());
    EXPECT_EQ(missing->getStatus(), KV_PROCESS_ENDED);
    // A missing program is traced with the system error code, 2 here.
    EXPECT_NE(slurp(log).find("\n   ERROR: unable to start process. System error code is: 2\n"), std::string::npos);
}

TEST(ProcessQuery, KnowsRunningProcesses) {
    // Process id 0 never counts as running.
    EXPECT_FALSE(kvIsProcessRunning(0));
    EXPECT_TRUE(kvIsProcessRunning(kvGetCurrentProcessId()));
}

}  // namespace
