#pragma once

// Runs a user's simulation command for loop points, several at once, each in a process group
// of its own that a timeout or an interrupt kills whole.

#include <functional>
#include <string>
#include <vector>

#include <designlib/journal.h>
#include <designlib/loopsteps.h>

namespace designtool {

struct Simulation {
    // A shell command line; {NAME} stands for an input's value, {run} and {round} for the
    // run's numbers.
    std::string command;
    // A file the command writes its result to (same placeholders); empty: its standard output.
    std::string resultFile;
    double timeout = 0.0;  // seconds a run may take; 0: no limit
    unsigned jobs = 1;
    std::vector<std::string> inputs;
    size_t outputs = 1;
};

// Why a command or file template cannot be filled: a {NAME} that is not an input, run or
// round, or a brace left open. Empty when it can.
std::string templateProblem(const std::string& text, const std::vector<std::string>& inputs);
std::string fillTemplate(const std::string& text, const std::vector<std::string>& inputs,
                         const designlib::LoopRun& run);

class SimulationRunner {
public:
    // The runs' scripts, captured output and exit statuses go in `folder` (made when missing),
    // which a loop that died leaves behind for the resumed one. Throws DesignError.
    SimulationRunner(Simulation simulation, std::string folder);
    ~SimulationRunner();
    SimulationRunner(const SimulationRunner&) = delete;
    SimulationRunner& operator=(const SimulationRunner&) = delete;

    // Runs them, at most jobs at once, and hands each finished run to `finished` as its
    // journal row, in the order they end, on this thread. A run the folder shows ended (with
    // the same command) is handed on without running it again; one still running from a loop
    // that died is waited for. `stop` is asked often: once it says so, the runs under way are
    // killed and not handed on, and run returns false.
    bool run(const std::vector<designlib::LoopRun>& runs,
             const std::function<void(const designlib::JournalRow&)>& finished, const std::function<bool()>& stop);

private:
    struct Running;
    enum class Ending { Ended, TimedOut, NotStarted };
    std::string innerScript(const designlib::LoopRun& run, const Running& running) const;
    bool start(const designlib::LoopRun& run, Running& running);
    designlib::JournalRow collect(Running& running, Ending ending);

    Simulation simulation_;
    std::string scratch_;
};

}  // namespace designtool
