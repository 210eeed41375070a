#pragma once

#include <ostream>

namespace designtool {

// designtool loop: runs a simulation command over a plan and then rounds of proposals,
// keeping every finished run in a journal it can resume from.
int loop(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// Its keys, for --help.
std::string loopHelp();

}  // namespace designtool
