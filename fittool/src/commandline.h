#pragma once

#include <optional>
#include <string>
#include <vector>

#include <modellib/methodoptions.h>

namespace fittool {

// The command line: fittool's own keys, and every other key=value as an option of the method.
struct CommandLine {
    bool help = false;
    bool version = false;
    std::string data;
    std::string method = "kriging";
    std::optional<std::string> out;
    std::optional<std::string> inputs;   // comma-separated column names
    std::optional<std::string> outputs;  // comma-separated column names
    std::string folds = "5";
    std::optional<std::string> metrics;
    std::optional<std::string> report;
    bool quiet = false;
    unsigned threads = 0;
    double timeLimit = 0;  // seconds; 0: none
    modellib::OptionList options;
};

// Reads key=value arguments (keys in any letter case; the first of a repeated key of
// fittool's own counts). False with a one-line reason for an argument that is not
// key=value or a value of the wrong kind.
bool parseCommandLine(int argc, const char* const* argv, CommandLine& line, std::string& error);

// The text of --help.
std::string helpText();

// The line of --version.
std::string versionText();

// "a, b ,c" → {"a", "b", "c"}.
std::vector<std::string> splitNames(const std::string& list);

}  // namespace fittool
