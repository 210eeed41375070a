#pragma once
// Dense kernels behind the product, the LU factorisation and the triangular solves.
// Everything is row-major with an explicit leading dimension. The product is blocked for
// the caches (packed panels of A and B) and its innermost tile is computed in registers;
// on x86-64 the widest vector unit the processor offers is chosen once at run time, so the
// library needs no special compiler flags.

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define MTR_X86_KERNELS 1
#endif

namespace mtr::detail {

// C (MR x NR, leading dimension ldc) += packed A panel (kc x MR) times packed B panel (kc x NR).
using TileKernel = void (*)(std::size_t kc, const double* a, const double* b, double* c, std::size_t ldc);

struct GemmKernel {
    std::size_t mr;
    std::size_t nr;
    TileKernel tile;
};

inline void tilePortable(std::size_t kc, const double* a, const double* b, double* c, std::size_t ldc) {
    constexpr std::size_t MR = 4, NR = 8;
    double acc[MR][NR] = {};
    for (std::size_t p = 0; p < kc; ++p, a += MR, b += NR)
        for (std::size_t i = 0; i < MR; ++i)
            for (std::size_t j = 0; j < NR; ++j) acc[i][j] += a[i] * b[j];
    for (std::size_t i = 0; i < MR; ++i)
        for (std::size_t j = 0; j < NR; ++j) c[i * ldc + j] += acc[i][j];
}

#ifdef MTR_X86_KERNELS
__attribute__((target("avx2,fma"))) inline void tileAvx2(std::size_t kc, const double* a, const double* b, double* c,
                                                         std::size_t ldc) {
    // 6 x 8 tile: twelve accumulators, two B vectors and one broadcast fit the 16 registers.
    __m256d c00 = _mm256_setzero_pd(), c01 = _mm256_setzero_pd();
    __m256d c10 = _mm256_setzero_pd(), c11 = _mm256_setzero_pd();
    __m256d c20 = _mm256_setzero_pd(), c21 = _mm256_setzero_pd();
    __m256d c30 = _mm256_setzero_pd(), c31 = _mm256_setzero_pd();
    __m256d c40 = _mm256_setzero_pd(), c41 = _mm256_setzero_pd();
    __m256d c50 = _mm256_setzero_pd(), c51 = _mm256_setzero_pd();
    for (std::size_t p = 0; p < kc; ++p, a += 6, b += 8) {
        const __m256d b0 = _mm256_loadu_pd(b), b1 = _mm256_loadu_pd(b + 4);
        __m256d ai = _mm256_broadcast_sd(a + 0);
        c00 = _mm256_fmadd_pd(ai, b0, c00), c01 = _mm256_fmadd_pd(ai, b1, c01);
        ai = _mm256_broadcast_sd(a + 1);
        c10 = _mm256_fmadd_pd(ai, b0, c10), c11 = _mm256_fmadd_pd(ai, b1, c11);
        ai = _mm256_broadcast_sd(a + 2);
        c20 = _mm256_fmadd_pd(ai, b0, c20), c21 = _mm256_fmadd_pd(ai, b1, c21);
        ai = _mm256_broadcast_sd(a + 3);
        c30 = _mm256_fmadd_pd(ai, b0, c30), c31 = _mm256_fmadd_pd(ai, b1, c31);
        ai = _mm256_broadcast_sd(a + 4);
        c40 = _mm256_fmadd_pd(ai, b0, c40), c41 = _mm256_fmadd_pd(ai, b1, c41);
        ai = _mm256_broadcast_sd(a + 5);
        c50 = _mm256_fmadd_pd(ai, b0, c50), c51 = _mm256_fmadd_pd(ai, b1, c51);
    }
    const __m256d rows[6][2] = {{c00, c01}, {c10, c11}, {c20, c21}, {c30, c31}, {c40, c41}, {c50, c51}};
    for (std::size_t i = 0; i < 6; ++i) {
        double* ci = c + i * ldc;
        _mm256_storeu_pd(ci, _mm256_add_pd(_mm256_loadu_pd(ci), rows[i][0]));
        _mm256_storeu_pd(ci + 4, _mm256_add_pd(_mm256_loadu_pd(ci + 4), rows[i][1]));
    }
}

__attribute__((target("avx512f"))) inline void tileAvx512(std::size_t kc, const double* a, const double* b, double* c,
                                                          std::size_t ldc) {
    // 8 x 24 tile: 24 accumulators and three B vectors out of 32 registers.
    __m512d acc[8][3];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) acc[i][0] = acc[i][1] = acc[i][2] = _mm512_setzero_pd();
    for (std::size_t p = 0; p < kc; ++p, a += 8, b += 24) {
        const __m512d b0 = _mm512_loadu_pd(b), b1 = _mm512_loadu_pd(b + 8), b2 = _mm512_loadu_pd(b + 16);
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            const __m512d ai = _mm512_set1_pd(a[i]);
            acc[i][0] = _mm512_fmadd_pd(ai, b0, acc[i][0]);
            acc[i][1] = _mm512_fmadd_pd(ai, b1, acc[i][1]);
            acc[i][2] = _mm512_fmadd_pd(ai, b2, acc[i][2]);
        }
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        double* ci = c + i * ldc;
        _mm512_storeu_pd(ci, _mm512_add_pd(_mm512_loadu_pd(ci), acc[i][0]));
        _mm512_storeu_pd(ci + 8, _mm512_add_pd(_mm512_loadu_pd(ci + 8), acc[i][1]));
        _mm512_storeu_pd(ci + 16, _mm512_add_pd(_mm512_loadu_pd(ci + 16), acc[i][2]));
    }
}
#endif

