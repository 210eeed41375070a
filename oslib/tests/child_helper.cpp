// A child program for the process tests: reports what it was started with.
//   env FILE | cwd FILE | args FILE ARG... | exit N | sleep | group PIDFILE
// Reports are written to FILE.tmp and renamed, so a file that exists is complete.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

extern char** environ;

namespace {
void report(const std::string& file, const std::string& text) {
    {
        std::ofstream out(file + ".tmp");
        out << text;
    }
    std::rename((file + ".tmp").c_str(), file.c_str());
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    const std::string mode = argv[1];
    if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
    if (mode == "sleep") {
        for (;;) pause();
    }
    if (argc < 3) return 101;
    const std::string file = argv[2];
    std::string text;
    if (mode == "env") {
        for (char** e = environ; *e; ++e) text += std::string(*e) + "\n";
    } else if (mode == "cwd") {
        char buf[4096];
        text = getcwd(buf, sizeof buf) ? buf : "?";
    } else if (mode == "args") {
        for (int i = 3; i < argc; ++i) text += std::string(argv[i]) + "\n";
    } else if (mode == "group") {
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            for (;;) pause();
        }
        report(file, std::to_string(grandchild));
        for (;;) pause();
    } else {
        return 102;
    }
    report(file, text);
    return 0;
}
