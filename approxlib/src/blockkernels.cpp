#include "blockkernels.h"

#include <cmath>

#include "lanemath.h"

// Each kernel is compiled for the widest vector unit of the x86-64 levels and chosen once
// when the library loads; this file is compiled without contraction of a product and a sum
// into one rounding, so every version computes the same numbers.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KV_VECTOR_VERSIONS __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define KV_VECTOR_VERSIONS
#endif

namespace blockkernel {

KV_VECTOR_VERSIONS
void addCorrelations(Correlation kind, const double* centres, size_t N, size_t n, const double* theta,
                     const double* gamma, const double* q, double* acc) {
    for (size_t i = 0; i < N; ++i) {
        const double* c = centres + i * n;
        double s[kLanes] = {};
        if (kind == Correlation::Gaussian) {
            for (size_t j = 0; j < n; ++j) {
                const double cj = c[j], tj = theta[j];
                const double* qj = q + j * kLanes;
                for (size_t l = 0; l < kLanes; ++l) {
                    const double d = cj - qj[l];
                    s[l] += tj * d * d;
                }
            }
        } else {
            for (size_t j = 0; j < n; ++j) {
                const double cj = c[j], tj = theta[j];
                const double* qj = q + j * kLanes;
                for (size_t l = 0; l < kLanes; ++l) s[l] += tj * std::fabs(cj - qj[l]);
            }
        }
        const double g = gamma[i];
        for (size_t l = 0; l < kLanes; ++l) acc[l] += lanemath::exp(-s[l]) * g;
    }
}

KV_VECTOR_VERSIONS
void addRadialTerms(unsigned basis, double c, const double* centres, size_t N, size_t n, const double* lambda,
                    const double* q, double* acc) {
    for (size_t i = 0; i < N; ++i) {
        const double* p = centres + i * n;
        double r2[kLanes] = {};
        for (size_t j = 0; j < n; ++j) {
            const double pj = p[j];
            const double* qj = q + j * kLanes;
            for (size_t l = 0; l < kLanes; ++l) {
                const double d = qj[l] - pj;
                r2[l] += d * d;
            }
        }
        double phi[kLanes];
        switch (basis) {
            case kCubic:
                for (size_t l = 0; l < kLanes; ++l) phi[l] = lanemath::cube(std::sqrt(r2[l]) + c);
                break;
            case kThinPlate:
                // r2 + c is at least 1 here, or infinite, or NaN (whose logarithms are themselves).
                for (size_t l = 0; l < kLanes; ++l) {
                    const double a = r2[l] + c;
                    phi[l] = r2[l] * (lanemath::isPositiveNormal(a) ? lanemath::logOfNormal(a) : a);
                }
                break;
            case kGauss:
                for (size_t l = 0; l < kLanes; ++l) phi[l] = lanemath::exp(-c * r2[l]);
                break;
            default:
                for (size_t l = 0; l < kLanes; ++l) phi[l] = c * std::sqrt(r2[l]);
                break;
        }
        const double w = lambda[i];
        for (size_t l = 0; l < kLanes; ++l) acc[l] += w * phi[l];
    }
}

KV_VECTOR_VERSIONS
void distances(const double* columns, size_t N, size_t m, const double* q, double* d) {
    for (size_t i = 0; i < N; ++i) d[i] = 0.0;
    for (size_t j = 0; j < m; ++j) {
        const double qj = q[j];
        const double* cj = columns + j * N;
        for (size_t i = 0; i < N; ++i) {
            const double delta = qj - cj[i];
            d[i] += delta * delta;
        }
    }
    for (size_t i = 0; i < N; ++i) d[i] = std::sqrt(d[i]);
}

}  // namespace blockkernel
