// Feeds arbitrary bytes to the reader of input-point files, line by line as the evaluation
// mode reads them. The first byte picks how many values a line gives; the rest is the file.
// What the reader promises, and this checks:
//  - it writes inputs[0 .. n-1] and nothing else (the array has exactly n elements), in
//    order, so what one call wrote is a prefix, and at least inputs[0] when it gives Data;
//  - every value it writes is a number read from the line (never NaN, since a line with a
//    letter in it is rejected before anything is read as a NaN);
//  - one call consumes one line, through its line feed or to the end of the input;
//  - it gives End exactly when no character is left, so the reading loop terminates;
//  - the one-pass reader of plain numbers reads what strtod reads, or declines;
//  - the reader of lines held in memory (parseDataLine) gives the same result and values
//    for the same line, and counts the values it wrote.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "decimal.h"
#include "pointlines.h"

namespace {

using evaltool::LineResult;

constexpr size_t kMaxValues = 16;

// A NaN the reader cannot produce: it marks the elements no call has written yet.
const uint64_t kUnwrittenBits = 0x7ff4dead0000beefull;

double unwritten() {
    double d;
    std::memcpy(&d, &kUnwrittenBits, sizeof d);
    return d;
}

bool isUnwritten(double d) { return std::memcmp(&d, &kUnwrittenBits, sizeof d) == 0; }

size_t position(std::istream& in) {
    // The buffer's own position: the stream's tellg refuses once the end has been seen.
    return static_cast<size_t>(in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t n = data[0] % (kMaxValues + 1);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    // The number reader against strtod, on the characters a token may hold.
    std::string token;
    for (char c : text)
        if (std::strchr("1234567890.eE+-", c) && c != 0) token += c;
    if (token.size() <= evaltool::kMaxTokenLength) {
        const double fast = evaltool::leadingNumber(token.c_str(), token.size());
        const double slow = std::strtod(token.c_str(), nullptr);
        if (std::memcmp(&fast, &slow, sizeof fast) != 0) __builtin_trap();
    }
    // The one-pass reader of plain numbers declines or agrees with strtod, value and end.
    {
        double value = 0.0;
        const char* end = evaltool::readPlainDecimal(token.data(), token.data() + token.size(), value);
        if (end) {
            char* strtodEnd = nullptr;
            const double expected = std::strtod(token.c_str(), &strtodEnd);
            if (std::memcmp(&value, &expected, sizeof value) != 0 || end != strtodEnd) __builtin_trap();
        }
    }
    std::istringstream in(text);

    std::unique_ptr<double[]> inputs(new double[n]);
    std::unique_ptr<double[]> inMemory(new double[n]);

    // Each call that is not End consumes a character at least, so there are no more calls
    // than characters plus the final End.
    for (size_t calls = 0; calls <= text.size(); ++calls) {
        for (size_t k = 0; k < n; ++k) inputs[k] = unwritten();
        const size_t before = position(in);
        const LineResult result = evaltool::readDataLine(in, n, inputs.get());
        const size_t after = position(in);

        size_t written = 0;
        while (written < n && !isUnwritten(inputs[written])) ++written;
        for (size_t k = written; k < n; ++k)
            if (!isUnwritten(inputs[k])) __builtin_trap();
        for (size_t k = 0; k < written; ++k)
            if (std::isnan(inputs[k])) __builtin_trap();

        if (result == LineResult::End) {
            if (before != text.size() || after != before || written != 0) __builtin_trap();
            return 0;
        }
        if (result != LineResult::Data && result != LineResult::NoData) __builtin_trap();
        if (after <= before || after > text.size()) __builtin_trap();
        // Stops right after the line feed that ends the line, or at the end of the input,
        // and never inside a later line.
        if (after < text.size() && text[after - 1] != '\n') __builtin_trap();
        if (text.find('\n', before) < after - 1) __builtin_trap();
        if (result == LineResult::Data && n > 0 && written == 0) __builtin_trap();

        size_t end = after;
        if (end > before && text[end - 1] == '\n') --end;
        for (size_t k = 0; k < n; ++k) inMemory[k] = unwritten();
        size_t stored = 0;
        const LineResult again =
            evaltool::parseDataLine(text.data() + before, text.data() + end, n, inMemory.get(), stored);
        if (again != result || stored != written) __builtin_trap();
        if (std::memcmp(inMemory.get(), inputs.get(), n * sizeof(double)) != 0) __builtin_trap();
    }
    __builtin_trap();  // the loop did not end
}
