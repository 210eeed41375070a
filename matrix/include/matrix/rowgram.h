#pragma once
// The Gram matrix of the rows of a matrix, A A^T, on and below its diagonal. Meant for a
// few long rows (a Jacobian held transposed: a row per parameter, a column per residual),
// where the packed product would spend more time copying its operands than multiplying:
// here every entry is a product of two rows read where they lie, a block of rows at a
// time so that each value loaded serves several entries.

#include <algorithm>
#include <cstddef>

#include "matrix/kernels.h"

namespace mtr::detail {

// sums[i * nb + j] = a[i] . b[j] over k elements, for ni rows a and nb rows b (k may be 0).
using RowProductTile = void (*)(std::size_t k, const double* const* a, const double* const* b, double* sums);

// a . b over k elements on four running sums: a single sum waits for every addition.
inline double rowProduct(const double* a, const double* b, std::size_t k) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::size_t p = 0;
    for (; p + 4 <= k; p += 4) {
        s0 += a[p] * b[p];
        s1 += a[p + 1] * b[p + 1];
        s2 += a[p + 2] * b[p + 2];
        s3 += a[p + 3] * b[p + 3];
    }
    for (; p < k; ++p) s0 += a[p] * b[p];
    return (s0 + s1) + (s2 + s3);
}

#ifdef MTR_X86_KERNELS
// out[l] = the sum of the lanes of v[l], l < 8: pairs of lanes, then pairs of 128-bit
// blocks, twice. (The zero-masked forms with a full mask: the plain ones start from an
// undefined vector that GCC 12 warns of.)
__attribute__((target("avx512f"))) inline void sumsOfEight(const __m512d* v, double* out) {
    constexpr __mmask8 all = 0xFF;
    __m512d t[4], u[2];
    for (int q = 0; q < 4; ++q)
        t[q] = _mm512_add_pd(_mm512_maskz_unpacklo_pd(all, v[2 * q], v[2 * q + 1]),
                             _mm512_maskz_unpackhi_pd(all, v[2 * q], v[2 * q + 1]));
    for (int q = 0; q < 2; ++q)
        u[q] = _mm512_add_pd(_mm512_maskz_shuffle_f64x2(all, t[2 * q], t[2 * q + 1], 0x88),
                             _mm512_maskz_shuffle_f64x2(all, t[2 * q], t[2 * q + 1], 0xDD));
    _mm512_storeu_pd(out, _mm512_add_pd(_mm512_maskz_shuffle_f64x2(all, u[0], u[1], 0x88),
                                        _mm512_maskz_shuffle_f64x2(all, u[0], u[1], 0xDD)));
}

// 4 x 4 entries: sixteen accumulators and the five vectors in flight fit 32 registers.
__attribute__((target("avx512f"))) inline void rowProductsAvx512(std::size_t k, const double* const* a,
                                                                 const double* const* b, double* sums) {
    __m512d acc[4][4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) acc[i][0] = acc[i][1] = acc[i][2] = acc[i][3] = _mm512_setzero_pd();
    std::size_t p = 0;
    for (; p + 8 <= k; p += 8) {
        const __m512d b0 = _mm512_loadu_pd(b[0] + p), b1 = _mm512_loadu_pd(b[1] + p);
        const __m512d b2 = _mm512_loadu_pd(b[2] + p), b3 = _mm512_loadu_pd(b[3] + p);
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const __m512d ai = _mm512_loadu_pd(a[i] + p);
            acc[i][0] = _mm512_fmadd_pd(ai, b0, acc[i][0]);
            acc[i][1] = _mm512_fmadd_pd(ai, b1, acc[i][1]);
            acc[i][2] = _mm512_fmadd_pd(ai, b2, acc[i][2]);
            acc[i][3] = _mm512_fmadd_pd(ai, b3, acc[i][3]);
        }
    }
    if (p < k) {
        // The last columns through a mask: the lanes past the end read as zeros.
        const __mmask8 mask = static_cast<__mmask8>((1u << (k - p)) - 1u);
        __m512d bv[4];
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) bv[j] = _mm512_maskz_loadu_pd(mask, b[j] + p);
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const __m512d ai = _mm512_maskz_loadu_pd(mask, a[i] + p);
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) acc[i][j] = _mm512_fmadd_pd(ai, bv[j], acc[i][j]);
        }
    }
    sumsOfEight(acc[0], sums);
    sumsOfEight(acc[2], sums + 8);
}

