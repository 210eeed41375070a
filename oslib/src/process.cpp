#include <oslib/process.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <kvbase/asciicase.h>
#include <oslib/sync.h>

#include "procstat.h"
#include "threadregistry.h"

extern char** environ;

namespace {

// Windows command-line rules: blanks separate, double quotes group, 2n backslashes
// before a quote give n and the quote groups, 2n+1 give n and a literal quote; other
// backslashes are literal.
std::vector<std::string> splitCommandLine(const std::string& line) {
    std::vector<std::string> args;
    std::string current;
    bool inArg = false, quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\') {
            size_t n = 0;
            while (i < line.size() && line[i] == '\\') ++n, ++i;
            if (i < line.size() && line[i] == '"') {
                current.append(n / 2, '\\');
                if (n % 2)
                    current += '"';
                else
                    quoted = !quoted;
            } else {
                current.append(n, '\\');
                --i;
            }
            inArg = true;
        } else if (c == '"') {
            quoted = !quoted;
            inArg = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArg) args.push_back(current);
            current.clear();
            inArg = false;
        } else {
            current += c;
            inArg = true;
        }
    }
    if (inArg) args.push_back(current);
    return args;
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The executable's path as the child will exec it, or empty (errno set).
std::string resolveExecutable(const std::string& name) {
    if (name.empty()) {
        errno = ENOENT;
        return {};
    }
    if (name.find('/') != std::string::npos) {
        // Relative to this process's directory, not the child's working directory.
        if (name[0] == '/') return name;
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return {};
        return std::string(cwd) + "/" + name;
    }
    const char* path = getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
    }
    errno = ENOENT;
    return {};
}

void closeDescriptorsFrom(int first, int keep) {
#ifdef SYS_close_range
    if (keep >= first) {
        if (keep > first) syscall(SYS_close_range, first, keep - 1, 0);
        if (syscall(SYS_close_range, keep + 1, ~0U, 0) == 0) return;
    } else if (syscall(SYS_close_range, first, ~0U, 0) == 0) {
        return;
    }
#endif
    const long limit = sysconf(_SC_OPEN_MAX);
    for (int fd = first; fd < (limit > 0 ? limit : 1024); ++fd)
        if (fd != keep) close(fd);
}

class kvProcess : public virtual IProcess {
public:
    kvProcess(const char* program, const char* parameters) {
        if (program && *program) program_ = program;
        if (parameters && *parameters) parameters_ = parameters;
        if (!program_.empty() && !parameters_.empty() && parameters_[0] != ' ')
            parameters_.insert(parameters_.begin(), ' ');
    }

    ~kvProcess() override {
        traceKill();
        terminateGroup();
    }

    uint32_t getStatus() override {
        if (status_ == KV_PROCESS_RUNNING) reap(WNOHANG);
        return status_;
    }

    uint32_t getProcessId() override { return pid_; }

    bool start() override {
        if (started_) return false;
        started_ = true;
        trace(
            [this](std::ostream& out) { out << "* Process # " << identity() << describe() << "\n   About to START"; });

        int error = 0;
        const pid_t pid = spawn(error);
        if (pid <= 0) {
            trace([&](std::ostream& out) {
                out << "* Process # " << identity()
                    << "\n   ERROR: unable to start process. System error code is: " << error;
            });
            status_ = KV_PROCESS_ENDED;
            return false;
        }
        pid_ = static_cast<uint32_t>(pid);
        status_ = KV_PROCESS_RUNNING;
        variables_.clear();
        trace([this](std::ostream& out) { out << "* Process # " << identity() << "\n   Started with ID " << pid_; });
        return true;
    }

    uint32_t kill() override {
        traceKill();
        terminateGroup();
        return getStatus();
    }

    bool waitFor(unsigned timeoutMs) override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        auto wait = std::chrono::microseconds(200);
        for (;;) {
            if (getStatus() != KV_PROCESS_RUNNING) return true;
            if (timeoutMs != kvInfinite && std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(wait);
            if (wait < std::chrono::milliseconds(10)) wait *= 2;
        }
    }

    bool setWorkingDir(const char* dir) override {
        if (!dir) return false;
        workingDir_ = dir;
        return true;
    }

    bool setEnvVariable(const char* name, const char* value) override {
        if (started_ || !name || !value || !*name || std::strchr(name, '=')) return false;
        auto it = variables_.find(name);
        if (it != variables_.end())
            it->second = value;
        else
            variables_.emplace(name, value);
        return true;
    }

    void clearEnvVariables() override { variables_.clear(); }

    bool setExclusiveEnvironment(bool exclusive) override {
        if (started_) return false;
        exclusive_ = exclusive;
        return true;
    }

    void setDebugFile(const char* path) override {
        debug_.reset();
        if (!path) return;
        debug_ = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
        if (!*debug_) {
            debug_.reset();
            return;
        }
        *debug_ << "****** DEBUGGING PROCESS # " << identity() << std::endl;
    }

    bool setConsoleMode(unsigned mode) override {
        if (started_) return false;
        consoleMode_ = mode;
        return true;
    }

    uint32_t getExitCode() override { return getStatus() == KV_PROCESS_ENDED ? exitCode_ : kvNoExitCode; }

private:
    template <typename Write>
    void trace(Write write) {
        if (debug_) {
            write(*debug_);
            *debug_ << std::endl;
        }
    }

    void traceKill() {
        trace([this](std::ostream& out) {
            out << "* Killing Process # " << identity() << "\n   Process ID:     " << pid_;
        });
    }

    std::string identity() const {
        std::ostringstream out;
        out << static_cast<const void*>(this);
        return out.str();
    }

