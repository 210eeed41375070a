#include "blockkernels.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <lanemath/lanemath.h>

// The kernels are compiled for the x86-64 levels with 512-bit and with 256-bit vectors
// besides the baseline, and the one of lanemath::kernelLevel() is chosen once. This file is
// compiled without contraction of products and sums: a lane computes what one point alone
// computes, whatever the vector width.
#include <lanemath/levels.h>
#ifdef KV_VECTOR_LEVELS
#include <immintrin.h>
#endif

namespace blockkernel {

namespace {

// How e^x is computed in the lanes: the library's fused or unfused way in vector code, or
// by calling the library for every lane when it computes neither way.
using Exp = lanemath::ExpWay;

namespace base {
#define KV_LEVEL 0
#include "blockkernels_level.inc"
#undef KV_LEVEL
}  // namespace base

#ifdef KV_VECTOR_LEVELS
#pragma GCC push_options
#pragma GCC target("arch=x86-64-v3")
namespace v3 {
#define KV_LEVEL 3
#include "blockkernels_level.inc"
#undef KV_LEVEL
}  // namespace v3
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("arch=x86-64-v4")
// The 512-bit intrinsics start from undefined vectors on purpose, which g++ 12 takes for
// variables used before they are set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
namespace v4 {
#define KV_LEVEL 4
#include "blockkernels_level.inc"
#undef KV_LEVEL
}  // namespace v4
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

// One set of kernels for one instruction-set level and way of computing e^x.
struct Kernels {
    void (*correlations)(correlation::Family, const double*, size_t, size_t, const double*, const double*,
                         const double*, double*);
    void (*pickFreeze)(correlation::Family, const double*, size_t, size_t, const double*, const double*, const double*,
                       const size_t*, size_t, double*, double*);
    void (*radialTerms)(unsigned, double, const double*, size_t, size_t, const double*, const double*, double*);
    void (*distances)(const double*, size_t, size_t, const double*, double*);
    size_t (*firstBelow)(const double*, size_t, size_t, double);
    size_t (*nearest)(const double*, const double*, size_t, size_t, double*, double*);
    void (*negativeExps)(const double*, size_t, double*);
    void (*correlationsWith)(correlation::Family, const double*, size_t, size_t, const double*, const double*, double*);
};

template <Exp mode>
constexpr Kernels baseKernels = {base::correlations<mode>, base::pickFreezeCorrelations,
                                 base::radialTerms<mode>,  base::distances,
                                 base::firstBelow,         base::nearest,
                                 base::negativeExps<mode>, base::correlationsWith<mode>};
#ifdef KV_VECTOR_LEVELS
template <Exp mode>
constexpr Kernels v3Kernels = {v3::correlations<mode>, v3::pickFreezeCorrelations,
                               v3::radialTerms<mode>,  v3::distances,
                               v3::firstBelow,         v3::nearest,
                               v3::negativeExps<mode>, v3::correlationsWith<mode>};
template <Exp mode>
constexpr Kernels v4Kernels = {v4::correlations<mode>, v4::pickFreezeCorrelations,
                               v4::radialTerms<mode>,  v4::distances,
                               v4::firstBelow,         v4::nearest,
                               v4::negativeExps<mode>, v4::correlationsWith<mode>};
#endif

const Kernels& chosen() {
    static const Kernels& kernels = []() -> const Kernels& {
        const Exp mode = lanemath::libraryExpWay();
#ifdef KV_VECTOR_LEVELS
        const int level = lanemath::kernelLevel();
        if (level >= 4)
            return mode == Exp::Fused     ? v4Kernels<Exp::Fused>
                   : mode == Exp::Unfused ? v4Kernels<Exp::Unfused>
                                          : v4Kernels<Exp::Library>;
        if (level >= 3)
            return mode == Exp::Fused     ? v3Kernels<Exp::Fused>
                   : mode == Exp::Unfused ? v3Kernels<Exp::Unfused>
                                          : v3Kernels<Exp::Library>;
#endif
        return mode == Exp::Fused     ? baseKernels<Exp::Fused>
               : mode == Exp::Unfused ? baseKernels<Exp::Unfused>
                                      : baseKernels<Exp::Library>;
    }();
    return kernels;
}

}  // namespace

void addCorrelations(correlation::Family kind, const double* centres, size_t N, size_t n, const double* theta,
                     const double* gamma, const double* q, double* acc) {
    chosen().correlations(kind, centres, N, n, theta, gamma, q, acc);
}

void addPickFreezeCorrelations(correlation::Family kind, const double* centres, size_t N, size_t n, const double* gamma,
                               const double* qa, const double* qb, const size_t* columns, size_t nColumns,
                               double* scratch, double* acc) {
    chosen().pickFreeze(kind, centres, N, n, gamma, qa, qb, columns, nColumns, scratch, acc);
}

void addRadialTerms(unsigned basis, double c, const double* centres, size_t N, size_t n, const double* lambda,
                    const double* q, double* acc) {
    chosen().radialTerms(basis, c, centres, N, n, lambda, q, acc);
}

void distances(const double* columns, size_t N, size_t m, const double* q, double* d) {
    chosen().distances(columns, N, m, q, d);
}

size_t firstBelow(const double* values, size_t first, size_t count, double bound) {
    return chosen().firstBelow(values, first, count, bound);
}

size_t nearest(const double* distances, const double* outputs, size_t N, size_t kept, double* nearDistance,
               double* nearOutput) {
    return chosen().nearest(distances, outputs, N, kept, nearDistance, nearOutput);
}

void negativeExps(const double* s, size_t count, double* out) { chosen().negativeExps(s, count, out); }

void correlationsWith(correlation::Family kind, const double* columns, size_t N, size_t n, const double* theta,
                      const double* q, double* r) {
    chosen().correlationsWith(kind, columns, N, n, theta, q, r);
}

}  // namespace blockkernel