// 4 x 2 entries: eight accumulators, two row vectors and one more in 16 registers.
__attribute__((target("avx2,fma"))) inline void rowProductsAvx2(std::size_t k, const double* const* a,
                                                                const double* const* b, double* sums) {
    __m256d acc[4][2];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) acc[i][0] = acc[i][1] = _mm256_setzero_pd();
    std::size_t p = 0;
    for (; p + 4 <= k; p += 4) {
        const __m256d b0 = _mm256_loadu_pd(b[0] + p), b1 = _mm256_loadu_pd(b[1] + p);
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const __m256d ai = _mm256_loadu_pd(a[i] + p);
            acc[i][0] = _mm256_fmadd_pd(ai, b0, acc[i][0]);
            acc[i][1] = _mm256_fmadd_pd(ai, b1, acc[i][1]);
        }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 2; ++j) {
            alignas(32) double lanes[4];
            _mm256_store_pd(lanes, acc[i][j]);
            double s = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
            for (std::size_t q = p; q < k; ++q) s += a[i][q] * b[j][q];
            sums[i * 2 + j] = s;
        }
}
#endif

struct RowProductKernel {
    std::size_t ni, nb;  // rows a and rows b per tile; 0: no tile, entry by entry
    RowProductTile tile;
};

inline RowProductKernel selectRowProductKernel() noexcept {
#ifdef MTR_X86_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return {4, 4, &rowProductsAvx512};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return {4, 2, &rowProductsAvx2};
#endif
    return {0, 0, nullptr};
}

// C (m x n) += alpha times the products of the rows of A (m x k) with the rows of B (n x k):
// C[i][j] += alpha * A_i . B_j, where `lowerOnly` leaves the entries above C's diagonal
// (j > i) as they are.
inline void addRowProducts(std::size_t m, std::size_t n, std::size_t k, double alpha, const double* A, std::size_t lda,
                           const double* B, std::size_t ldb, double* C, std::size_t ldc, bool lowerOnly) {
    static const RowProductKernel kernel = selectRowProductKernel();
    if (m == 0 || n == 0) return;
    if (kernel.ni == 0) {
        for (std::size_t i = 0; i < m; ++i) {
            const std::size_t end = lowerOnly ? std::min(n, i + 1) : n;
            for (std::size_t j = 0; j < end; ++j) C[i * ldc + j] += alpha * rowProduct(A + i * lda, B + j * ldb, k);
        }
        return;
    }
    // Tiles of NI rows by NB columns over every block that reaches an entry wanted; a block
    // cut by the last row or column repeats that row or column in its empty places, and
    // only the entries wanted are added.
    const std::size_t NI = kernel.ni, NB = kernel.nb;
    const double* a[4];
    const double* b[4];
    double sums[16];
    for (std::size_t i0 = 0; i0 < m; i0 += NI) {
        const std::size_t rows = std::min(NI, m - i0);
        const std::size_t columns = lowerOnly ? std::min(n, i0 + rows) : n;  // of the block row
        for (std::size_t i = 0; i < NI; ++i) a[i] = A + (i0 + std::min(i, rows - 1)) * lda;
        for (std::size_t j0 = 0; j0 < columns; j0 += NB) {
            const std::size_t cols = std::min(NB, columns - j0);
            for (std::size_t j = 0; j < NB; ++j) b[j] = B + (j0 + std::min(j, cols - 1)) * ldb;
            kernel.tile(k, a, b, sums);
            for (std::size_t i = 0; i < rows; ++i)
                for (std::size_t j = 0; j < cols && (!lowerOnly || j0 + j <= i0 + i); ++j)
                    C[(i0 + i) * ldc + j0 + j] += alpha * sums[i * NB + j];
        }
    }
}

// C += A A^T on and below the diagonal (A n x k, C n x n); C's entries above the diagonal
// are left as they are.
inline void addRowGramLower(std::size_t n, std::size_t k, const double* A, std::size_t lda, double* C,
                            std::size_t ldc) {
    addRowProducts(n, n, k, 1.0, A, lda, A, lda, C, ldc, true);
}

}  // namespace mtr::detail
