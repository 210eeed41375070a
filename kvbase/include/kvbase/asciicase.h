#pragma once

#include <cstddef>
#include <string_view>

// Names throughout the toolkit compare without regard to the case of ASCII letters,
// byte by byte otherwise (bytes above 127 compare as unsigned values).
namespace kv {

constexpr unsigned char asciiFold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

constexpr int asciiCaseCompare(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = asciiFold(static_cast<unsigned char>(a[i]));
        const unsigned char y = asciiFold(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

constexpr bool asciiCaseEqual(std::string_view a, std::string_view b) { return asciiCaseCompare(a, b) == 0; }

struct AsciiCaseLess {
    using is_transparent = void;
    constexpr bool operator()(std::string_view a, std::string_view b) const { return asciiCaseCompare(a, b) < 0; }
};

}  // namespace kv