inline GemmKernel selectGemmKernel() noexcept {
#ifdef MTR_X86_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return {8, 24, &tileAvx512};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return {6, 8, &tileAvx2};
#endif
    return {4, 8, &tilePortable};
}

inline const GemmKernel& gemmKernel() noexcept {
    static const GemmKernel kernel = selectGemmKernel();
    return kernel;
}

// C += alpha * A * B without packing: the row of C and the row of B are both read with unit
// stride. Used for small or thin problems, and when the packing buffers cannot be had.
#define KV_GEMM_SIMPLE_BODY                                           \
    for (std::size_t i = 0; i < m; ++i) {                             \
        double* ci = C + i * ldc;                                     \
        const double* ai = A + i * lda;                               \
        for (std::size_t p = 0; p < k; ++p) {                         \
            const double aip = alpha * ai[p];                         \
            const double* bp = B + p * ldb;                           \
            for (std::size_t j = 0; j < n; ++j) ci[j] += aip * bp[j]; \
        }                                                             \
    }

#ifdef MTR_X86_KERNELS
// The same loops on four lanes. Without fused multiply-adds in the instruction set every
// element is rounded exactly as on two lanes, so the results do not depend on the processor.
__attribute__((target("avx2"))) inline void gemmSimpleAvx2(std::size_t m, std::size_t n, std::size_t k, double alpha,
                                                           const double* A, std::size_t lda, const double* B,
                                                           std::size_t ldb, double* C, std::size_t ldc) noexcept {
    KV_GEMM_SIMPLE_BODY
}

inline bool simpleOnFourLanes() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

inline void gemmSimple(std::size_t m, std::size_t n, std::size_t k, double alpha, const double* A, std::size_t lda,
                       const double* B, std::size_t ldb, double* C, std::size_t ldc) noexcept {
#ifdef MTR_X86_KERNELS
    static const bool fourLanes = simpleOnFourLanes();
    if (fourLanes) {
        gemmSimpleAvx2(m, n, k, alpha, A, lda, B, ldb, C, ldc);
        return;
    }
#endif
    KV_GEMM_SIMPLE_BODY
}
#undef KV_GEMM_SIMPLE_BODY

