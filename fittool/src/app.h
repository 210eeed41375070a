#pragma once

#include <cstdio>
#include <ostream>

namespace fittool {

// Exit statuses: every model fitted and saved; a run that could not do that; a command
// line that cannot be followed.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// An interrupt ended the fits early; what was fitted is saved, as at the end of any run.
constexpr int kExitInterrupted = 130;

// The whole program. Results go to out; errors and warnings to err, one line each; the
// progress line to progressStream when it is a terminal.
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, std::FILE* progressStream);

}  // namespace fittool
