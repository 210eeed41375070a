#pragma once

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

}  // namespace kv
