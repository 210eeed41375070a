/*
 * Parses a simulation's text output by taking its last non-blank line, splitting it on spaces,
 * tabs, commas, semicolons or carriage returns, and reading each token as a finite double.
 * readSimulationResult succeeds only when exactly the expected count of numbers is read. Otherwise
 * it clears values and fills reason with a message that quotes the line through lastLineShown,
 * which masks control bytes and shortens the line.
 */
#include <designlib/simresult.h>

#include <charconv>
#include <cmath>

#include <plotlib/reporttext.h>

namespace designlib {

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\r'; }

std::string_view lastLine(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || isSeparator(text[end - 1]))) --end;
    if (end == 0) return {};
    const size_t newline = text.rfind('\n', end - 1);
    const size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    return text.substr(start, end - start);
}

// Garbage bytes shown as '?', so that a reason stays one readable line.
std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

}  // namespace

bool readSimulationResult(std::string_view text, size_t count, std::vector<double>& values, std::string& reason) {
    values.clear();
    const std::string_view line = lastLine(text);
    if (line.empty()) {
        reason = "gave no result (its last line is empty)";
        return false;
    }
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && isSeparator(line[at])) ++at;
        if (at == line.size()) break;
        size_t end = at;
        while (end < line.size() && !isSeparator(line[end])) ++end;
        double value = 0.0;
        const char* first = line.data() + at;
        // from_chars rejects a leading '+', so it is skipped here, and "+3" reads as 3.
        if (*first == '+') ++first;
        const auto parsed = std::from_chars(first, line.data() + end, value);
        // A bad token, including "inf" or "nan", discards every value read so far, so the check
        // below fails unless count is zero.
        if (parsed.ec != std::errc() || parsed.ptr != line.data() + end || !std::isfinite(value)) {
            values.clear();
            break;
        }
        values.push_back(value);
        at = end;
    }
    if (values.size() == count) return true;
    values.clear();
    reason = "its last line '" + lastLineShown(line, 60) + "' is not " + std::to_string(count) +
             (count == 1 ? " finite number" : " finite numbers");
    return false;
}

std::string lastLineShown(std::string_view text, size_t maxChars) {
    return plotlib::shortened(printable(lastLine(text)), maxChars);
}

}  // namespace designlib
