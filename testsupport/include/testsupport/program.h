#pragma once
// Running a program of the build as a test would from a shell: arguments, working folder,
// standard output and standard error captured apart, and the exit status.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;  // the exit status, or 1000 + the signal that ended the program
};

// How the program's standard streams are set up besides the captured ones: standard input
// from a file (else it is inherited), standard output closed instead of captured.
struct Streams {
    std::string inputFile;
    bool closeOutput = false;
};

inline Outcome runProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& workingDirectory = "", const Streams& streams = {}) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0) return {};
    if (pipe(errPipe) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!streams.inputFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, streams.inputFile.c_str(), O_RDONLY, 0);
    if (streams.closeOutput)
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    else
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    Outcome outcome;
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return outcome;
    }
    // Both streams at once, so a child that fills one pipe never waits on us.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    for (int open = 2; open > 0;) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return outcome;
}

}  // namespace testsupport
