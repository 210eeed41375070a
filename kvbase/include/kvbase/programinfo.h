#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include <kvbase/kvexport.h>

// The switches a user tries first on any program of the toolkit, answered alike by all of them.
namespace kv {

inline bool isVersionSwitch(const char* argument) {
    return argument && (std::strcmp(argument, "--version") == 0 || std::strcmp(argument, "-V") == 0);
}

inline bool isHelpSwitch(const char* argument) {
    return argument && (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0);
}

// One line naming the program and the toolkit version its libraries report, so a bug report
// that quotes it says which build it came from.
inline std::string versionLine(const char* program) {
    return std::string(program) + " (respsurf) " KV_LIB_VERSION " - build " KV_BUILD_ID "\n";
}

// A command line of just --version or --help: the answer on standard output (asked for, the
// usage is the answer, not a complaint) and exit status 0. -1 for any other command line.
inline int answerStandardSwitch(int argc, const char* const* argv, const char* program, const char* usage) {
    if (argc != 2 || !(isVersionSwitch(argv[1]) || isHelpSwitch(argv[1]))) return -1;
    std::fputs(isVersionSwitch(argv[1]) ? versionLine(program).c_str() : usage, stdout);
    return 0;
}

}  // namespace kv
