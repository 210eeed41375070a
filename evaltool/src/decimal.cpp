#include "decimal.h"

#include <cfloat>
#include <cstdint>
#include <cstring>

namespace evaltool {

#if defined(__x86_64__) && LDBL_MANT_DIG == 64
namespace {

// The value of eight digit characters read at once (little-endian: the first is the lowest
// byte).
inline uint32_t valueOfEightDigits(uint64_t chars) {
    chars = (chars & 0x0F0F0F0F0F0F0F0FULL) * 2561 >> 8;
    chars = (chars & 0x00FF00FF00FF00FFULL) * 6553601 >> 16;
    return static_cast<uint32_t>((chars & 0x0000FFFF0000FFFFULL) * 42949672960001ULL >> 32);
}

constexpr uint64_t kPowersOfTen[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Digits from p on into mantissa (which has room for them: the caller counts); the end of
// the run. Eight characters are looked at together wherever eight remain before end.
inline const char* readDigits(const char* p, const char* end, uint64_t& mantissa) {
    while (end - p >= 8) {
        uint64_t chars;
        std::memcpy(&chars, p, 8);
        // Zero in the bytes that are digits: the run is as long as the trailing zero bytes.
        const uint64_t other =
            ((chars & 0xF0F0F0F0F0F0F0F0ULL) | (((chars + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4)) ^
            0x3333333333333333ULL;
        if (other == 0) {
            mantissa = mantissa * 100000000 + valueOfEightDigits(chars);
            p += 8;
            continue;
        }
        const unsigned digits = static_cast<unsigned>(__builtin_ctzll(other)) / 8;
        if (digits) {
            // The digits moved to the top, zero bytes below them counting as leading zeros.
            mantissa = mantissa * kPowersOfTen[digits] + valueOfEightDigits(chars << (8 * (8 - digits)));
        }
        return p + digits;
    }
    while (p != end && static_cast<unsigned char>(*p - '0') < 10)
        mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
    return p;
}

const char* skipZeros(const char* p, const char* end) {
    while (p != end && *p == '0') ++p;
    return p;
}

}  // namespace

// The value is mantissa * 10^exponent. The mantissa (below 10^19 < 2^64) and 10^|exponent|
// (up to 10^27 = 2^27 5^27, 5^27 < 2^64) are exact in the 64-bit significand of long double,
// so their product or quotient is the exact value rounded once to 64 bits. Rounding that to
// 53 bits gives the nearest double unless the 64-bit result lies exactly halfway between two
// doubles (its 11 extra bits 10000000000): only then could the first rounding have decided
// the second, and such values are left to the general reader.
const char* readPlainDecimal(const char* p, const char* end, double& value) {
    static constexpr long double kPowers[28] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
                                                1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
                                                1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
    // The reasoning above holds for the x87 unit's default mode: 64-bit precision, rounding
    // to nearest. Anything that changed it gets the general reader.
    unsigned short control;
    __asm__("fnstcw %0" : "=m"(control));
    if ((control & 0xF00) != 0x300) return nullptr;
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    const char* const start = p;
    uint64_t mantissa = 0;
    // Leading zeros do not count as digits of the mantissa.
    const char* first = skipZeros(p, end);
    p = readDigits(first, end, mantissa);
    long significant = p - first, exponent = 0;
    bool anyDigit = p != start;
    if (p != end && *p == '.') {
        ++p;
        const char* const fraction = p;
        if (significant == 0) {  // 0.000ddd: the zeros only move the point
            p = skipZeros(p, end);
            exponent -= p - fraction;
        }
        const char* const digits = p;
        p = readDigits(p, end, mantissa);
        significant += p - digits;
        exponent -= p - digits;
        anyDigit = anyDigit || p != fraction;
    }
    if (!anyDigit || significant > 19) return nullptr;
    if (p != end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        const bool down = q != end && *q == '-';
        if (q != end && (*q == '-' || *q == '+')) ++q;
        const char* digits = q;
        long e = 0;
        while (q != end && static_cast<unsigned char>(*q - '0') < 10 && q - digits < 5) e = e * 10 + (*q++ - '0');
        if (q == digits || (q != end && static_cast<unsigned char>(*q - '0') < 10)) return nullptr;
        exponent += down ? -e : e;
        p = q;
    }
    if (mantissa == 0) {
        value = negative ? -0.0 : 0.0;
        return p;
    }
    if (exponent < -27 || exponent > 27) return nullptr;
    const long double exact = static_cast<long double>(mantissa);
    const long double rounded = exponent >= 0 ? exact * kPowers[exponent] : exact / kPowers[-exponent];
    uint64_t significand;
    std::memcpy(&significand, &rounded, sizeof significand);
    if ((significand & 0x7FF) == 0x400) return nullptr;
    const double result = static_cast<double>(rounded);
    value = negative ? -result : result;
    return p;
}
#else
const char* readPlainDecimal(const char*, const char*, double&) { return nullptr; }
#endif

}  // namespace evaltool
