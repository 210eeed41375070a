#pragma once
// The lines of the point files: an input line read into values, an output line written
// from them.

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>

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

// The same rules for a line held in memory (begin .. end, without its line feed; an empty
// range is an empty line). stored receives how many values were written: a prefix of
// inputs, also when the line is rejected part way.
LineResult parseDataLine(const char* begin, const char* end, size_t n, double* inputs, size_t& stored);

// readDataLine with the count of values written, for lines too long to hold in memory.
LineResult readLongDataLine(std::istream& in, size_t n, double* inputs, size_t& stored);

// The longest prefix of a token that is a number, as strtod reads it (0 when there is none).
// token[length] must be the end of the string; the token holds only the characters a value
// may have (digits, signs, points, e and E).
double leadingNumber(const char* token, size_t length);

// One line of the output file for an evaluated point: the values separated by ", ".
void writeOutputLine(std::ostream& out, const double* outputs, size_t m);
// The same line, line feed included, appended to text.
void appendOutputLine(std::string& text, const double* outputs, size_t m);

extern const char* const kErrorLine;
extern const char* const kNoDataLine;

}  // namespace evaltool
