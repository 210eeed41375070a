#include "simrunner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include <designlib/designerror.h>
#include <designlib/planoutput.h>
#include <designlib/simresult.h>
#include <oslib/process.h>

namespace designtool {

namespace {

using Clock = std::chrono::steady_clock;

// Enough of a run's output for its result line and the reason it failed, whatever it prints.
constexpr size_t kTailBytes = 64 * 1024;

// The last kTailBytes of a file; empty when it cannot be read.
std::string tail(const std::string& path, bool& found) {
    std::ifstream in(path, std::ios::binary);
    found = static_cast<bool>(in);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff from = size > static_cast<std::streamoff>(kTailBytes) ? size - kTailBytes : 0;
    in.seekg(from);
    std::string text(static_cast<size_t>(size - from), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

std::string readAll(const std::string& path, bool& found) {
    std::ifstream in(path, std::ios::binary);
    found = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string shellQuoted(const std::string& path) {
    std::string out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Whether a process lives (a zombie does not).
bool isRunning(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    bool found = false;
    const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat", found);
    const size_t close = stat.rfind(')');
    return !found || close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

}  // namespace

struct SimulationRunner::Running {
    designlib::LoopRun run;
    std::unique_ptr<IProcess> process;
    pid_t adopted = 0;  // the inner script of a run begun by a loop that died
    Clock::time_point started;
    std::string script, out, err, done, pid, result;
    std::vector<std::string> files() const { return {script, out, err, done, pid}; }

    bool ended() const {
        if (process) return process->getStatus() == KV_PROCESS_ENDED;
        return ::access(done.c_str(), F_OK) == 0 || !isRunning(adopted);
    }
    void kill() {
        if (process) process->kill();
        if (adopted > 0) ::kill(-::getpgid(adopted), SIGKILL);
    }
};

std::string templateProblem(const std::string& text, const std::vector<std::string>& inputs) {
    size_t at = 0;
    while ((at = text.find('{', at)) != std::string::npos) {
        const size_t end = text.find('}', at);
        if (end == std::string::npos) return "a '{' is not closed";
        const std::string name = text.substr(at + 1, end - at - 1);
        bool known = name == "run" || name == "round";
        for (const std::string& input : inputs) known = known || input == name;
        // Braces around anything else (a shell's ${VAR}) stay as they are.
        if (!known && (at == 0 || text[at - 1] != '$')) return "{" + name + "} is not an input, {run} or {round}";
        at = end + 1;
    }
    return {};
}

std::string fillTemplate(const std::string& text, const std::vector<std::string>& inputs,
                         const designlib::LoopRun& run) {
    std::string out;
    size_t at = 0;
    for (;;) {
        const size_t open = text.find('{', at);
        const size_t close = open == std::string::npos ? open : text.find('}', open);
        if (close == std::string::npos) return out + text.substr(at);
        out += text.substr(at, open - at);
        const std::string name = text.substr(open + 1, close - open - 1);
        std::string value = text.substr(open, close - open + 1);
        if (name == "run") value = std::to_string(run.run);
        if (name == "round") value = std::to_string(run.round);
        for (size_t i = 0; i < inputs.size(); ++i)
            if (inputs[i] == name) value = designlib::shortestNumber(run.inputs[i]);
        out += value;
        at = close + 1;
    }
}

SimulationRunner::SimulationRunner(Simulation simulation, std::string folder)
    : simulation_(std::move(simulation)), scratch_(std::move(folder)) {
    // The runs' command lines quote the folder's path; a double quote would end them early.
    if (scratch_.find('"') != std::string::npos)
        throw designlib::DesignError("the journal's path holds a double quote: choose another name");
    if (::mkdir(scratch_.c_str(), 0700) != 0 && errno != EEXIST)
        throw designlib::DesignError("cannot make the runs' folder '" + scratch_ + "': " + std::strerror(errno));
}

SimulationRunner::~SimulationRunner() {
    ::rmdir(scratch_.c_str());  // when no run is left in it
}

// A run is two scripts. The outer one, this program's child, only waits for the inner one,
// which runs the command with its output captured and puts its exit status in a file the
// moment it ends. When this program dies the outer script dies with it but the inner one goes
// on (a simulation may have run for hours) and the resumed loop waits for it; a run that
// ended while nobody watched is found done. Both are in the child's process group, which a
// timeout or an interrupt kills whole.
std::string SimulationRunner::innerScript(const designlib::LoopRun& run, const Running& running) const {
    return "echo $$ >" + shellQuoted(running.pid) + "\nexec <" + shellQuoted("/dev/null") + " >" +
           shellQuoted(running.out) + " 2>" + shellQuoted(running.err) + "\n(\n" +
           fillTemplate(simulation_.command, simulation_.inputs, run) + "\n)\necho $? >" + shellQuoted(running.done) +
           "\n";
}

bool SimulationRunner::start(const designlib::LoopRun& run, Running& running) {
    running.run = run;
    const std::string stem = scratch_ + "/run" + std::to_string(run.run);
    running.script = stem + ".sh";
    running.out = stem + ".out";
    running.err = stem + ".err";
    running.done = stem + ".done";
    running.pid = stem + ".pid";
    if (!simulation_.resultFile.empty()) running.result = fillTemplate(simulation_.resultFile, simulation_.inputs, run);
    const std::string text = innerScript(run, running);
    running.started = Clock::now();
    bool found = false;
    if (readAll(running.script, found) == text && found) {
        if (::access(running.done.c_str(), F_OK) == 0) return true;  // it ended unrecorded
        const pid_t pid = static_cast<pid_t>(std::atol(readAll(running.pid, found).c_str()));
        if (found && pid > 0 && isRunning(pid)) {
            running.adopted = pid;  // still running from the loop that died
            return true;
        }
    }
    for (const std::string& file : running.files()) ::unlink(file.c_str());
    if (!running.result.empty()) ::unlink(running.result.c_str());  // a stale result must not count
    {
        std::ofstream out(running.script);
        out << text;
        if (!out) throw designlib::DesignError("cannot write to the runs' folder " + scratch_);
    }
    // The outer script names the inner one the moment it starts it (and the inner one names
    // itself too), so that a loop that dies leaves no unnamed run behind.
    const std::string outer =
        "-c \"sh " + shellQuoted(running.script) + " & echo $! >" + shellQuoted(running.pid) + "; wait $!\"";
    running.process.reset(kvCreateProcess("/bin/sh", outer.c_str()));
    return running.process && running.process->start();
}

designlib::JournalRow SimulationRunner::collect(Running& running, Ending ending) {
    designlib::JournalRow row;
    row.run = running.run.run;
    row.round = running.run.round;
    row.index = running.run.index;
    row.inputs = running.run.inputs;
    row.seconds = std::chrono::duration<double>(Clock::now() - running.started).count();
    bool found = false;
    const std::string errors = designlib::lastLineShown(tail(running.err, found), 120);
    const std::string because = errors.empty() ? std::string() : ": " + errors;
    const std::string status = designlib::lastLineShown(tail(running.done, found), 120);
    row.status = designlib::RunStatus::Failed;
    if (ending == Ending::NotStarted) {
        row.reason = "could not be started";
    } else if (ending == Ending::TimedOut) {
        row.status = designlib::RunStatus::TimedOut;
        row.reason = "ran longer than " + designlib::shortestNumber(simulation_.timeout) + " s";
    } else if (!found || status.empty()) {
        row.reason = "was killed by a signal" + because;
    } else if (status != "0") {
        // The shell gives 128 + n for a command that signal n ended.
        const int code = std::atoi(status.c_str());
        row.reason = code > 128 && code < 160 ? "was killed by signal " + std::to_string(code - 128) + because
                                              : "exited with status " + status + because;
    } else {
        const bool fromFile = !running.result.empty();
        const std::string text = tail(fromFile ? running.result : running.out, found);
        std::string reason;
        if (fromFile && !found)
            row.reason = "wrote no result file '" + running.result + "'";
        else if (designlib::readSimulationResult(text, simulation_.outputs, row.outputs, reason))
            row.status = designlib::RunStatus::Ok;
        else
            row.reason = reason;
    }
    return row;
}

bool SimulationRunner::run(const std::vector<designlib::LoopRun>& runs,
                           const std::function<void(const designlib::JournalRow&)>& finished,
                           const std::function<bool()>& stop) {
    std::vector<Running> running;
    size_t next = 0;
    // The row goes to the journal before the run's files go: until then they are its result.
    const auto hand = [&](Running& one, Ending ending) {
        finished(collect(one, ending));
        for (const std::string& file : one.files()) ::unlink(file.c_str());
    };
    while (next < runs.size() || !running.empty()) {
        if (stop()) {
            for (Running& one : running) one.kill();
            return false;
        }
        while (next < runs.size() && running.size() < std::max(1u, simulation_.jobs)) {
            Running fresh;
            if (!start(runs[next++], fresh))
                hand(fresh, Ending::NotStarted);
            else if (!fresh.process && fresh.adopted == 0)
                hand(fresh, Ending::Ended);  // found done
            else
                running.push_back(std::move(fresh));
        }
        bool ended = false;
        for (size_t r = 0; r < running.size();) {
            Running& one = running[r];
            const bool timedOut =
                simulation_.timeout > 0.0 &&
                std::chrono::duration<double>(Clock::now() - one.started).count() > simulation_.timeout;
            if (!one.ended() && !timedOut) {
                ++r;
                continue;
            }
            if (timedOut) one.kill();
            hand(one, timedOut ? Ending::TimedOut : Ending::Ended);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(r));
            ended = true;
        }
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace designtool
