#pragma once

#include <ostream>

#include "argtable.h"

namespace evaltool {

// Exit statuses: a run that did its job, one that could not, and the usage text.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 255;

// The whole program: banner, mode selection, messages. The console messages go to out;
// reasons for a failure that the console messages do not give go to err, one line each.
// Returns the exit status.
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// The explore mode: a summary of the model a status file describes. False when the file
// cannot be read as one.
bool exploreStatusFile(const std::string& statusFile, std::ostream& out, std::ostream& err);

// The evaluation mode: the points of the input file through the model into the output
// file. False when the run could not do that, or could not keep every result.
bool evaluateInputFile(const ArgTable& args, std::ostream& out, std::ostream& err);

}  // namespace evaltool
