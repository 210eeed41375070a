/*
 * Evaluates the tanSig, logSig and radBas curves over arrays of doubles. The loops are written
 * once in a macro and stamped into one namespace per code level, and tables of function pointers
 * group each level's three loops for each way of computing exp. chosen() picks one table on first
 * use from lanemath's exp way and kernel level, and the public curves functions only forward to
 * it. The lane way fills every element with lanemath::exp and then overwrites the elements whose
 * exponent argument lanemath::expOutside flags with the scalar transfer curve.
 */
#include "curves.h"

#include <cmath>

#include <lanemath/lanemath.h>
#include <lanemath/levels.h>

#include "network.h"

// Compiled for the x86-64 levels with 512-bit and with 256-bit vectors besides the baseline,
// the one of lanemath::kernelLevel() chosen once, and without contraction of products and
// sums: every lane computes what the scalar curve computes, whatever the vector width.

namespace {

using lanemath::ExpWay;

// The loops, written once per level. Each first computes every element the lane way and
// then hands the few arguments lanemath leaves to the library (0, tiny or huge ones) to
// the scalar curve.
#define KV_CURVE_LOOPS                                                                                      \
    template <ExpWay way>                                                                                   \
    void tanSig(const double* x, double* y, size_t n) {                                                     \
        if constexpr (way == ExpWay::Library) {                                                             \
            for (size_t s = 0; s < n; ++s) y[s] = transfer::tanSig(x[s]);                                   \
        } else {                                                                                            \
            for (size_t s = 0; s < n; ++s)                                                                  \
                y[s] = 2.0 / (1.0 + lanemath::exp<way == ExpWay::Fused>(-2.0 * x[s])) - 1.0;                \
            for (size_t s = 0; s < n; ++s)                                                                  \
                if (lanemath::expOutside(-2.0 * x[s])) y[s] = transfer::tanSig(x[s]);                       \
        }                                                                                                   \
    }                                                                                                       \
    template <ExpWay way>                                                                                   \
    void logSig(const double* x, double* y, size_t n) {                                                     \
        if constexpr (way == ExpWay::Library) {                                                             \
            for (size_t s = 0; s < n; ++s) y[s] = transfer::logSig(x[s]);                                   \
        } else {                                                                                            \
            for (size_t s = 0; s < n; ++s) y[s] = 1.0 / (1.0 + lanemath::exp<way == ExpWay::Fused>(-x[s])); \
            for (size_t s = 0; s < n; ++s)                                                                  \
                if (lanemath::expOutside(-x[s])) y[s] = transfer::logSig(x[s]);                             \
        }                                                                                                   \
    }                                                                                                       \
    template <ExpWay way>                                                                                   \
    void radBas(const double* x, double* y, size_t n) {                                                     \
        if constexpr (way == ExpWay::Library) {                                                             \
            for (size_t s = 0; s < n; ++s) y[s] = transfer::radBas(x[s]);                                   \
        } else {                                                                                            \
            for (size_t s = 0; s < n; ++s) y[s] = lanemath::exp<way == ExpWay::Fused>(-2.0 * x[s] * x[s]);  \
            for (size_t s = 0; s < n; ++s)                                                                  \
                if (lanemath::expOutside(-2.0 * x[s] * x[s])) y[s] = transfer::radBas(x[s]);                \
        }                                                                                                   \
    }

namespace base {
// The baseline copy, compiled for the file's default target, is always present and is the only one
// without KV_VECTOR_LEVELS.
KV_CURVE_LOOPS
}  // namespace base

#ifdef KV_VECTOR_LEVELS
#pragma GCC push_options
#pragma GCC target("arch=x86-64-v3")
namespace v3 {
// Each level gets its own namespace so the instantiations of the same templates for different
// targets stay distinct symbols.
KV_CURVE_LOOPS
}  // namespace v3
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("arch=x86-64-v4")
namespace v4 {
KV_CURVE_LOOPS
}  // namespace v4
#pragma GCC pop_options
#endif

#undef KV_CURVE_LOOPS

using Loop = void (*)(const double*, double*, size_t);
// One pointer per curve, so a single choice of level and exp way covers all three curves at once.
struct Loops {
    Loop tanSig, logSig, radBas;
};

// Constant tables in static storage, one per exp way and level, so the selection can hand out a
// reference that stays valid for the life of the process.
template <ExpWay way>
constexpr Loops baseLoops = {base::tanSig<way>, base::logSig<way>, base::radBas<way>};
#ifdef KV_VECTOR_LEVELS
template <ExpWay way>
constexpr Loops v3Loops = {v3::tanSig<way>, v3::logSig<way>, v3::radBas<way>};
template <ExpWay way>
constexpr Loops v4Loops = {v4::tanSig<way>, v4::logSig<way>, v4::radBas<way>};
#endif

// The highest level lanemath allows on the running processor, trying 512-bit vectors before
// 256-bit ones; without KV_VECTOR_LEVELS the baseline table is the only answer.
template <ExpWay way>
const Loops& widest() {
#ifdef KV_VECTOR_LEVELS
    if (lanemath::kernelLevel() >= 4) return v4Loops<way>;
    if (lanemath::kernelLevel() >= 3) return v3Loops<way>;
#endif
    return baseLoops<way>;
}

const Loops& chosen() {
    // A function-local static is initialised once even under concurrent first calls; every later
    // call returns the cached reference without consulting lanemath again.
    static const Loops& loops = []() -> const Loops& {
        switch (lanemath::libraryExpWay()) {
            case ExpWay::Fused:
                return widest<ExpWay::Fused>();
            case ExpWay::Unfused:
                return widest<ExpWay::Unfused>();
            // The Library way skips the level choice: it always takes the baseline table, whose
            // loops call the scalar transfer curves element by element.
            case ExpWay::Library:
                break;
        }
        return baseLoops<ExpWay::Library>;
    }();
    return loops;
}

}  // namespace

namespace curves {

// With n equal to 0 every loop runs zero times and y is untouched.
void tanSig(const double* x, double* y, size_t n) { chosen().tanSig(x, y, n); }
void logSig(const double* x, double* y, size_t n) { chosen().logSig(x, y, n); }
void radBas(const double* x, double* y, size_t n) { chosen().radBas(x, y, n); }

}  // namespace curves
