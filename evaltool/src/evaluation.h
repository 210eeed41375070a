#pragma once

#include <cstddef>
#include <istream>
#include <ostream>

namespace evaltool {

enum class LineResult {
    End,     // the stream ended before the line had a character
    Data,    // the line gave input values
    NoData,  // a comment, a blank line or a line that was rejected
};

// Longest number token accepted; a longer one rejects its line instead of claiming memory
// without bound.
constexpr size_t kMaxTokenLength = 4096;

// Reads one line of the input-point file and stores its values in inputs[0 .. n-1].
// Values are separated by tabs or commas (runs count as one), blanks may surround them;
// an apostrophe as the first character that is not a blank or tab makes a comment. Values
// are stored as they are read, so a line rejected part way, or one with fewer than n
// values, leaves the other elements as they were; values beyond n are ignored.
LineResult readDataLine(std::istream& in, size_t n, double* inputs);

// One line of the output file for an evaluated point: the values separated by ", ".
void writeOutputLine(std::ostream& out, const double* outputs, size_t m);

extern const char* const kErrorLine;
extern const char* const kNoDataLine;

}  // namespace evaltool
