#pragma once

#include <ostream>

namespace designtool {

// Exit statuses: the work was done and its files written; a file that cannot be read or
// written, or a request the inputs cannot satisfy; a command line that cannot be followed.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The whole program. Tables go to out (the plan itself when no out= names a file); errors
// to err, one line each.
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace designtool
