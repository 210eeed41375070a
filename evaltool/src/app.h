#pragma once

#include <ostream>

#include "argtable.h"

namespace evaltool {

// The whole program: banner, mode selection, messages. Returns the exit status.
int run(int argc, const char* const* argv, std::ostream& out);

// The explore mode: a summary of the model a status file describes.
void exploreStatusFile(const std::string& statusFile, std::ostream& out);

// The evaluation mode: the points of the input file through the model into the output file.
void evaluateInputFile(const ArgTable& args, std::ostream& out);

}  // namespace evaltool