    std::string describe() const {
        std::ostringstream out;
        out << "\n   Command Line:   " << program_ << "\n   Parameters:     " << parameters_
            << "\n   Working Dir.:   " << workingDir_;
        if (!variables_.empty()) {
            out << "   Env. Variables: ";
            for (const auto& [name, value] : variables_) out << name << " = '" << value << "', ";
        }
        return out.str();
    }

    // This process's environment with the variables set on top, or the variables alone;
    // the strings live in entries, the array in envp.
    char** environmentOfChild(std::vector<std::string>& entries, std::vector<char*>& envp) const {
        if (variables_.empty() && !exclusive_) return environ;
        auto all = variables_;
        if (!exclusive_) {
            for (char** e = environ; e && *e; ++e) {
                const char* eq = std::strchr(*e, '=');
                if (!eq) continue;
                all.emplace(std::string(*e, static_cast<size_t>(eq - *e)), std::string(eq + 1));  // kept if set
            }
        }
        for (const auto& [name, value] : all) entries.push_back(name + "=" + value);
        for (std::string& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        return envp.data();
    }

    // What the child side of fork needs, prepared before it.
    struct ChildStart {
        const char* path;
        char** argv;
        char** envp;
        const char* workingDir;
        bool detached;
        bool dieWithParent;
        pid_t parent;
        int report;  // where the reason goes when exec fails
    };

    // The child side of fork: only async-signal-safe calls until exec.
    [[noreturn]] static void startChild(const ChildStart& start) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (start.detached) {
            setsid();
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0), dup2(null, 1), dup2(null, 2);
                if (null > 2) close(null);
            }
        } else {
            setpgid(0, 0);
        }
        if (start.dieWithParent) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != start.parent) _exit(127);
        }
        int failure = 0;
        if (start.workingDir && chdir(start.workingDir) != 0) failure = errno;
        if (!failure) {
            closeDescriptorsFrom(3, start.report);
            execve(start.path, start.argv, start.envp);
            failure = errno;
        }
        (void)!write(start.report, &failure, sizeof failure);
        _exit(127);
    }

    // Everything the child needs is prepared here: between fork and exec only
    // async-signal-safe calls are allowed.
    pid_t spawn(int& error) {
        std::vector<std::string> args = splitCommandLine(parameters_);
        if (!program_.empty()) args.insert(args.begin(), program_);
        const std::string path = args.empty() ? std::string() : resolveExecutable(args[0]);
        if (path.empty()) {
            error = errno ? errno : ENOENT;
            return -1;
        }
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        std::vector<std::string> entries;
        std::vector<char*> envp;
        char** childEnvironment = environmentOfChild(entries, envp);

        const char* workingDir = workingDir_.empty() ? nullptr : workingDir_.c_str();
        const bool detached = consoleMode_ == 3;
        // Dying with this process needs the forking thread to live as long: only the
        // main thread can promise that.
        const bool dieWithParent = kvGetCurrentThreadId() == kvGetCurrentProcessId();
        const pid_t parent = getpid();

        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) {
            error = errno;
            return -1;
        }
        const pid_t pid = fork();
        if (pid == 0)
            startChild(
                {path.c_str(), argv.data(), childEnvironment, workingDir, detached, dieWithParent, parent, report[1]});
        close(report[1]);
        if (pid < 0) {
            error = errno;
            close(report[0]);
            return -1;
        }
        int failure = 0;
        ssize_t got;
        do got = read(report[0], &failure, sizeof failure);
        while (got < 0 && errno == EINTR);
        close(report[0]);
        if (got > 0) {
            waitpid(pid, nullptr, 0);
            error = failure;
            return -1;
        }
        return pid;
    }

    void reap(int options) {
        int st = 0;
        pid_t got;
        do got = waitpid(static_cast<pid_t>(pid_), &st, options);
        while (got < 0 && errno == EINTR);
        if (got == 0) return;
        status_ = KV_PROCESS_ENDED;
        if (got < 0) return;  // reaped elsewhere: the exit code is unknown
        if (WIFEXITED(st))
            exitCode_ = static_cast<uint32_t>(WEXITSTATUS(st));
        else if (WIFSIGNALED(st))
            exitCode_ = killedHere_ ? kvNoExitCode : 128u + static_cast<uint32_t>(WTERMSIG(st));
    }

    // The whole group goes, also when the child itself has ended already.
    void terminateGroup() {
        if (pid_ == 0) return;
        killedHere_ = status_ == KV_PROCESS_RUNNING;
        ::kill(-static_cast<pid_t>(pid_), SIGKILL);
        if (status_ == KV_PROCESS_RUNNING) {
            ::kill(static_cast<pid_t>(pid_), SIGKILL);
            reap(0);
        }
    }

    uint32_t pid_ = 0;
    uint32_t status_ = KV_PROCESS_NOT_STARTED;
    std::string program_;
    std::string parameters_;
    std::string workingDir_;
    std::unique_ptr<std::ofstream> debug_;
    bool exclusive_ = false;
    uint32_t consoleMode_ = 0;
    uint32_t exitCode_ = kvNoExitCode;
    std::map<std::string, std::string, kv::AsciiCaseLess> variables_;
    bool started_ = false;
    bool killedHere_ = false;
};

}  // namespace

extern "C" {

IProcess* kvCreateProcess(const char* program, const char* parameters) { return new kvProcess(program, parameters); }

bool kvIsProcessRunning(uint32_t processId) {
    return processId != 0 && oslib_detail::procEntryAlive("/proc/" + std::to_string(processId) + "/stat");
}
}
