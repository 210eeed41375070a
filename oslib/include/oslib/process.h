#pragma once

#include <cstdint>

#include <kvbase/kvexport.h>

// Process status codes.
enum kvProcessStatus : uint32_t {
    KV_PROCESS_NOT_STARTED = 0,
    KV_PROCESS_RUNNING = 1,
    KV_PROCESS_ENDED = 5,
};

// Exit code of a child that has not ended, or that was killed.
constexpr uint32_t kvNoExitCode = 0xFFFFFFFFu;

// A child process. The child runs in a process group of its own, which is killed when
// the object is destroyed or kill is called: whatever the child started in its group
// goes with it. Children started from the main thread also die with this process.
class IProcess {
public:
    virtual ~IProcess() = default;
    // A running child that has exited becomes ENDED here and its exit code is kept.
    virtual uint32_t getStatus() = 0;
    virtual uint32_t getProcessId() = 0;
    // Once only; false when the program cannot be started (the status is then ENDED).
    virtual bool start() = 0;
    virtual uint32_t kill() = 0;
    // True when the child ended within the time, or was never started.
    virtual bool waitFor(unsigned timeoutMs) = 0;
    virtual bool setWorkingDir(const char* dir) = 0;
    // Before start only. Names compare without regard to case; an existing value of the
    // same name is replaced. A name must be non-empty and contain no '='.
    virtual bool setEnvVariable(const char* name, const char* value) = 0;
    virtual void clearEnvVariables() = 0;
    // With an exclusive environment the child sees only the variables set here.
    virtual bool setExclusiveEnvironment(bool exclusive) = 0;
    // Traces what the object does to that file; null stops tracing.
    virtual void setDebugFile(const char* path) = 0;
    // 0 normal, 1 no window, 2 new console: the child shares this process's terminal;
    // 3 detached: a session of its own, standard streams on /dev/null.
    virtual bool setConsoleMode(unsigned mode) = 0;
    virtual uint32_t getExitCode() = 0;
};

extern "C" {
// The program is looked up on PATH when it has no '/'; with no program, the first word
// of the parameters names it. Parameters split into arguments at blanks, with double
// quotes grouping and a backslash escaping a quote.
KV_EXPORT IProcess* kvCreateProcess(const char* program, const char* parameters);
// Whether the process exists and has not exited (a zombie has exited).
KV_EXPORT bool kvIsProcessRunning(uint32_t processId);
}
