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

// The steps of exp and log on the bits of one double (see expWith below).
struct ScalarOps {
    static double constant(double a) { return a; }
    template <bool Fused>
    static double productSum(double a, double b, double c) {
        return multiplyAdd<Fused>(a, b, c);
    }
    struct ExpEntries {
        double tail, scale;
    };
    static ExpEntries expTable(double shifted) {
        const uint64_t ki = std::bit_cast<uint64_t>(shifted);
        const uint64_t index = 2 * (ki % 128);
        return {std::bit_cast<double>(kExpTable[index]), std::bit_cast<double>(kExpTable[index + 1] + (ki << 45))};
    }
    static double zeroWhereAtMost(double x, double bound, double y) { return x <= bound ? 0.0 : y; }
    // x = 2^k m with m in [sqrt(2)/2, sqrt(2)); nearRoot when 1.38 < 1 + fraction < 1.42.
    struct LogSplit {
        double m, k;
        bool nearRoot;
    };
    static LogSplit splitForLog(double x) {
        const uint64_t bits = std::bit_cast<uint64_t>(x);
        const uint64_t high = (bits >> 32) & 0xfffff;       // leading 20 bits of the fraction
        const uint64_t half = (high + 0x95f64) & 0x100000;  // set when 1 + fraction >= sqrt(2)
        const int64_t k = static_cast<int64_t>(bits >> 52) - 1023 + static_cast<int64_t>(half >> 20);
        return {std::bit_cast<double>((bits & 0x000fffffffffffffULL) | ((half ^ 0x3ff00000) << 32)),
                static_cast<double>(k), high > 0x6147a && high < 0x6b851};
    }
    static double choose(bool ifSet, double a, double b) { return ifSet ? a : b; }
};

// The reductions of exp and log below are written once, for doubles and for the vector
// lanes of the kernels alike. V is the number type, whose own operators + - * / compute each
// lane; Ops gives the rest, the steps on the bits of the numbers:
//   V constant(double);                    the value in every lane
//   V productSum<Fused>(V a, V b, V c);    a b + c, fused into one rounding or not
//   expTable(V shifted), with members tail and scale: the table's 2^(k/128) = scale
//                                          (1 + tail), k the integer in the low bits of shifted
//   V zeroWhereAtMost(V x, double bound, V y);    y, with +0 in the lanes where x <= bound
//   splitForLog(V x), with members m and k (V) and nearRoot, of x = 2^k m (see log)
//   V choose(nearRoot, V ifSet, V otherwise)
// Always inlined: a kernel's lane operations are compiled for its vector level, and can be
// inlined in turn only once the steps are inside that kernel.
template <bool Fused, class Ops, class V>
[[gnu::always_inline]] inline V expWith(const V& x) {
    constexpr double kInvLn2N = 0x1.71547652b82fep0 * 128, kNegLn2HiN = -0x1.62e42fefa0000p-8,
                     kNegLn2LoN = -0x1.cf79abc9e3b3ap-47, kShift = 0x1.8p52;
    constexpr double C2 = 0x1.ffffffffffdbdp-2, C3 = 0x1.555555555543cp-3, C4 = 0x1.55555cf172b91p-5,
                     C5 = 0x1.1111167a4d017p-7;
    // x = k ln2/128 + r; e^x = 2^(k/128) e^r, 2^(k/128) = scale (1 + tail) from the table.
    const V shifted = Ops::constant(kInvLn2N) * x + Ops::constant(kShift);
    const auto [tail, scale] = Ops::expTable(shifted);
    const V k = shifted - Ops::constant(kShift);
    const V r = Ops::template productSum<Fused>(k, Ops::constant(kNegLn2LoN),
                                                Ops::template productSum<Fused>(k, Ops::constant(kNegLn2HiN), x));
    const V r2 = r * r;
    const V tmp = Ops::template productSum<Fused>(
        r2 * r2, Ops::template productSum<Fused>(r, Ops::constant(C5), Ops::constant(C4)),
        Ops::template productSum<Fused>(r2, Ops::template productSum<Fused>(r, Ops::constant(C3), Ops::constant(C2)),
                                        tail + r));
    const V usual = Ops::template productSum<Fused>(scale, tmp, scale);
    return Ops::zeroWhereAtMost(x, -746.0, usual);
}

