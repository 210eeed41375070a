#pragma once

#include <optional>
#include <string>

#include <designlib/plans.h>

namespace designtool {

// The command line of `designtool plan`.
struct PlanLine {
    std::optional<std::string> inputs;   // name:lo:hi,... (inputs=)
    std::optional<std::string> rss;      // a model whose samples' ranges are the bounds
    std::optional<std::string> augment;  // an existing plan (CSV) to add points to
    designlib::PlanRequest request;
    bool pointsGiven = false, levelsGiven = false, criterionGiven = false;
    std::optional<std::string> out, metrics;
};

// Reads the key=value arguments after the command word (keys in any letter case). False
// with a one-line reason for an unknown key, a key given twice or a value of the wrong kind.
bool parsePlanLine(int argc, const char* const* argv, int first, PlanLine& line, std::string& error);

// The keys of `designtool plan`, one line each, for --help.
std::string planKeysHelp();

}  // namespace designtool
