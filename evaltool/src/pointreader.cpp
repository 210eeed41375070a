#include "pointreader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <streambuf>

namespace evaltool {

namespace {

// Rows of one block take at most this much memory (a model may have many thousands of
// inputs), and a block has at most kMaxBlockLines lines.
constexpr size_t kRowBudgetBytes = size_t(16) << 20;
constexpr size_t kMaxBlockLines = 16384;

}  // namespace

// The reader's buffer as a stream for one long line: refilled from the file when it runs
// dry, so no more than one buffer of the line is ever held, and cut off at the longest line allowed.
class PointReader::LongLine : public std::streambuf {
public:
    explicit LongLine(PointReader& reader) : reader_(reader) { expose(); }
    // Gives the bytes after the line back to the reader.
    ~LongLine() override { reader_.begin_ = static_cast<size_t>(gptr() - reader_.buffer_.data()); }
    bool tooLong() const { return tooLong_; }

protected:
    int_type underflow() override {
        served_ += static_cast<uint64_t>(egptr() - eback());
        if (served_ > reader_.maxLineBytes_) {
            tooLong_ = true;
            return traits_type::eof();
        }
        reader_.begin_ = reader_.end_;  // all of it belongs to this line
        const bool filled = reader_.fill();
        expose();  // the buffer has moved, also when nothing more came
        return filled ? traits_type::to_int_type(*gptr()) : traits_type::eof();
    }

private:
    void expose() {
        char* base = reader_.buffer_.data();
        setg(base + reader_.begin_, base + reader_.begin_, base + reader_.end_);
    }

    PointReader& reader_;
    uint64_t served_ = 0;
    bool tooLong_ = false;
};

PointReader::PointReader(int fd, size_t bufferBytes, uint64_t maxLineBytes)
    : fd_(fd), maxLineBytes_(maxLineBytes), buffer_(std::max<size_t>(bufferBytes, 1)) {}

bool PointReader::fill() {
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    while (!atEnd_ && end_ < buffer_.size()) {
        const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (got > 0) {
            end_ += static_cast<size_t>(got);
            bytesRead_ += static_cast<uint64_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error_ = std::strerror(errno);
        atEnd_ = true;
    }
    return false;
}

bool PointReader::readLongLine(PointBlock::Line& entry, size_t n, double* row) {
    LongLine line(*this);
    std::istream in(&line);
    entry.parsed = true;
    entry.result = readLongDataLine(in, n, row, entry.stored);
    if (line.tooLong()) {
        error_ =
            "line " + std::to_string(linesRead_ + 1) + " is longer than " + std::to_string(maxLineBytes_) + " bytes";
        return false;
    }
    return entry.result != LineResult::End;
}

bool PointReader::next(PointBlock& block) {
    std::vector<PointBlock::Line>& lines = block.lines;
    lines.clear();
    if (!error_.empty()) return false;
    const size_t n = block.n;
    const size_t maxLines =
        std::clamp<size_t>(kRowBudgetBytes / sizeof(double) / std::max<size_t>(n, 1), 1, kMaxBlockLines);
    while (lines.size() < maxLines) {
        const char* data = buffer_.data();
        const void* feed = std::memchr(data + begin_, '\n', end_ - begin_);
        if (feed) {
            const size_t at = static_cast<size_t>(static_cast<const char*>(feed) - data);
            lines.push_back({data + begin_, data + at, false, LineResult::NoData, 0});
            begin_ = at + 1;
            continue;
        }
        if (atEnd_) {
            // The last line, without a line feed.
            if (begin_ < end_) lines.push_back({data + begin_, data + end_, false, LineResult::NoData, 0});
            begin_ = end_;
            break;
        }
        // The lines found so far point into the buffer: they are used before it moves.
        if (!lines.empty()) break;
        const size_t before = end_ - begin_;
        if (fill()) continue;
        if (!error_.empty()) return false;
        if (end_ - begin_ == before && before == buffer_.size()) {
            // A full buffer without a line feed: the line is read through on its own.
            if (block.rows.size() < n) block.rows.resize(n);
            PointBlock::Line line{nullptr, nullptr, true, LineResult::NoData, 0};
            const bool read = readLongLine(line, n, block.rows.data());
            if (!error_.empty()) return false;
            if (read) lines.push_back(line);
            break;
        }
    }
    if (lines.empty()) return false;
    // The block takes its characters along: the buffer is read into again while the block
    // is being evaluated.
    if (!lines.front().parsed) {
        const char* from = lines.front().begin;
        const size_t size = static_cast<size_t>(lines.back().end - from);
        block.text.assign(from, from + size);
        for (PointBlock::Line& line : lines) {
            line.begin = block.text.data() + (line.begin - from);
            line.end = block.text.data() + (line.end - from);
        }
    }
    if (block.rows.size() < lines.size() * n) block.rows.resize(lines.size() * n);
    linesRead_ += lines.size();
    return true;
}

void PointBlock::parse(size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
        Line& line = lines[i];
        if (!line.parsed) line.result = parseDataLine(line.begin, line.end, n, rows.data() + i * n, line.stored);
    }
}

bool PointBlock::needsInputsBefore(size_t first, size_t last) const {
    for (size_t i = first; i < last; ++i) {
        if (lines[i].stored == n) return false;  // a full line: what came before no longer counts
        if (lines[i].stored > 0 || lines[i].result == LineResult::Data) return true;
    }
    return false;
}

const double* PointBlock::complete(size_t first, size_t last, const double* before) {
    const double* inputs = before;
    for (size_t i = first; i < last; ++i) {
        const Line& line = lines[i];
        double* row = rows.data() + i * n;
        if (line.stored == n) {
            inputs = row;
            continue;
        }
        // A line that gives no value leaves the inputs as they were; the row of a data line
        // still needs them.
        if (line.stored == 0 && line.result != LineResult::Data) continue;
        std::copy(inputs + line.stored, inputs + n, row + line.stored);
        inputs = row;
    }
    return inputs;
}

}  // namespace evaltool
