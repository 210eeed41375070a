#pragma once

#include <ostream>
#include <string>

namespace designtool {

// The one-line error of the program, prefixed with its name; returns the status given.
int stop(std::ostream& err, const std::string& message, int status);

// A whole file written as every output is (never half a file); false after saying why.
bool writeOutput(const std::string& path, const std::string& content, std::ostream& err);

}  // namespace designtool
