#pragma once
// Cholesky factorisation of symmetric positive definite matrices, the triangular solves on
// its factor, and Householder QR of a matrix held transposed with its least-squares solve.
// Generalised least squares (the Kriging fit) is built from these.

#include "matrix/full.h"
#include "matrix/kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace mtr {

namespace detail {

// Columns of the blocked Cholesky factorisation taken as one diagonal block.
constexpr std::size_t kCholeskyBlock = 64;

// The diagonal block of columns k0 .. k1-1 of a (N x N, row-major), its earlier blocks'
// products already subtracted, factored column by column. False when a pivot fails usable.
template <class PivotTest>
bool factorDiagonalBlock(double* a, std::size_t N, std::size_t k0, std::size_t k1, const PivotTest& usable) {
    for (std::size_t i = k0; i < k1; ++i) {
        double* ai = a + i * N;
        double x = ai[i];
        for (std::size_t k = k0; k < i; ++k) x -= ai[k] * ai[k];
        if (!usable(x)) return false;
        ai[i] = std::sqrt(x);
        for (std::size_t j = i + 1; j < k1; ++j) {
            double* aj = a + j * N;
            double s = aj[i];
            for (std::size_t k = k0; k < i; ++k) s -= aj[k] * ai[k];
            aj[i] = s / ai[i];
        }
    }
    return true;
}

// L21 = A21 L11^-T for the m rows below the factored block k0 .. k0+kb-1, solved in panel, a
// transposed copy (kb x m), so that every step runs along whole vectors of rows. `strip`
// columns are solved one after the other; what a strip contributes to the later columns is
// one matrix product. A strip as wide as the block subtracts every row's products one by
// one, in order, exactly as forward substitution row by row does.
inline void solveBelowBlock(const double* a, std::size_t N, std::size_t k0, std::size_t kb, std::size_t m,
                            std::size_t strip, double* panel) {
    for (std::size_t i1 = 0; i1 < kb; i1 += strip) {
        const std::size_t i2 = std::min(kb, i1 + strip);
        for (std::size_t i = i1; i < i2; ++i) {
            double* pi = panel + i * m;
            const double* li = a + (k0 + i) * N + k0;
            for (std::size_t k = i1; k < i; ++k) {
                const double c = li[k];
                const double* pk = panel + k * m;
                for (std::size_t r = 0; r < m; ++r) pi[r] -= c * pk[r];
            }
            const double d = li[i];
            for (std::size_t r = 0; r < m; ++r) pi[r] /= d;
        }
        if (i2 < kb)
            gemm(kb - i2, m, i2 - i1, -1.0, a + (k0 + i2) * N + k0 + i1, N, panel + i1 * m, m, panel + i2 * m, m);
    }
}

}  // namespace detail

// Lower Cholesky factor L (A = L L^T) of the N x N row-major matrix a in place: the lower
// triangle is read, the upper one is zeroed. Right-looking by blocks of columns: each
// diagonal block is factored, the rows below it solved against it (see solveBelowBlock for
// `strip`), and the rest of the matrix loses their products, block row by block row, as the
// library's matrix product. usable(pivot) decides whether a pivot may be taken; false when
// one may not (a is then left part-way). panel is resized.
template <class PivotTest>
bool choleskyInPlace(double* a, std::size_t N, std::size_t strip, std::vector<double>& panel, const PivotTest& usable) {
    constexpr std::size_t NB = detail::kCholeskyBlock;
    for (std::size_t k0 = 0; k0 < N; k0 += NB) {
        const std::size_t k1 = std::min(N, k0 + NB), kb = k1 - k0, m = N - k1;
        if (!detail::factorDiagonalBlock(a, N, k0, k1, usable)) return false;
        if (m == 0) break;
        panel.resize(kb * m);
        for (std::size_t r = 0; r < m; ++r)
            for (std::size_t k = 0; k < kb; ++k) panel[k * m + r] = a[(k1 + r) * N + k0 + k];
        detail::solveBelowBlock(a, N, k0, kb, m, strip, panel.data());
        for (std::size_t r = 0; r < m; ++r)
            for (std::size_t k = 0; k < kb; ++k) a[(k1 + r) * N + k0 + k] = panel[k * m + r];
        // A22 -= L21 L21^T, block row by block row, up to the diagonal.
        for (std::size_t r0 = 0; r0 < m; r0 += NB) {
            const std::size_t rb = std::min(NB, m - r0);
            detail::gemm(rb, r0 + rb, kb, -1.0, a + (k1 + r0) * N + k0, N, panel.data(), m, a + (k1 + r0) * N + k1, N);
        }
    }
    for (std::size_t i = 0; i < N; ++i) std::fill(a + i * N + i + 1, a + (i + 1) * N, 0.0);
    return true;
}