// e^x with the library's bits for every x that expOutside does not name.
template <bool Fused>
inline double exp(double x) {
    return expWith<Fused, ScalarOps>(x);
}

// Which way the C library in use computes e^x: as exp<true>, as exp<false>, or neither (then
// only the library itself gives its bits). Decided by the library's own results on
// arguments where the two ways differ in their last bit, and a spread of others.
enum class ExpWay { Fused, Unfused, Library };

inline ExpWay libraryExpWay() {
    bool fusedAgrees = true, unfusedAgrees = true;
    uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (int i = 0; i < 4096; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double x = -511.0 + 520.0 * static_cast<double>(state >> 11) / 9007199254740992.0;
        if (expOutside(x)) continue;
        const double library = std::exp(x);
        fusedAgrees = fusedAgrees && exp<true>(x) == library;
        unfusedAgrees = unfusedAgrees && exp<false>(x) == library;
    }
    if (fusedAgrees && !unfusedAgrees) return ExpWay::Fused;
    if (unfusedAgrees && !fusedAgrees) return ExpWay::Unfused;
    return ExpWay::Library;
}

// The natural logarithm within one unit in the last place, for positive normal x (logOutside
// names the rest). x = 2^k (1 + f) with 1 + f in [sqrt(2)/2, sqrt(2)); with s = f / (2 + f),
// log(1 + f) = 2s + s R(s^2), R a minimax polynomial of degree 14 in s, and k log 2 is added
// in two parts so that only the last addition rounds much. Only additions, products and one
// division: every processor and every vector width gives the same bits.
inline constexpr double kLogLn2Hi = 0x1.62e42feep-1, kLogLn2Lo = 0x1.a39ef35793c76p-33, kLogLg1 = 0x1.5555555555593p-1,
                        kLogLg2 = 0x1.999999997fa04p-2, kLogLg3 = 0x1.2492494229359p-2, kLogLg4 = 0x1.c71c51d8e78afp-3,
                        kLogLg5 = 0x1.7466496cb03dep-3, kLogLg6 = 0x1.39a09d078c69fp-3, kLogLg7 = 0x1.2f112df3e5244p-3;

inline bool logOutside(double x) {
    const uint64_t top = std::bit_cast<uint64_t>(x) >> 52;  // sign and biased exponent
    return top - 1 >= 0x7fe;
}

template <class Ops, class V>
[[gnu::always_inline]] inline V logWith(const V& x) {
    const auto split = Ops::splitForLog(x);
    const V f = split.m - Ops::constant(1.0);
    const V s = f / (Ops::constant(2.0) + f);
    const V z = s * s, w = z * z;
    const V t1 = w * (Ops::constant(kLogLg2) + w * (Ops::constant(kLogLg4) + w * Ops::constant(kLogLg6)));
    const V t2 = z * (Ops::constant(kLogLg1) +
                      w * (Ops::constant(kLogLg3) + w * (Ops::constant(kLogLg5) + w * Ops::constant(kLogLg7))));
    const V R = t2 + t1;
    const V halfSquare = Ops::constant(0.5) * f * f;
    const V high = split.k * Ops::constant(kLogLn2Hi), low = split.k * Ops::constant(kLogLn2Lo);
    // Near sqrt(2) (1.38 < 1 + fraction < 1.42 before the halving) the form with f^2 / 2 is the
    // more accurate one.
    const V nearRoot = high - ((halfSquare - (s * (halfSquare + R) + low)) - f);
    const V usual = high - ((s * (f - R) - low) - f);
    return Ops::choose(split.nearRoot, nearRoot, usual);
}

inline double log(double x) { return logWith<ScalarOps>(x); }

// r^3 within one unit in the last place (and correctly rounded nearly always): r*r is split
// into its rounded value and the exact rounding error, so only the last product rounds.
inline double cube(double r) {
    const double square = r * r;
    const double error = std::fma(r, r, -square);
    return std::fma(square, r, error * r);
}

}  // namespace lanemath
