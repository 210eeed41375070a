#pragma once
// Elementary functions written without branches, so that a loop over a block of values
// compiles to vector instructions. Each is within one unit in the last place of the
// correctly rounded value (the reductions and polynomials are the classic ones of the
// freely distributable 1993 math library), and every lane computes exactly what the same
// function computes for one value: a block of points gives the numbers a single point
// gives. The translation units that use them are compiled without contraction of
// multiplications and additions, so that no vector width changes a result either.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace lanemath {

// e^x for every x, NaN included; results below the smallest normal number are rounded
// twice and may be off by one unit of the subnormal.
inline double exp(double x) {
    constexpr double kLog2e = 1.44269504088896338700e+00;
    constexpr double kLn2Hi = 6.93147180369123816490e-01;  // low bits zero: k * kLn2Hi is exact
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    constexpr double kShifter = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
    constexpr double P1 = 1.66666666666666019037e-01, P2 = -2.77777777770155933842e-03, P3 = 6.61375632143793436117e-05,
                     P4 = -1.65339022054652515390e-06, P5 = 4.13813679705723846039e-08;
    // Outside [-746, 710] the result is 0 or infinity; the clamp keeps 2^k representable.
    const double clamped = x < -746.0 ? -746.0 : (x > 710.0 ? 710.0 : x);
    const double shifted = clamped * kLog2e + kShifter;
    const double k = shifted - kShifter;
    const int64_t ki = static_cast<int64_t>(std::bit_cast<uint64_t>(shifted) - std::bit_cast<uint64_t>(kShifter));
    const double hi = clamped - k * kLn2Hi;
    const double lo = k * kLn2Lo;
    const double r = hi - lo;
    const double t = r * r;
    const double c = r - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
    const double y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
    // 2^k in two factors, each a normal number for every k the clamp allows.
    const int64_t k1 = ki >> 1, k2 = ki - k1;
    const double s1 = std::bit_cast<double>(static_cast<uint64_t>(k1 + 1023) << 52);
    const double s2 = std::bit_cast<double>(static_cast<uint64_t>(k2 + 1023) << 52);
    double result = y * s1 * s2;
    result = x < -746.0 ? 0.0 : result;
    result = x > 710.0 ? std::numeric_limits<double>::infinity() : result;
    return x != x ? x : result;
}

// Whether x is a positive normal number, the arguments logOfNormal is made for.
inline bool isPositiveNormal(double x) {
    return x >= std::numeric_limits<double>::min() && x <= std::numeric_limits<double>::max();
}

// The natural logarithm of a positive normal number; other arguments give a number that
// means nothing (callers take std::log for those, outside their vector loops).
inline double logOfNormal(double x) {
    constexpr double kLn2Hi = 6.93147180369123816490e-01, kLn2Lo = 1.90821492927058770002e-10;
    constexpr double Lg1 = 6.666666666666735130e-01, Lg2 = 3.999999999940941908e-01, Lg3 = 2.857142874366239149e-01,
                     Lg4 = 2.222219843214978396e-01, Lg5 = 1.818357216161805012e-01, Lg6 = 1.531383769920937332e-01,
                     Lg7 = 1.479819860511658591e-01;
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    // x = m 2^e with m in [sqrt(2)/2, sqrt(2)): the mantissa's bits decide whether m is
    // taken from [1, 2) or halved into [0.5, 1).
    const uint64_t mantissa = bits & 0x000fffffffffffffULL;
    const uint64_t above = (mantissa + 0x00095f6400000000ULL) & 0x0010000000000000ULL;  // m >= sqrt(2)
    const int64_t e = static_cast<int64_t>(bits >> 52) - 1023 + static_cast<int64_t>(above >> 52);
    const double m = std::bit_cast<double>(mantissa | (0x3ff0000000000000ULL ^ above));
    const double f = m - 1.0;
    const double s = f / (2.0 + f);
    const double z = s * s, w = z * z;
    const double t1 = w * (Lg2 + w * (Lg4 + w * Lg6));
    const double t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
    const double R = t2 + t1;
    const double hfsq = 0.5 * f * f;
    const double dk = static_cast<double>(e);
    return dk * kLn2Hi - ((hfsq - (s * (hfsq + R) + dk * kLn2Lo)) - f);
}

// r^3 within one unit in the last place: r*r is split into its rounded value and the
// exact rounding error, so only the last product rounds.
inline double cube(double r) {
    const double square = r * r;
    const double error = std::fma(r, r, -square);
    return std::fma(square, r, error * r);
}

}  // namespace lanemath