// The factor of A in place, solved row by row under each block (a strip of the block's
// width). False when A is not square or a pivot is not above the smallest normalised double.
inline bool cholesky(Full<double>& A) {
    const std::size_t N = A.rows();
    if (A.cols() != N) return false;
    std::vector<double> panel;
    // A NaN pivot is let through, as it always was: the caller's checks of the result see it.
    return choleskyInPlace(A.data(), N, detail::kCholeskyBlock, panel,
                           [](double pivot) { return !(pivot <= std::numeric_limits<double>::min()); });
}

namespace detail {

// Rows i0 .. i1-1 of X = L^-1 within their own diagonal block, each row holding the earlier
// blocks' sum B left of the block: afterwards those parts are L(I, I)^-1 B as well.
inline void invertDiagonalBlock(const double* L, std::size_t N, std::size_t i0, std::size_t i1, double* X) {
    for (std::size_t r = i0; r < i1; ++r) {
        double* xr = X + r * N;
        const double* lr = L + r * N;
        xr[r] = 1.0;
        for (std::size_t q = i0; q < r; ++q) {
            const double c = lr[q];
            const double* xq = X + q * N;
            for (std::size_t m = i0; m <= q; ++m) xr[m] -= c * xq[m];
        }
        for (std::size_t m = i0; m <= r; ++m) xr[m] /= lr[r];
    }
}

}  // namespace detail

// X := L^-1 for L lower triangular (N x N, row-major, nonzero diagonal), by blocks of rows:
// row r is (e_r - sum over q < r of L(r, q) X(q)) / L(r, r), the part of the sum over earlier
// blocks a matrix product, and X(q) zero right of q. rows is resized.
inline void invertLower(const double* L, std::size_t N, double* X, std::vector<double>& rows) {
    constexpr std::size_t NB = detail::kCholeskyBlock;
    std::fill(X, X + N * N, 0.0);
    for (std::size_t i0 = 0; i0 < N; i0 += NB) {
        const std::size_t i1 = std::min(N, i0 + NB);
        for (std::size_t j0 = 0; j0 < i0; j0 += NB)
            detail::gemm(i1 - i0, std::min(NB, i0 - j0), i0 - j0, -1.0, L + i0 * N + j0, N, X + j0 * N + j0, N,
                         X + i0 * N + j0, N);
        detail::invertDiagonalBlock(L, N, i0, i1, X);
        if (i0 == 0) continue;
        const std::size_t bi = i1 - i0;
        rows.resize(bi * i0);
        for (std::size_t r = 0; r < bi; ++r) {
            double* xr = X + (i0 + r) * N;
            std::copy(xr, xr + i0, rows.data() + r * i0);
            std::fill(xr, xr + i0, 0.0);
        }
        detail::gemm(bi, i0, bi, 1.0, X + i0 * N + i0, N, rows.data(), i0, X + i0 * N, N);
    }
}

// A^-1 = X^T X from X = L^-1 of A = L L^T (N x N, row-major): every row up to the end of
// its block of rows is written, zeros beyond. Xt (N x N, any storage apart from X and
// inverse, L's for one) receives X^T.
inline void inverseFromInverseFactor(const double* X, std::size_t N, double* Xt, double* inverse) {
    constexpr std::size_t NB = detail::kCholeskyBlock, kTile = 32;
    for (std::size_t i0 = 0; i0 < N; i0 += kTile)
        for (std::size_t k0 = 0; k0 < N; k0 += kTile)
            for (std::size_t i = i0; i < std::min(N, i0 + kTile); ++i)
                for (std::size_t k = k0; k < std::min(N, k0 + kTile); ++k) Xt[i * N + k] = X[k * N + i];
    std::fill(inverse, inverse + N * N, 0.0);
    for (std::size_t r0 = 0; r0 < N; r0 += NB) {
        const std::size_t rb = std::min(NB, N - r0);
        detail::gemm(rb, r0 + rb, N - r0, 1.0, Xt + r0 * N + r0, N, X + r0 * N, N, inverse + r0 * N, N);
    }
}

// Z := L^-1 Z for L lower triangular (N x N) and Z N x m; false (Z untouched) when the
// shapes do not fit.
namespace detail {

// solveLower for M columns of Z, each row's sums kept in registers rather than written back
// at every step (the rows of Z may not be assumed apart from each other by the compiler).
template <std::size_t M>
void solveLowerNarrow(const Full<double>& L, Full<double>& Z) {
    const std::size_t N = L.rows();
    for (std::size_t i = 0; i < N; ++i) {
        const double* li = L.data() + i * N;
        double* zi = Z.data() + i * M;
        double sum[M];
        for (std::size_t c = 0; c < M; ++c) sum[c] = zi[c];
        for (std::size_t k = 0; k < i; ++k) {
            const double lik = li[k];
            const double* zk = Z.data() + k * M;
            for (std::size_t c = 0; c < M; ++c) sum[c] -= lik * zk[c];
        }
        for (std::size_t c = 0; c < M; ++c) zi[c] = sum[c] / li[i];
    }
}

}  // namespace detail

