#pragma once

#include <string>
#include <vector>

namespace fittool {

// A file a run will write, and what it is in words ("the status file of y").
struct PlannedOutput {
    std::string what;
    std::string path;
};

// Why the outputs cannot be written as named, or empty: one of them is the samples file
// (under any spelling or link), or two of them are one file. Checked before the fit, so that
// nothing the user has is written over and no output is lost to another.
std::string outputConflict(const std::string& samples, const std::vector<PlannedOutput>& outputs);

}  // namespace fittool
