#include "tokenizer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace expr {

namespace {

bool isOperatorChar(char c) { return c != '\0' && std::strchr("+-*^/%\\", c) != nullptr; }
bool isNumberChar(char c) { return c != '\0' && std::strchr("0123456789eE.+-", c) != nullptr; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool endsName(char c) { return c == '\0' || std::strchr(" !;,+-<>'/\\*%^=()[]\t\r", c) != nullptr; }

}  // namespace

// The literal's value as the C library's atof would read it, independent of the locale.
double numberValue(const std::string& text) {
    double v = 0.0;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, ec] = std::from_chars(first, last, v);
    if (ec == std::errc()) return v;
    if (ec != std::errc::result_out_of_range) return 0.0;
    // Out of range: overflow unless the exponent is negative or the digits are all after
    // leading zeros of a fraction without an exponent.
    const std::size_t e = text.find_first_of("eE");
    if (e != std::string::npos) return (e + 1 < text.size() && text[e + 1] == '-') ? 0.0 : HUGE_VAL;
    const std::size_t nz = text.find_first_of("123456789");
    const std::size_t dot = text.find('.');
    return (nz != std::string::npos && (dot == std::string::npos || nz < dot)) ? HUGE_VAL : 0.0;
}

void Tokenizer::next() {
    type_ = DELIMITER;
    token_.clear();
    op_ = 0;
    if (text_ == nullptr) {
        type_ = END;
        return;
    }
    const char* s = text_;
    while (s[pos_] == ' ' || s[pos_] == '\t') ++pos_;
    if (s[pos_] == '\r') {
        ++pos_;
        if (s[pos_] != '\0') ++pos_;
        while (s[pos_] == ' ' || s[pos_] == '\t') ++pos_;
    }
    char c = s[pos_];
    if (c == '\0') {
        type_ = END;
        return;
    }
    if (std::strchr(";(,'[]", c) != nullptr) {
        token_.assign(1, c);
        ++pos_;
        return;
    }
    if (c == '.' && isOperatorChar(s[pos_ + 1])) c = s[++pos_];
    if (isOperatorChar(c)) {
        const bool dotted = pos_ > 0 && s[pos_ - 1] == '.';
        token_.assign(1, c);
        op_ = static_cast<unsigned char>(c) + (dotted ? kElementWise : 0);
        type_ = OPERATOR;
        ++pos_;
        return;
    }
    if (c == ')') {
        token_.assign(1, c);
        type_ = CLOSE;
        ++pos_;
        return;
    }
    if (isDigit(c) || c == '.') {
        readNumber();
        return;
    }
    if (isLetter(c)) {
        const std::size_t start = pos_;
        // A full stop belongs to the name unless it starts an element-wise operator, so
        // that M.*N reads as M, .*, N and not as the unknown name "M.".
        while (!endsName(s[pos_]) && !(s[pos_] == '.' && isOperatorChar(s[pos_ + 1]))) ++pos_;
        token_.assign(s + start, pos_ - start);
        type_ = IDENTIFIER;
        return;
    }
    // Nothing this language knows: an empty delimiter, nothing consumed.
}

// Digits, one full stop, one exponent. A sign belongs to the number only right after the
// exponent letter; any other sign ends it (2-3 is three tokens, and so is 1e-3-2). Two
// signs in a row, a second exponent, or a second full stop not followed by an operator
// make the number malformed, which ends the token stream.
void Tokenizer::readNumber() {
    const char* s = text_;
    const std::size_t start = pos_;
    bool dot = false, exponent = false;
    for (char c; isNumberChar(c = s[pos_]); ++pos_) {
        if (isDigit(c)) continue;
        if (c == '.') {
            if (dot) {
                if (isOperatorChar(s[pos_ + 1])) break;
                malformed_ = true;
                type_ = END;
                return;
            }
            dot = true;
        } else if (c == 'e' || c == 'E') {
            if (exponent) {
                malformed_ = true;
                type_ = END;
                return;
            }
            exponent = true;
        } else {
            const char before = s[pos_ - 1];
            if (before == 'e' || before == 'E') continue;
            if (before == '+' || before == '-') {
                malformed_ = true;
                type_ = END;
                return;
            }
            break;
        }
    }
    token_.assign(s + start, pos_ - start);
    type_ = NUMBER;
}

}  // namespace expr
