#pragma once

// How a simulation hands its results to the loop: the last line it prints (or writes to its
// result file) holds one number per output, separated by blanks, commas or semicolons.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace designlib {

// The outputs from a simulation's text, or false with the reason (one line) why the text
// holds none: nothing printed, a last line that is not `count` finite numbers.
bool readSimulationResult(std::string_view text, size_t count, std::vector<double>& values, std::string& reason);

// The last line of a text that holds anything, shown safely in a reason: garbage bytes as '?'
// and cut to maxChars.
std::string lastLineShown(std::string_view text, size_t maxChars);

}  // namespace designlib
