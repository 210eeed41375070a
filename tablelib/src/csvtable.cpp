#include <tablelib/csvtable.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace tablelib {

long Table::columnIndex(const std::string& name) const {
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return static_cast<long>(i);
    }
    return -1;
}

namespace {

// Large enough that a file read costs few calls, small enough to stay out of the way.
constexpr size_t kChunkBytes = 64 * 1024;

// Up-front room for values is capped: the estimate comes from the first rows only, and a
// file that goes wrong later should not have claimed gigabytes. Beyond it the vector grows.
constexpr size_t kMaxReservedValues = size_t{1} << 25;
constexpr size_t kRowsForEstimate = 64;

// Hands out the lines of a stream one by one. A line that fits in the chunk just read is a
// view into it; only lines across a chunk boundary are copied, and never beyond the limit,
// so a file without line feeds costs no more memory than a long line.
class LineReader {
public:
    enum class Result { Line, End, TooLong, ReadFailed, Utf16 };

    explicit LineReader(std::istream& in) : in_(in), chunk_(kChunkBytes) {}

    // The next line without its line end, valid until the next call.
    Result next(std::string_view& line) {
        ++lineNumber_;
        joined_.clear();
        bool started = false;
        for (;;) {
            if (pos_ == size_ && !fill()) {
                if (utf16_) return Result::Utf16;
                if (failed_) return Result::ReadFailed;
                if (!started) {
                    --lineNumber_;
                    return Result::End;
                }
                return finish(joined_, line);  // the last line has no line feed
            }
            started = true;
            const char* begin = chunk_.data() + pos_;
            const size_t available = size_ - pos_;
            const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', available));
            const size_t length = feed ? static_cast<size_t>(feed - begin) : available;
            // One byte of slack for the CR of a CR LF line end, which does not count.
            if (joined_.size() + length > kMaxLineBytes + 1) return Result::TooLong;
            if (!feed) {
                joined_.append(begin, length);
                pos_ = size_;
                continue;
            }
            pos_ += length + 1;
            if (joined_.empty()) return finish(std::string_view(begin, length), line);
            joined_.append(begin, length);
            return finish(joined_, line);
        }
    }

    // Number of the line last returned, or of the one that failed.
    size_t lineNumber() const { return lineNumber_; }
    // Bytes taken from the stream up to the end of the line last returned.
    uint64_t consumed() const { return chunkStart_ + pos_; }

private:
    Result finish(std::string_view text, std::string_view& line) const {
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (text.size() > kMaxLineBytes) return Result::TooLong;
        line = text;
        return Result::Line;
    }

