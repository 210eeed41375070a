#include "pointlines.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decimal.h"

namespace evaltool {

const char* const kErrorLine = "' ERROR while computing line";
const char* const kNoDataLine = "' ";

namespace {

bool isSeparator(int c) { return c == '\t' || c == '\n' || c == ','; }
bool isWhiteSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
// A table, since every character of every line is looked up.
constexpr auto kNumberChars = [] {
    std::array<bool, 256> table{};
    for (const char* c = "1234567890.eE+-"; *c; ++c) table[static_cast<unsigned char>(*c)] = true;
    return table;
}();
bool isNumberChar(int c) { return c >= 0 && c < 256 && kNumberChars[static_cast<size_t>(c)]; }

// The next character, or eof at the end of input and after a read error (a file buffer
// throws when the file turns out to be a directory), with the stream's state set to match.
int bump(std::istream& in, std::streambuf& buffer, bool consume = true) {
    int c;
    try {
        c = consume ? buffer.sbumpc() : buffer.sgetc();
    } catch (...) {
        in.setstate(std::ios::badbit);
        return std::char_traits<char>::eof();
    }
    if (c == std::char_traits<char>::eof()) in.setstate(std::ios::eofbit);
    return c;
}

// The characters of one line, read straight from the stream buffer so that no line is
// ever held whole: next() gives -1 at the line feed (consumed) and at the end of input.
class LineChars {
public:
    LineChars(std::istream& in, std::streambuf& buffer) : in_(in), buffer_(buffer) {}

    int next() {
        if (ended_) return -1;
        const int c = bump(in_, buffer_);
        if (c == std::char_traits<char>::eof()) {
            ended_ = true;
            return -1;
        }
        if (c == '\n') {
            ended_ = true;
            return -1;
        }
        return static_cast<unsigned char>(c);
    }

