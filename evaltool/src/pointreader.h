#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pointlines.h"

namespace evaltool {

// A block of lines of an input-point file. Every line gives the inputs a line-by-line
// reading (readDataLine into one array) would leave in that array: values a line does not
// give are those of the lines before it. The lines are split off by PointReader, then parsed
// and completed range by range (on several threads, each with its own range):
//
//   block.parse(first, last);   block.complete(first, last, before) ...
struct PointBlock {
    struct Line {
        const char* begin;
        const char* end;
        bool parsed;  // a long line, read and parsed by the reader
        LineResult result;
        size_t stored;  // values the line gave, a prefix of its row
    };

    explicit PointBlock(size_t nInputs) : n(nInputs), carried(nInputs, 0.0) {}

    // Parses lines first .. last-1 into their rows.
    void parse(size_t first, size_t last);
    // Whether lines first .. last-1 need the inputs the lines before them left (once parsed).
    bool needsInputsBefore(size_t first, size_t last) const;
    // Completes the rows of lines first .. last-1 with the inputs the lines before them left,
    // `before` (which may be null when needsInputsBefore says they need none). Returns the
    // inputs the last of them leaves, or `before` when they change nothing.
    const double* complete(size_t first, size_t last, const double* before);

    size_t n;
    std::vector<Line> lines;
    std::vector<char> text;    // the lines' characters, so that the reader may read on meanwhile
    std::vector<double> rows;  // lines.size() x n; complete for data lines once completed
    // The inputs as the last line of the previous block left them: the caller keeps them up
    // to date after each block.
    std::vector<double> carried;

    LineResult result(size_t line) const { return lines[line].result; }
    const double* row(size_t line) const { return rows.data() + line * n; }
};

// Splits an input-point file into blocks of whole lines, reading it in large pieces.
class PointReader {
public:
    // Lines no longer than this are held in memory whole; longer ones are read through.
    static constexpr size_t kBufferBytes = size_t(4) << 20;
    // A line longer than this ends the run: no text file has one (a device of zeros would).
    static constexpr uint64_t kMaxLineBytes = uint64_t(1) << 30;

    // Reads the open file descriptor fd (not closed here). The limits are the constants above
    // except in tests.
    explicit PointReader(int fd, size_t bufferBytes = kBufferBytes, uint64_t maxLineBytes = kMaxLineBytes);

    // The next lines, their characters kept in the block; false at the end of the input and
    // after a failure (see error()).
    bool next(PointBlock& block);
    // Why reading stopped early: empty at the end of the input.
    const std::string& error() const { return error_; }
    uint64_t bytesRead() const { return bytesRead_; }
    uint64_t linesRead() const { return linesRead_; }

private:
    class LongLine;

    // More bytes behind end_, after moving the unread ones to the front; false at the end
    // of the input or on a read error.
    bool fill();
    // Reads the line at begin_ through its line feed, parsing it on the way.
    bool readLongLine(PointBlock::Line& line, size_t n, double* row);

    int fd_;
    uint64_t maxLineBytes_;
    std::vector<char> buffer_;
    size_t begin_ = 0, end_ = 0;  // the unread bytes of buffer_
    bool atEnd_ = false;
    std::string error_;
    uint64_t bytesRead_ = 0, linesRead_ = 0;
};

}  // namespace evaltool
