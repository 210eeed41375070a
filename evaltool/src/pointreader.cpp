#include "pointreader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <streambuf>

#include "parallel.h"

namespace evaltool {

namespace {

// Rows of one block take at most this much memory (a model may have many thousands of
// inputs), and a block has at most kMaxBlockLines lines.
constexpr size_t kRowBudgetBytes = size_t(16) << 20;
constexpr size_t kMaxBlockLines = 8192;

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

PointReader::PointReader(int fd, size_t nInputs, unsigned threads, size_t bufferBytes, uint64_t maxLineBytes)
    : fd_(fd),
      n_(nInputs),
      maxLineBytes_(maxLineBytes),
      threads_(std::max(1u, threads)),
      maxLines_(std::clamp<size_t>(kRowBudgetBytes / sizeof(double) / std::max<size_t>(nInputs, 1), 1, kMaxBlockLines)),
      buffer_(std::max<size_t>(bufferBytes, 1)),
      carried_(nInputs, 0.0) {}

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

bool PointReader::readLongLine(Entry& entry, double* row) {
    LongLine line(*this);
    std::istream in(&line);
    entry.parsed = true;
    entry.result = readLongDataLine(in, n_, row, entry.stored);
    if (line.tooLong()) {
        error_ =
            "line " + std::to_string(linesRead_ + 1) + " is longer than " + std::to_string(maxLineBytes_) + " bytes";
        return false;
    }
    return entry.result != LineResult::End;
}

bool PointReader::next(PointBlock& block) {
    entries_.clear();
    if (!error_.empty()) return false;
    while (entries_.size() < maxLines_) {
        const char* data = buffer_.data();
        const void* feed = std::memchr(data + begin_, '\n', end_ - begin_);
        if (feed) {
            const size_t at = static_cast<size_t>(static_cast<const char*>(feed) - data);
            entries_.push_back({data + begin_, data + at, false, LineResult::NoData, 0});
            begin_ = at + 1;
            continue;
        }
        if (atEnd_) {
            // The last line, without a line feed.
            if (begin_ < end_) entries_.push_back({data + begin_, data + end_, false, LineResult::NoData, 0});
            begin_ = end_;
            break;
        }
        // The lines found so far point into the buffer: they are parsed before it moves.
        if (!entries_.empty()) break;
        const size_t before = end_ - begin_;
        if (fill()) continue;
        if (!error_.empty()) return false;
        if (end_ - begin_ == before && before == buffer_.size()) {
            // A full buffer without a line feed: the line is read through on its own.
            if (block.rows.size() < n_) block.rows.resize(n_);
            Entry entry{nullptr, nullptr, true, LineResult::NoData, 0};
            const bool read = readLongLine(entry, block.rows.data());
            if (!error_.empty()) return false;
            if (read) entries_.push_back(entry);
            break;
        }
    }
    if (entries_.empty()) return false;

    block.lines = entries_.size();
    block.results.resize(block.lines);
    if (block.rows.size() < block.lines * n_) block.rows.resize(block.lines * n_);
    forEachRange(block.lines, entries_.size() >= 256 ? threads_ : 1, [&](size_t first, size_t last, unsigned) {
        for (size_t i = first; i < last; ++i) {
            Entry& entry = entries_[i];
            if (!entry.parsed)
                entry.result = parseDataLine(entry.begin, entry.end, n_, &block.rows[i * n_], entry.stored);
            block.results[i] = entry.result;
        }
    });
    carryValues(block);
    linesRead_ += block.lines;
    return true;
}

void PointReader::carryValues(PointBlock& block) {
    const double* last = carried_.data();
    for (size_t i = 0; i < block.lines; ++i) {
        const Entry& entry = entries_[i];
        double* row = &block.rows[i * n_];
        if (entry.stored == n_) {
            last = row;
            continue;
        }
        // A line that gives no value leaves the inputs as they were; the row of a data line
        // still needs them.
        if (entry.stored == 0 && entry.result != LineResult::Data) continue;
        std::copy(last + entry.stored, last + n_, row + entry.stored);
        if (entry.stored > 0) std::copy(row, row + entry.stored, row);
        last = row;
    }
    if (last != carried_.data()) std::copy(last, last + n_, carried_.begin());
}

}  // namespace evaltool