struct AlignedBuffer {
    double* p = nullptr;
    explicit AlignedBuffer(std::size_t n) {
        const std::size_t bytes = ((n * sizeof(double) + 63) / 64) * 64;
        p = static_cast<double*>(std::aligned_alloc(64, bytes));
    }
    ~AlignedBuffer() { std::free(p); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
};

// A block of B (kc x nc) in panels of NR columns, zero padded, row p of a panel contiguous.
inline void packB(const double* B, std::size_t ldb, std::size_t kc, std::size_t nc, std::size_t NR, double* packed) {
    for (std::size_t jr = 0; jr < nc; jr += NR) {
        const std::size_t nr = std::min(NR, nc - jr);
        double* dst = packed + jr * kc;
        const double* src = B + jr;
        for (std::size_t p = 0; p < kc; ++p, dst += NR, src += ldb) {
            std::memcpy(dst, src, nr * sizeof(double));
            for (std::size_t j = nr; j < NR; ++j) dst[j] = 0.0;
        }
    }
}

// A block of A (mc x kc) in panels of MR rows, zero padded, scaled by alpha.
inline void packA(const double* A, std::size_t lda, std::size_t mc, std::size_t kc, std::size_t MR, double alpha,
                  double* packed) {
    for (std::size_t ir = 0; ir < mc; ir += MR) {
        const std::size_t mr = std::min(MR, mc - ir);
        double* dst = packed + ir * kc;
        for (std::size_t i = 0; i < mr; ++i) {
            const double* src = A + (ir + i) * lda;
            for (std::size_t p = 0; p < kc; ++p) dst[p * MR + i] = alpha * src[p];
        }
        for (std::size_t i = mr; i < MR; ++i)
            for (std::size_t p = 0; p < kc; ++p) dst[p * MR + i] = 0.0;
    }
}

// C (mc x nc) += the packed blocks' product, tile by tile; tiles cut by the block's edge go
// through a scratch tile.
inline void multiplyPacked(const GemmKernel& kern, std::size_t mc, std::size_t nc, std::size_t kc,
                           const double* aPacked, const double* bPacked, double* C, std::size_t ldc) {
    const std::size_t MR = kern.mr, NR = kern.nr;
    double tile[8 * 24];
    for (std::size_t jr = 0; jr < nc; jr += NR) {
        const std::size_t nr = std::min(NR, nc - jr);
        const double* bp = bPacked + jr * kc;
        for (std::size_t ir = 0; ir < mc; ir += MR) {
            const std::size_t mr = std::min(MR, mc - ir);
            const double* ap = aPacked + ir * kc;
            double* cij = C + ir * ldc + jr;
            if (mr == MR && nr == NR) {
                kern.tile(kc, ap, bp, cij, ldc);
            } else {
                std::fill(tile, tile + MR * NR, 0.0);
                kern.tile(kc, ap, bp, tile, NR);
                for (std::size_t i = 0; i < mr; ++i)
                    for (std::size_t j = 0; j < nr; ++j) cij[i * ldc + j] += tile[i * NR + j];
            }
        }
    }
}

// C += alpha * A * B (A m x k, B k x n, C m x n). Returns false only when the packing
// buffers could not be allocated; the result is then computed without them and is still
// complete.
inline bool gemm(std::size_t m, std::size_t n, std::size_t k, double alpha, const double* A, std::size_t lda,
                 const double* B, std::size_t ldb, double* C, std::size_t ldc) {
    if (m == 0 || n == 0 || k == 0) return true;
    const GemmKernel& kern = gemmKernel();
    const std::size_t MR = kern.mr, NR = kern.nr;
    if (m < MR || n < NR || static_cast<double>(m) * static_cast<double>(n) * static_cast<double>(k) < 32768.0) {
        gemmSimple(m, n, k, alpha, A, lda, B, ldb, C, ldc);
        return true;
    }
    // Depth of one pass (a B panel of KC x NR stays in L1), rows of a packed A block (kept
    // in L2) and columns of a packed B block.
    const std::size_t KC = 256;
    const std::size_t MC = MR * (MR == 8 ? 12 : 16);
    const std::size_t NC = NR * 128;
    const std::size_t kcMax = std::min(k, KC);
    const std::size_t ncMax = std::min((n + NR - 1) / NR * NR, NC);
    const std::size_t mcMax = std::min((m + MR - 1) / MR * MR, MC);
    AlignedBuffer bBuf(kcMax * ncMax), aBuf(kcMax * mcMax);
    if (bBuf.p == nullptr || aBuf.p == nullptr) {
        gemmSimple(m, n, k, alpha, A, lda, B, ldb, C, ldc);
        return false;
    }
    for (std::size_t jc = 0; jc < n; jc += NC) {
        const std::size_t nc = std::min(NC, n - jc);
        for (std::size_t pc = 0; pc < k; pc += KC) {
            const std::size_t kc = std::min(KC, k - pc);
            packB(B + pc * ldb + jc, ldb, kc, nc, NR, bBuf.p);
            for (std::size_t ic = 0; ic < m; ic += MC) {
                const std::size_t mc = std::min(MC, m - ic);
                packA(A + ic * lda + pc, lda, mc, kc, MR, alpha, aBuf.p);
                multiplyPacked(kern, mc, nc, kc, aBuf.p, bBuf.p, C + ic * ldc + jc, ldc);
            }
        }
    }
    return true;
}

// B := L^-1 B with L unit lower triangular (n x n), B n x m.
inline void trsmLowerUnit(std::size_t n, std::size_t m, const double* L, std::size_t ldl, double* B, std::size_t ldb) {
    if (n <= 32) {
        for (std::size_t i = 1; i < n; ++i) {
            double* bi = B + i * ldb;
            for (std::size_t j = 0; j < i; ++j) {
                const double lij = L[i * ldl + j];
                const double* bj = B + j * ldb;
                for (std::size_t c = 0; c < m; ++c) bi[c] -= lij * bj[c];
            }
        }
        return;
    }
    const std::size_t n1 = n / 2;
    trsmLowerUnit(n1, m, L, ldl, B, ldb);
    gemm(n - n1, m, n1, -1.0, L + n1 * ldl, ldl, B, ldb, B + n1 * ldb, ldb);
    trsmLowerUnit(n - n1, m, L + n1 * ldl + n1, ldl, B + n1 * ldb, ldb);
}

// B := U^-1 B with U upper triangular (n x n, diagonal used), B n x m.
inline void trsmUpper(std::size_t n, std::size_t m, const double* U, std::size_t ldu, double* B, std::size_t ldb) {
    if (n <= 32) {
        for (std::size_t i = n; i-- > 0;) {
            double* bi = B + i * ldb;
            for (std::size_t j = i + 1; j < n; ++j) {
                const double uij = U[i * ldu + j];
                const double* bj = B + j * ldb;
                for (std::size_t c = 0; c < m; ++c) bi[c] -= uij * bj[c];
            }
            const double d = U[i * ldu + i];
            for (std::size_t c = 0; c < m; ++c) bi[c] /= d;
        }
        return;
    }
    const std::size_t n1 = n / 2;
    trsmUpper(n - n1, m, U + n1 * ldu + n1, ldu, B + n1 * ldb, ldb);
    gemm(n1, m, n - n1, -1.0, U + n1, ldu, B + n1 * ldb, ldb, B, ldb);
    trsmUpper(n1, m, U, ldu, B, ldb);
}

}  // namespace mtr::detail