inline bool solveLower(const Full<double>& L, Full<double>& Z) {
    const std::size_t N = L.rows(), m = Z.cols();
    if (L.cols() != N || Z.rows() != N) return false;
    switch (m) {
        case 1:
            detail::solveLowerNarrow<1>(L, Z);
            return true;
        case 2:
            detail::solveLowerNarrow<2>(L, Z);
            return true;
        case 3:
            detail::solveLowerNarrow<3>(L, Z);
            return true;
        case 4:
            detail::solveLowerNarrow<4>(L, Z);
            return true;
        default:
            break;
    }
    for (std::size_t i = 0; i < N; ++i) {
        const double* li = L.data() + i * N;
        double* zi = Z.data() + i * m;
        for (std::size_t k = 0; k < i; ++k) {
            const double lik = li[k];
            const double* zk = Z.data() + k * m;
            for (std::size_t c = 0; c < m; ++c) zi[c] -= lik * zk[c];
        }
        for (std::size_t c = 0; c < m; ++c) zi[c] /= li[i];
    }
    return true;
}

// x := L^-T x for L lower triangular (N x N) and x of N elements; false (x untouched) when
// the sizes do not fit.
inline bool solveLowerTransposed(const Full<double>& L, Vector<double>& x) {
    const std::size_t N = L.rows();
    if (L.cols() != N || x.size() != N) return false;
    double* v = x.data();
    for (std::size_t i = N; i-- > 0;) {
        const double* li = L.data() + i * N;
        v[i] /= li[i];
        for (std::size_t k = 0; k < i; ++k) v[k] -= li[k] * v[i];
    }
    return true;
}

// Householder QR of an N x p matrix A held transposed: row k of at is column k of A. After
// it row k holds the k-th reflection from position k on, and before it column k of R above
// the diagonal (at(k, j) = R(j, k) for j < k); rdiag holds R's diagonal. The reflection k
// maps a vector y to y - (v . y / v[k]) v with v the row from position k. False when a
// column is exactly zero where it is reduced (the columns are not independent) or rdiag
// cannot be sized.
inline bool qrTransposed(Full<double>& at, Vector<double>& rdiag) {
    const std::size_t p = at.rows(), N = at.cols();
    if (!rdiag.resize(p)) return false;
    std::fill(rdiag.data(), rdiag.data() + p, 0.0);
    for (std::size_t k = 0; k < p; ++k) {
        double* qk = at.data() + k * N;
        double s = 0.0;
        for (std::size_t i = k; i < N; ++i) s += qk[i] * qk[i];
        double nrm = std::sqrt(s);
        if (nrm == 0.0) return false;
        if (qk[k] < 0.0) nrm = -nrm;
        for (std::size_t i = k; i < N; ++i) qk[i] /= nrm;
        qk[k] += 1.0;
        for (std::size_t j = k + 1; j < p; ++j) {
            double* qj = at.data() + j * N;
            double t = 0.0;
            for (std::size_t i = k; i < N; ++i) t += qk[i] * qj[i];
            t = -t / qk[k];
            for (std::size_t i = k; i < N; ++i) qj[i] += t * qk[i];
        }
        rdiag[k] = -nrm;
    }
    return true;
}

// The least-squares solution x (p x 1) of A x ~ b from the factors above: x = R^-1 Q^T b.
// b (N elements) is overwritten by Q^T b. False when the sizes do not fit or x cannot be
// sized.
inline bool qrLeastSquares(const Full<double>& qrt, const Vector<double>& rdiag, Vector<double>& b, Full<double>& x) {
    const std::size_t p = qrt.rows(), N = qrt.cols();
    if (rdiag.size() != p || b.size() != N || !x.resize(p, 1)) return false;
    for (std::size_t k = 0; k < p; ++k) {
        const double* qk = qrt.data() + k * N;
        double t = 0.0;
        for (std::size_t i = k; i < N; ++i) t += qk[i] * b[i];
        t = -t / qk[k];
        for (std::size_t i = k; i < N; ++i) b[i] += t * qk[i];
    }
    for (std::size_t k = p; k-- > 0;) {
        double t = b[k];
        for (std::size_t j = k + 1; j < p; ++j) t -= qrt(j, k) * x[j];
        x[k] = t / rdiag[k];
    }
    return true;
}

}  // namespace mtr
