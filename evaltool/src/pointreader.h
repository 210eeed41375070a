#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "evaluation.h"

namespace evaltool {

// The lines of an input-point file, read in blocks and parsed on several threads. Every line
// gives the inputs a line-by-line reading (readDataLine into one array) would leave in that
// array: values a line does not give are those of the lines before it.
struct PointBlock {
    size_t lines = 0;
    std::vector<LineResult> results;  // Data or NoData, one per line
    std::vector<double> rows;         // lines x nInputs, complete
};

class PointReader {
public:
    // Lines no longer than this are held in memory whole; longer ones are read through.
    static constexpr size_t kBufferBytes = size_t(4) << 20;
    // A line longer than this ends the run: no text file has one (a device of zeros would).
    static constexpr uint64_t kMaxLineBytes = uint64_t(1) << 30;

    // Reads the open file descriptor fd (not closed here). The limits are the constants above
    // except in tests.
    PointReader(int fd, size_t nInputs, unsigned threads, size_t bufferBytes = kBufferBytes,
                uint64_t maxLineBytes = kMaxLineBytes);

    // The next lines; false at the end of the input and after a failure (see error()).
    bool next(PointBlock& block);
    // Why reading stopped early: empty at the end of the input.
    const std::string& error() const { return error_; }
    uint64_t bytesRead() const { return bytesRead_; }
    uint64_t linesRead() const { return linesRead_; }

private:
    class LongLine;
    struct Entry {
        const char* begin;
        const char* end;
        bool parsed;  // a long line, already parsed into its row
        LineResult result;
        size_t stored;
    };

    // More bytes behind end_, after moving the unread ones to the front; false at the end
    // of the input or on a read error.
    bool fill();
    // Reads the line at begin_ through its line feed, parsing it on the way.
    bool readLongLine(Entry& entry, double* row);
    void carryValues(PointBlock& block);

    int fd_;
    size_t n_;
    uint64_t maxLineBytes_;
    unsigned threads_;
    size_t maxLines_;
    std::vector<char> buffer_;
    size_t begin_ = 0, end_ = 0;  // the unread bytes of buffer_
    bool atEnd_ = false;
    std::string error_;
    uint64_t bytesRead_ = 0, linesRead_ = 0;
    std::vector<Entry> entries_;
    std::vector<double> carried_;  // the inputs as the last line of the previous block left them
};

}  // namespace evaltool
