#pragma once
// Elementary functions written without branches, so that a loop over a block of values
// compiles to vector instructions.
//
// exp gives the very bits the C library's exp gives (the GNU library of Debian and its
// relatives): the same reduction by a 128-entry table of powers of two, the same polynomial,
// and the same roundings, with products fused into additions exactly where the library's
// build fuses them (Fused: the library's version for processors with fused multiply-add).
// Models therefore evaluate in vector lanes to the numbers they always gave. Whether the
// library in use computes that way is checked when the kernels are chosen (blockkernels.cpp).

#include <bit>
#include <cmath>
#include <cstdint>

namespace lanemath {

inline constexpr uint64_t kExpTable[256] = {
#include "exptable.inc"
};

template <bool Fused>
inline double multiplyAdd(double a, double b, double c) {
    if constexpr (Fused)
        return std::fma(a, b, c);
    else
        return a * b + c;
}

// Whether exp leaves x to the library: everything but 2^-54 <= |x| < 512 (where the library
// takes its usual path) and x <= -746 (whose exponential rounds to zero). Those are rare in
// the kernels: a point that coincides with a sample (x = 0), and correlations far below
// 2^-738.
inline bool expOutside(double x) {
    const uint64_t top = (std::bit_cast<uint64_t>(x) >> 52) & 0x7ff;  // biased exponent of |x|
    return !(top - 0x3c9 < 0x408 - 0x3c9 || x <= -746.0);
}

// e^x with the library's bits for every x that expOutside does not name.
template <bool Fused>
inline double exp(double x) {
    constexpr double kInvLn2N = 0x1.71547652b82fep0 * 128, kNegLn2HiN = -0x1.62e42fefa0000p-8,
                     kNegLn2LoN = -0x1.cf79abc9e3b3ap-47, kShift = 0x1.8p52;
    constexpr double C2 = 0x1.ffffffffffdbdp-2, C3 = 0x1.555555555543cp-3, C4 = 0x1.55555cf172b91p-5,
                     C5 = 0x1.1111167a4d017p-7;
    // x = k ln2/128 + r; e^x = 2^(k/128) e^r, 2^(k/128) = scale (1 + tail) from the table.
    const double shifted = kInvLn2N * x + kShift;
    const uint64_t ki = std::bit_cast<uint64_t>(shifted);
    const double k = shifted - kShift;
    const double r = multiplyAdd<Fused>(k, kNegLn2LoN, multiplyAdd<Fused>(k, kNegLn2HiN, x));
    const uint64_t index = 2 * (ki % 128);
    const double tail = std::bit_cast<double>(kExpTable[index]);
    const double scale = std::bit_cast<double>(kExpTable[index + 1] + (ki << 45));
    const double r2 = r * r;
    const double tmp = multiplyAdd<Fused>(r2 * r2, multiplyAdd<Fused>(r, C5, C4),
                                          multiplyAdd<Fused>(r2, multiplyAdd<Fused>(r, C3, C2), tail + r));
    const double usual = multiplyAdd<Fused>(scale, tmp, scale);
    return x <= -746.0 ? 0.0 : usual;
}

// r^3 within one unit in the last place (and correctly rounded nearly always): r*r is split
// into its rounded value and the exact rounding error, so only the last product rounds.
inline double cube(double r) {
    const double square = r * r;
    const double error = std::fma(r, r, -square);
    return std::fma(square, r, error * r);
}

}  // namespace lanemath