    void skipRest() {
        while (next() != -1) {
        }
    }

private:
    std::istream& in_;
    std::streambuf& buffer_;
    bool ended_ = false;
};

// The characters of one line held in memory, without its line feed.
class MemoryChars {
public:
    MemoryChars(const char* begin, const char* end) : p_(begin), end_(end) {}
    int next() { return p_ == end_ ? -1 : static_cast<unsigned char>(*p_++); }
    void skipRest() { p_ = end_; }

private:
    const char* p_;
    const char* end_;
};

// Blanks inside a token: white space that does not separate values.
bool isBlank(char c) { return c == ' ' || c == '\v' || c == '\f' || c == '\r'; }

[[gnu::noinline]] double strtodOf(const char* start, const char* stop) {
    char token[kMaxTokenLength + 1];
    const size_t length = std::min<size_t>(static_cast<size_t>(stop - start), kMaxTokenLength);
    std::memcpy(token, start, length);
    token[length] = '\0';
    return std::strtod(token, nullptr);
}

// The longest prefix of a token (at most kMaxTokenLength characters, all of them number
// characters) that is a number, as strtod reads it; 0 when there is none. Such a token has
// none of the forms of strtod that from_chars lacks (hexadecimal, infinity, NaN, leading
// blanks), and both read a decimal number to the nearest double; a leading plus sign, a
// token without a number and a value out of range are left to strtod itself.
double numberOf(const char* start, const char* stop) {
    double value = 0.0;
    if (start != stop && *start != '+') {
        const auto [end, error] = std::from_chars(start, stop, value);
        if (error == std::errc()) return value;
    }
    return strtodOf(start, stop);
}

// The rules of a data line over any source of its characters; c is its first character
// (the line is not empty). stored counts the values written to inputs, a prefix.
template <typename Chars>
LineResult parseLine(Chars& line, int c, size_t n, double* inputs, size_t& stored) {
    stored = 0;
    // The leading blanks belong to the first token (and are trimmed from it); a tab among
    // them ends that token empty.
    bool tabBeforeText = false;
    while (c == ' ' || c == '\t') {
        tabBeforeText = tabBeforeText || c == '\t';
        c = line.next();
    }
    if (c == '\'') {
        line.skipRest();
        return LineResult::NoData;
    }

    // Tokens are short (kMaxTokenLength): they are collected on the stack.
    char token[kMaxTokenLength + 1];
    for (size_t k = 0;; ++k) {
        if (k >= n) {
            line.skipRest();
            return LineResult::Data;
        }
        size_t length = 0;
        bool rejected = k == 0 && tabBeforeText;
        bool blankAfterText = false;
        while (!rejected && c != -1 && !isSeparator(c)) {
            if (isWhiteSpace(c)) {
                blankAfterText = length > 0;
            } else if (!isNumberChar(c) || blankAfterText || length >= kMaxTokenLength) {
                rejected = true;  // a foreign character, two values apart, or no number at all
            } else {
                token[length++] = static_cast<char>(c);
            }
            if (!rejected) c = line.next();
        }
        if (rejected || length == 0) {
            line.skipRest();
            return LineResult::NoData;
        }
        token[length] = '\0';
        inputs[k] = leadingNumber(token, length);
        stored = k + 1;
        while (c != -1 && isSeparator(c)) c = line.next();
        if (c == -1) return LineResult::Data;
    }
}

}  // namespace

double leadingNumber(const char* token, size_t length) { return numberOf(token, token + length); }

LineResult readDataLine(std::istream& in, size_t n, double* inputs) {
    size_t stored = 0;
    return readLongDataLine(in, n, inputs, stored);
}

LineResult parseDataLine(const char* p, const char* end, size_t n, double* inputs, size_t& stored) {
    // The rules of parseLine, taken a token at a time instead of a character at a time: a
    // token is blanks, a run of number characters and blanks, up to a separator or the end.
    stored = 0;
    if (p == end) return LineResult::NoData;
    bool tabBeforeText = false;
    while (p != end && (*p == ' ' || *p == '\t')) {
        tabBeforeText = tabBeforeText || *p == '\t';
        ++p;
    }
    if (p != end && *p == '\'') return LineResult::NoData;
    for (size_t k = 0;; ++k) {
        if (k >= n) return LineResult::Data;
        if (k == 0 && tabBeforeText) return LineResult::NoData;
        while (p != end && isBlank(*p)) ++p;
        const char* start = p;
        // Most tokens are one plain number, read in one pass; anything else is taken apart
        // character by character.
        double value;
        const char* stop = readPlainDecimal(start, end, value);
        const bool plain = stop && (stop == end || !isNumberChar(static_cast<unsigned char>(*stop)));
        if (!plain) {
            while (p != end && isNumberChar(static_cast<unsigned char>(*p))) ++p;
            stop = p;
        }
        p = stop;
        while (p != end && isBlank(*p)) ++p;
        if (start == stop || (p != end && !isSeparator(*p)) || static_cast<size_t>(stop - start) > kMaxTokenLength)
            return LineResult::NoData;
        inputs[k] = plain ? value : numberOf(start, stop);
        stored = k + 1;
        while (p != end && isSeparator(*p)) ++p;
        if (p == end) return LineResult::Data;
    }
}

LineResult readLongDataLine(std::istream& in, size_t n, double* inputs, size_t& stored) {
    stored = 0;
    std::streambuf* buffer = in.rdbuf();
    if (!buffer) {
        in.setstate(std::ios::badbit);
        return LineResult::End;
    }
    if (bump(in, *buffer, false) == std::char_traits<char>::eof()) return LineResult::End;
    LineChars line(in, *buffer);
    const int c = line.next();
    if (c == -1) return LineResult::NoData;
    return parseLine(line, c, n, inputs, stored);
}

void writeOutputLine(std::ostream& out, const double* outputs, size_t m) {
    for (size_t i = 0; i < m; ++i) {
        if (i) out << ", ";
        out << outputs[i];
    }
    out << '\n';
}

void appendOutputLine(std::string& text, const double* outputs, size_t m) {
    // Six significant digits in the shorter of fixed and scientific notation: what a
    // stream writes a double as by default, without its locale and its locking.
    char number[32];
    for (size_t i = 0; i < m; ++i) {
        if (i) text += ", ";
        const auto written = std::to_chars(number, number + sizeof number, outputs[i], std::chars_format::general, 6);
        text.append(number, written.ptr);
    }
    text += '\n';
}

}  // namespace evaltool