    bool fill() {
        chunkStart_ += size_;
        pos_ = size_ = 0;
        if (ended_) return false;
        in_.read(chunk_.data(), static_cast<std::streamsize>(chunk_.size()));
        size_ = static_cast<size_t>(in_.gcount());
        // What arrived before a read error still makes lines, so that the message can say
        // where the file broke off; the error itself must not pass for the end of the file.
        if (in_.bad()) failed_ = true;
        if (!in_) ended_ = true;
        if (first_) {
            first_ = false;
            if (size_ >= 3 && std::memcmp(chunk_.data(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
            // Some spreadsheets save "Unicode text" as UTF-16, which would otherwise read as
            // names full of NUL bytes.
            if (size_ >= 2 &&
                (std::memcmp(chunk_.data(), "\xFF\xFE", 2) == 0 || std::memcmp(chunk_.data(), "\xFE\xFF", 2) == 0)) {
                utf16_ = ended_ = true;
                return false;
            }
            if (pos_ == size_ && !ended_) return fill();  // a chunk that held just the mark
        }
        return pos_ < size_;
    }

    std::istream& in_;
    std::vector<char> chunk_;
    std::string joined_;
    size_t pos_ = 0, size_ = 0;
    uint64_t chunkStart_ = 0;
    size_t lineNumber_ = 0;
    bool first_ = true, ended_ = false, failed_ = false, utf16_ = false;
};

bool isBlank(char c, char separator) { return c == ' ' || (c == '\t' && separator != '\t'); }

// Blank lines and comments carry no row.
bool isSkipped(std::string_view line) {
    for (char c : line) {
        if (c == ' ' || c == '\t') continue;
        return c == '#';
    }
    return true;
}

// The header decides the separator. A quote only opens a quoted cell at the start of a cell,
// as the splitting below has it, so a stray quote inside a name does not hide the separators.
char detectSeparator(std::string_view header) {
    bool semicolon = false, cellStart = true, quoted = false;
    for (size_t i = 0; i < header.size(); ++i) {
        const char c = header[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < header.size() && header[i + 1] == '"') {
                    ++i;
                } else {
                    quoted = false;
                    cellStart = false;
                }
            }
            continue;
        }
        if (c == '\t') return '\t';
        if (c == '"' && cellStart) {
            quoted = true;
            continue;
        }
        if (c == ';') semicolon = true;
        if (c == ',' || c == ';') {
            cellStart = true;
        } else if (c != ' ') {
            cellStart = false;
        }
    }
    return semicolon ? ';' : ',';
}

struct Cell {
    std::string_view text;  // without surrounding blanks or quotes
    bool escaped = false;   // holds "" pairs still to be undone
};

enum class SplitFault { None, UnclosedQuote, TextAfterQuote };

struct Split {
    size_t count = 0;  // cells on the line, also those beyond what was kept
    SplitFault fault = SplitFault::None;
    size_t faultColumn = 0;  // 1-based
};

// A quoted cell from just past its opening quote: p ends past the closing quote and the
// blanks after it. False, with the fault, when the quote is not closed or text follows it.
bool quotedCell(const char*& p, const char* end, char separator, Cell& cell, SplitFault& fault) {
    const char* const start = p;
    for (;;) {
        const auto* quote =
            p < end ? static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p))) : nullptr;
        if (!quote) {
            fault = SplitFault::UnclosedQuote;
            return false;
        }
        if (quote + 1 < end && quote[1] == '"') {
            cell.escaped = true;
            p = quote + 2;
            continue;
        }
        cell.text = std::string_view(start, static_cast<size_t>(quote - start));
        p = quote + 1;
        break;
    }
    while (p < end && isBlank(*p, separator)) ++p;
    if (p < end && *p != separator) {
        fault = SplitFault::TextAfterQuote;
        return false;
    }
    return true;
}

// A plain cell: up to the separator, blanks at its end left out.
void plainCell(const char*& p, const char* end, char separator, Cell& cell) {
    // Cells are short: a plain loop beats a library call per cell.
    const char* const start = p;
    while (p < end && *p != separator) ++p;
    const char* last = p;
    while (last > start && isBlank(last[-1], separator)) --last;
    cell.text = std::string_view(start, static_cast<size_t>(last - start));
}

// Cuts a line into cells, keeping the first `keep` of them; the count covers the rest too,
// which is what the message about a ragged row needs.
Split splitLine(std::string_view line, char separator, size_t keep, std::vector<Cell>& cells) {
    cells.clear();
    Split split;
    const char* p = line.data();
    const char* const end = p + line.size();
    for (;;) {
        ++split.count;
        while (p < end && isBlank(*p, separator)) ++p;
        Cell cell;
        if (p < end && *p == '"') {
            ++p;
            if (!quotedCell(p, end, separator, cell, split.fault)) {
                split.faultColumn = split.count;
                return split;
            }
        } else {
            plainCell(p, end, separator, cell);
        }
        if (cells.size() < keep) cells.push_back(cell);
        if (p == end) return split;
        ++p;  // past the separator
    }
}

// The text of a cell with its "" pairs undone; `scratch` holds it when that changes anything.
std::string_view cellText(const Cell& cell, std::string& scratch) {
    if (!cell.escaped) return cell.text;
    scratch.clear();
    for (size_t i = 0; i < cell.text.size(); ++i) {
        scratch += cell.text[i];
        if (cell.text[i] == '"') ++i;  // the second of the pair
    }
    return scratch;
}

// Length of the UTF-8 sequence at text[i], or 0 when the bytes there are not one.
size_t utf8Length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return length;
}

