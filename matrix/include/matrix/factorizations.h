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

// Lower Cholesky factor L (A = L L^T) of the symmetric matrix A in place: the lower triangle
// is read, the upper one is zeroed. False when A is not square or a pivot is not above the
// smallest normalised double (A is then left part-way). Blocked so that nearly all the work
// is the library's matrix product.
inline bool cholesky(Full<double>& A) {
    const std::size_t N = A.rows();
    if (A.cols() != N) return false;
    double* a = A.data();
    constexpr std::size_t NB = 64;
    std::vector<double> panel;
    for (std::size_t k0 = 0; k0 < N; k0 += NB) {
        const std::size_t k1 = std::min(N, k0 + NB);
        for (std::size_t i = k0; i < k1; ++i) {
            double* ai = a + i * N;
            double x = ai[i];
            for (std::size_t k = k0; k < i; ++k) x -= ai[k] * ai[k];
            if (x <= std::numeric_limits<double>::min()) return false;
            const double d = std::sqrt(x);
            ai[i] = d;
            for (std::size_t j = i + 1; j < k1; ++j) {
                double* aj = a + j * N;
                double s = aj[i];
                for (std::size_t k = k0; k < i; ++k) s -= aj[k] * ai[k];
                aj[i] = s / d;
            }
        }
        if (k1 == N) break;
        // The rows below the diagonal block: L21 = A21 L11^-T, row by row.
        for (std::size_t r = k1; r < N; ++r) {
            double* ar = a + r * N;
            for (std::size_t i = k0; i < k1; ++i) {
                const double* ai = a + i * N;
                double s = ar[i];
                for (std::size_t k = k0; k < i; ++k) s -= ar[k] * ai[k];
                ar[i] = s / ai[i];
            }
        }
        // A22 -= L21 L21^T, block row by block row, up to the diagonal.
        const std::size_t kb = k1 - k0, m2 = N - k1;
        panel.resize(kb * m2);
        for (std::size_t r = 0; r < m2; ++r)
            for (std::size_t k = 0; k < kb; ++k) panel[k * m2 + r] = a[(k1 + r) * N + k0 + k];
        for (std::size_t r0 = 0; r0 < m2; r0 += NB) {
            const std::size_t rb = std::min(NB, m2 - r0);
            detail::gemm(rb, r0 + rb, kb, -1.0, a + (k1 + r0) * N + k0, N, panel.data(), m2, a + (k1 + r0) * N + k1, N);
        }
    }
    for (std::size_t i = 0; i < N; ++i) std::fill(a + i * N + i + 1, a + (i + 1) * N, 0.0);
    return true;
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
