#pragma once

#include <optional>
#include <string>
#include <vector>

#include <designlib/planoptions.h>

namespace designtool {

// The command line of `designtool plan`: designtool's own keys, and the plan's settings
// (which the design library reads).
struct PlanLine {
    std::optional<std::string> rss;      // a model whose samples' ranges are the bounds
    std::optional<std::string> augment;  // an existing plan (CSV) to add points to
    std::optional<std::string> out, metrics;
    std::vector<designlib::Setting> plan;
};

// Reads the key=value arguments after the command word (keys in any letter case). False
// with a one-line reason for an argument that is not key=value, one of designtool's own keys
// given twice or naming no file.
bool parsePlanLine(int argc, const char* const* argv, int first, PlanLine& line, std::string& error);

// designtool's own keys of `plan`, for --help.
std::string planFileKeysHelp();

}  // namespace designtool