// A cell or name as a message shows it: on one line, with control bytes and bytes that are
// not UTF-8 escaped, and cut short, since a file of garbage must still give a readable message.
std::string shown(std::string_view text) {
    constexpr size_t kMaxShownBytes = 60;
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (out.size() >= kMaxShownBytes) {
            out += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t length = utf8Length(text, i);
        if (length == 0 || c < 0x20 || c == 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string plural(size_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Whether a decimal number that no double can hold is too large rather than too small: the
// position of its first significant digit plus its exponent says which.
bool beyondLargest(std::string_view number) {
    const auto digit = [&](size_t i) { return i < number.size() && number[i] >= '0' && number[i] <= '9'; };
    size_t i = 0;
    if (!number.empty() && number[0] == '-') ++i;
    long long magnitude = 0;
    bool significant = false;
    for (; digit(i); ++i) {
        significant = significant || number[i] != '0';
        if (significant) ++magnitude;
    }
    if (i < number.size() && number[i] == '.') {
        for (++i; digit(i) && !significant; ++i) {
            significant = number[i] != '0';
            if (!significant) --magnitude;
        }
        while (digit(i)) ++i;
    }
    long long exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        const bool negative = i < number.size() && number[i] == '-';
        if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
        for (; digit(i); ++i) exponent = std::min(exponent * 10 + (number[i] - '0'), 1'000'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    return magnitude + exponent > 0;
}

enum class Number { Ok, Empty, Invalid, NotFinite };

Number parseNumber(std::string_view text, bool decimalComma, std::string& scratch, double& value) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty()) return Number::Empty;
    if (decimalComma) {
        // Only an unambiguous decimal comma; "1.234,5" stays an error rather than a guess.
        const size_t comma = text.find(',');
        if (comma != std::string_view::npos && text.find(',', comma + 1) == std::string_view::npos &&
            text.find('.') == std::string_view::npos) {
            scratch.assign(text);
            scratch[comma] = '.';
            text = scratch;
        }
    }
    if (text.front() == '+') {
        if (text.size() == 1 || text[1] == '+' || text[1] == '-') return Number::Invalid;
        text.remove_prefix(1);
    }
    const char* const last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(text.data(), last, value);
    if (end != last || ec == std::errc::invalid_argument) return Number::Invalid;
    if (ec == std::errc::result_out_of_range) {
        if (beyondLargest(text)) return Number::NotFinite;
        value = text.front() == '-' ? -0.0 : 0.0;
        return Number::Ok;
    }
    return std::isfinite(value) ? Number::Ok : Number::NotFinite;
}

class TableReader {
public:
    TableReader(std::istream& in, const std::string& source, uint64_t sizeHint, Table& table, std::string& error)
        : lines_(in), source_(source), sizeHint_(sizeHint), table_(table), error_(error) {}

    bool read() {
        if (!readHeader()) return false;
        const uint64_t dataStart = lines_.consumed();
        std::string_view line;
        for (;;) {
            const auto result = lines_.next(line);
            if (result == LineReader::Result::End) break;
            if (result != LineReader::Result::Line) return lineFailure(result);
            if (isSkipped(line)) continue;
            if (!readRow(line)) return false;
            if (table_.rows == kRowsForEstimate && sizeHint_ > 0) reserve(lines_.consumed() - dataStart);
        }
        if (table_.rows == 0) return fail(source_ + ": no data rows after the header");
        return true;
    }

private:
    bool readHeader() {
        std::string_view line;
        bool sawLines = false;
        for (;;) {
            const auto result = lines_.next(line);
            if (result == LineReader::Result::End) {
                return fail(source_ +
                            (sawLines ? ": the file holds only blank lines and comments" : ": the file is empty") +
                            ": a header line of column names is needed");
            }
            if (result != LineReader::Result::Line) return lineFailure(result);
            sawLines = true;
            if (!isSkipped(line)) break;
        }
        separator_ = detectSeparator(line);
        const Split split = splitLine(line, separator_, kMaxColumns + 1, cells_);
        if (split.fault != SplitFault::None) return splitFailure(split);
        if (split.count > kMaxColumns) return fail(at() + "more than " + std::to_string(kMaxColumns) + " columns");

        auto& names = table_.names;
        names.reserve(cells_.size());
        for (const Cell& cell : cells_) names.emplace_back(cellText(cell, scratch_));
        std::unordered_map<std::string_view, size_t> seen;
        seen.reserve(names.size());
        for (size_t column = 0; column < names.size(); ++column) {
            if (names[column].empty()) {
                return fail(at(column) + "column " + std::to_string(column + 1) + " has no name");
            }
            const auto [it, added] = seen.emplace(names[column], column);
            if (!added) {
                return fail(at() + "column '" + shown(names[column]) + "' is named twice (columns " +
                            std::to_string(it->second + 1) + " and " + std::to_string(column + 1) + ")");
            }
        }
        return true;
    }

    bool readRow(std::string_view line) {
        const size_t columns = table_.names.size();
        const Split split = splitLine(line, separator_, columns, cells_);
        if (split.fault != SplitFault::None) return splitFailure(split);
        if (split.count != columns) {
            return fail(at() + plural(split.count, "cell") + " where the header has " + plural(columns, "column"));
        }
        for (size_t column = 0; column < columns; ++column) {
            const std::string_view text = cellText(cells_[column], scratch_);
            double value = 0;
            switch (parseNumber(text, separator_ == ';', number_, value)) {
                case Number::Ok:
                    table_.values.push_back(value);
                    continue;
                case Number::Empty:
                    return fail(at(column) + "empty cell in column '" + shown(table_.names[column]) + "'");
                case Number::Invalid:
                    return fail(at(column) + "'" + shown(text) + "' in column '" + shown(table_.names[column]) +
                                "' is not a number");
                case Number::NotFinite:
                    return fail(at(column) + "'" + shown(text) + "' in column '" + shown(table_.names[column]) +
                                "' is not a finite number");
            }
        }
        ++table_.rows;
        table_.lines.push_back(lines_.lineNumber());
        return true;
    }

    // Room for the rows the rest of the file will likely hold, judged by the rows so far.
    void reserve(uint64_t bytesSoFar) {
        const uint64_t consumed = lines_.consumed();
        const uint64_t left = sizeHint_ > consumed ? sizeHint_ - consumed : 0;
        const double bytesPerRow = std::max(1.0, static_cast<double>(bytesSoFar) / static_cast<double>(table_.rows));
        const double expected = static_cast<double>(table_.rows) + static_cast<double>(left) / bytesPerRow * 1.02 + 16;
        const size_t columns = table_.names.size();
        const size_t rows = static_cast<size_t>(std::min(expected, static_cast<double>(kMaxReservedValues / columns)));
        table_.values.reserve(rows * columns);
        table_.lines.reserve(rows);
    }

    std::string at() const { return source_ + ":" + std::to_string(lines_.lineNumber()) + ": "; }
    std::string at(size_t column) const {
        return source_ + ":" + std::to_string(lines_.lineNumber()) + ":" + std::to_string(column + 1) + ": ";
    }

    bool splitFailure(const Split& split) {
        const std::string where = at(split.faultColumn - 1);
        if (split.fault == SplitFault::UnclosedQuote) return fail(where + "a quoted cell is not closed");
        return fail(where + "text follows the closing quote of a quoted cell");
    }

    bool lineFailure(LineReader::Result result) {
        if (result == LineReader::Result::TooLong) {
            return fail(at() + "line longer than " + std::to_string(kMaxLineBytes) + " bytes");
        }
        if (result == LineReader::Result::Utf16) return fail(source_ + ": the file is UTF-16 text; save it as UTF-8");
        const size_t lastRead = lines_.lineNumber() - 1;
        return fail(source_ + ": reading failed" + (lastRead > 0 ? " after line " + std::to_string(lastRead) : ""));
    }

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    LineReader lines_;
    const std::string& source_;
    const uint64_t sizeHint_;
    Table& table_;
    std::string& error_;
    char separator_ = ',';
    std::vector<Cell> cells_;
    std::string scratch_, number_;  // reused, so that cells cost no allocation
};

bool readSized(std::istream& in, const std::string& source, uint64_t sizeHint, Table& table, std::string& error) {
    table = Table{};
    if (TableReader(in, source, sizeHint, table, error).read()) return true;
    table = Table{};
    return false;
}

}  // namespace

bool readTable(std::istream& in, const std::string& source, Table& table, std::string& error) {
    return readSized(in, source, 0, table, error);
}

bool readTableFile(const std::string& path, Table& table, std::string& error) {
    table = Table{};
    std::error_code ec;
    // A directory opens as a file here and only fails at the first read, without a reason.
    if (std::filesystem::is_directory(path, ec)) {
        error = path + ": cannot open the file: " + std::strerror(EISDIR);
        return false;
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int reason = errno;
        error = path + ": cannot open the file: " + (reason != 0 ? std::strerror(reason) : "unknown reason");
        return false;
    }
    const auto size = std::filesystem::file_size(path, ec);
    return readSized(in, path, ec ? 0 : static_cast<uint64_t>(size), table, error);
}

}  // namespace tablelib
