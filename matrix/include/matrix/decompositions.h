#pragma once
// LU factorisation with partial pivoting and the solve built on it, the inverse, the
// singular value decomposition (Householder bidiagonalisation and implicit-shift QR), the
// pseudo-inverse and the norm. Failures are reported, never thrown.

#include "matrix/full.h"
#include "matrix/kernels.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace mtr {

namespace detail {

// Factorises columns [c0, c1) of the n x n matrix a, rows c0 .. n-1, exchanging whole rows.
// Columns are split in halves so that almost all the work is a matrix product; the narrow
// leaves run the classic elimination. A pivot that is exactly zero fails, the last one
// included (a NaN is not zero and goes on).
inline bool luColumns(double* a, std::size_t n, std::size_t c0, std::size_t c1, std::size_t* piv) {
    if (c1 - c0 <= 16) {
        for (std::size_t k = c0; k < c1; ++k) {
            std::size_t p = k;
            double best = std::fabs(a[k * n + k]);
            for (std::size_t i = k + 1; i < n; ++i) {
                const double v = std::fabs(a[i * n + k]);
                if (v > best) best = v, p = i;
            }
            piv[k] = p;
            if (best == 0.0) return false;
            if (p != k) {
                double* rk = a + k * n;
                double* rp = a + p * n;
                for (std::size_t j = 0; j < n; ++j) std::swap(rk[j], rp[j]);
            }
            const double pivot = a[k * n + k];
            const double* rk = a + k * n;
            for (std::size_t i = k + 1; i < n; ++i) {
                double* ri = a + i * n;
                ri[k] = ri[k] / pivot;
                const double lik = ri[k];
                for (std::size_t j = k + 1; j < c1; ++j) ri[j] = ri[j] - rk[j] * lik;
            }
        }
        return true;
    }
    const std::size_t cm = c0 + (c1 - c0) / 2;
    if (!luColumns(a, n, c0, cm, piv)) return false;
    trsmLowerUnit(cm - c0, c1 - cm, a + c0 * n + c0, n, a + c0 * n + cm, n);
    gemm(n - cm, c1 - cm, cm - c0, -1.0, a + cm * n + c0, n, a + c0 * n + cm, n, a + cm * n + cm, n);
    return luColumns(a, n, cm, c1, piv);
}

inline double pythag(double a, double b) noexcept {
    const double absa = std::fabs(a), absb = std::fabs(b);
    if (absa > absb) {
        const double r = absb / absa;
        return absa * std::sqrt(1.0 + r * r);
    }
    if (absb == 0.0) return 0.0;
    const double r = absa / absb;
    return absb * std::sqrt(1.0 + r * r);
}

// Applies the plane rotation (c, s) to rows p and q of length len: p' = p c + q s, q' = q c - p s.
inline void rotateRows(double* p, double* q, std::size_t len, double c, double s) noexcept {
    for (std::size_t r = 0; r < len; ++r) {
        const double y = p[r], z = q[r];
        p[r] = y * c + z * s;
        q[r] = z * c - y * s;
    }
}

// What the steps of the singular value decomposition share. a is A (m x n, row-major)
// while the reflections are accumulated into it, and U^T (n x m) once it has been
// transposed; v is V while it is accumulated, then V^T.
struct SvdWork {
    std::size_t m, n;
    double* a;
    double* v;
    double* w;           // the diagonal of the bidiagonal form, then the singular values
    double* rv1;         // its superdiagonal (rv1[0] is zero)
    double anorm = 0.0;  // the largest |w[i]| + |rv1[i]|: the scale of negligible elements
};

// The Householder reflection of column i from row i down. Returns the diagonal element
// it leaves (scale g).
inline double svdReduceColumn(SvdWork& s, std::size_t i) {
    const std::size_t m = s.m, n = s.n, l = i + 1;
    double* a = s.a;
    auto at = [a, n](std::size_t r, std::size_t c) -> double& { return a[r * n + c]; };
    double g = 0.0, scale = 0.0, sum = 0.0;
    if (i < m) {
        for (std::size_t k = i; k < m; ++k) scale += std::fabs(at(k, i));
        if (scale != 0.0) {
            for (std::size_t k = i; k < m; ++k) {
                at(k, i) /= scale;
                sum += at(k, i) * at(k, i);
            }
            const double f = at(i, i);
            g = f >= 0.0 ? -std::sqrt(sum) : std::sqrt(sum);
            const double h = f * g - sum;
            at(i, i) = f - g;
            if (l < n) {
                // Column sums for all columns at once, row by row; rv1[l..] is not yet in use
                // and holds them.
                double* sv = s.rv1 + l;
                std::fill(sv, sv + (n - l), 0.0);
                for (std::size_t k = i; k < m; ++k) {
                    const double aki = at(k, i);
                    const double* row = &at(k, l);
                    for (std::size_t j = 0; j < n - l; ++j) sv[j] += aki * row[j];
                }
                for (std::size_t j = 0; j < n - l; ++j) sv[j] /= h;
                for (std::size_t k = i; k < m; ++k) {
                    const double aki = at(k, i);
                    double* row = &at(k, l);
                    for (std::size_t j = 0; j < n - l; ++j) row[j] += sv[j] * aki;
                }
            }
            for (std::size_t k = i; k < m; ++k) at(k, i) *= scale;
        }
    }
    return scale * g;
}

// The Householder reflection of row i right of the diagonal (rv1[i + 1..] is scratch).
// Returns the superdiagonal element it leaves (scale g).
inline double svdReduceRow(SvdWork& s, std::size_t i) {
    const std::size_t m = s.m, n = s.n, l = i + 1;
    double g = 0.0, scale = 0.0, sum = 0.0;
    if (i < m && i != n - 1) {
        double* ai = s.a + i * n;
        double* rv1 = s.rv1;
        for (std::size_t k = l; k < n; ++k) scale += std::fabs(ai[k]);
        if (scale != 0.0) {
            for (std::size_t k = l; k < n; ++k) {
                ai[k] /= scale;
                sum += ai[k] * ai[k];
            }
            const double f = ai[l];
            g = f >= 0.0 ? -std::sqrt(sum) : std::sqrt(sum);
            const double h = f * g - sum;
            ai[l] = f - g;
            for (std::size_t k = l; k < n; ++k) rv1[k] = ai[k] / h;
            for (std::size_t j = l; j < m; ++j) {
                double* aj = s.a + j * n;
                double t = 0.0;
                for (std::size_t k = l; k < n; ++k) t += aj[k] * ai[k];
                for (std::size_t k = l; k < n; ++k) aj[k] += t * rv1[k];
            }
            for (std::size_t k = l; k < n; ++k) ai[k] *= scale;
        }
    }
    return scale * g;
}

// Householder reduction to bidiagonal form: w the diagonal, rv1 the superdiagonal; the
// reflections stay in a.
inline void svdBidiagonalise(SvdWork& s) {
    double superdiagonal = 0.0;
    for (std::size_t i = 0; i < s.n; ++i) {
        s.rv1[i] = superdiagonal;
        s.w[i] = svdReduceColumn(s, i);
        superdiagonal = svdReduceRow(s, i);
        s.anorm = std::max(s.anorm, std::fabs(s.w[i]) + std::fabs(s.rv1[i]));
    }
}

// The right-hand reflections accumulated into V.
inline void svdAccumulateRight(SvdWork& s) {
    const std::size_t n = s.n;
    const double* a = s.a;
    double* v = s.v;
    auto at = [a, n](std::size_t r, std::size_t c) { return a[r * n + c]; };
    // g is the superdiagonal element of row i; the last row has none.
    double g = 0.0;
    for (std::size_t i = n; i-- > 0;) {
        const std::size_t l = i + 1;
        if (l < n) {
            if (g != 0.0) {
                for (std::size_t j = l; j < n; ++j) v[j * n + i] = (at(i, j) / at(i, l)) / g;
                // Row i of V right of the diagonal is still unused: it holds the sums.
                double* sv = v + i * n + l;
                std::fill(sv, sv + (n - l), 0.0);
                for (std::size_t k = l; k < n; ++k) {
                    const double aik = at(i, k);
                    const double* row = v + k * n + l;
                    for (std::size_t j = 0; j < n - l; ++j) sv[j] += aik * row[j];
                }
                for (std::size_t k = l; k < n; ++k) {
                    const double vki = v[k * n + i];
                    double* row = v + k * n + l;
                    for (std::size_t j = 0; j < n - l; ++j) row[j] += sv[j] * vki;
                }
            }
            for (std::size_t j = l; j < n; ++j) v[i * n + j] = v[j * n + i] = 0.0;
        }
        v[i * n + i] = 1.0;
        g = s.rv1[i];
    }
}

// Reflection i applied to the columns right of it (rows l.. of a, l = i + 1 < n); gi is
// 1 / w[i].
inline void svdReflectLeft(SvdWork& s, std::size_t i, double gi) {
    const std::size_t m = s.m, n = s.n, l = i + 1;
    double* a = s.a;
    auto at = [a, n](std::size_t r, std::size_t c) -> double& { return a[r * n + c]; };
    // Row i right of the diagonal was just cleared: it holds the factors.
    double* fv = &at(i, l);
    for (std::size_t k = l; k < m; ++k) {
        const double aki = at(k, i);
        const double* row = &at(k, l);
        for (std::size_t j = 0; j < n - l; ++j) fv[j] += aki * row[j];
    }
    const double aii = at(i, i);
    for (std::size_t j = 0; j < n - l; ++j) fv[j] = (fv[j] / aii) * gi;
    for (std::size_t k = l; k < m; ++k) {
        const double aki = at(k, i);
        double* row = &at(k, l);
        for (std::size_t j = 0; j < n - l; ++j) row[j] += fv[j] * aki;
    }
    for (std::size_t j = 0; j < n - l; ++j) fv[j] = fv[j] * aii;
}

// The left-hand reflections accumulated into a, which becomes U.
inline void svdAccumulateLeft(SvdWork& s) {
    const std::size_t m = s.m, n = s.n;
    double* a = s.a;
    auto at = [a, n](std::size_t r, std::size_t c) -> double& { return a[r * n + c]; };
    for (std::size_t i = std::min(m, n); i-- > 0;) {
        const std::size_t l = i + 1;
        double gi = s.w[i];
        for (std::size_t j = l; j < n; ++j) at(i, j) = 0.0;
        if (gi != 0.0) {
            gi = 1.0 / gi;
            if (l < n) svdReflectLeft(s, i, gi);
            for (std::size_t j = i; j < m; ++j) at(j, i) *= gi;
        } else {
            for (std::size_t j = i; j < m; ++j) at(j, i) = 0.0;
        }
        at(i, i) += 1.0;
    }
}

// Where the unreduced block ending at k starts: l is the first index from which every
// superdiagonal element up to k is significant, nm = l - 1. True when w[nm] is negligible,
// so that rv1[l] must be cancelled before the block can be diagonalised.
inline bool svdSplit(const SvdWork& s, std::size_t k, std::size_t& l, std::size_t& nm) {
    const double anorm = s.anorm;
    for (l = k;; --l) {
        if (l == 0) return false;
        nm = l - 1;
        if (std::fabs(s.rv1[l]) + anorm == anorm) return false;
        if (std::fabs(s.w[nm]) + anorm == anorm) return true;
    }
}

// Givens rotations that cancel rv1[l..k] against the negligible w[nm] (rows of U^T).
inline void svdCancel(SvdWork& s, std::size_t l, std::size_t k, std::size_t nm) {
    double* w = s.w;
    double* rv1 = s.rv1;
    double c = 0.0, sn = 1.0;
    for (std::size_t i = l; i <= k; ++i) {
        const double f = sn * rv1[i];
        rv1[i] = c * rv1[i];
        if (std::fabs(f) + s.anorm == s.anorm) break;
        const double gg = w[i];
        double h = pythag(f, gg);
        w[i] = h;
        h = 1.0 / h;
        c = gg * h;
        sn = -f * h;
        rotateRows(s.a + nm * s.m, s.a + i * s.m, s.m, c, sn);
    }
}

// One implicit-shift QR sweep over the block l..k, the shift from its trailing 2 x 2 minor;
// the rotations act on rows of V^T and U^T.
inline void svdChase(SvdWork& s, std::size_t l, std::size_t k) {
    const std::size_t m = s.m, n = s.n;
    double* w = s.w;
    double* rv1 = s.rv1;
    double z = w[k];
    double x = w[l];
    const std::size_t nm = k - 1;
    double y = w[nm];
    double gg = rv1[nm];
    double h = rv1[k];
    double f = ((y - z) * (y + z) + (gg - h) * (gg + h)) / (2.0 * h * y);
    gg = pythag(f, 1.0);
    f = ((x - z) * (x + z) + h * ((y / (f + (f >= 0.0 ? std::fabs(gg) : -std::fabs(gg)))) - h)) / x;
    double c = 1.0, sn = 1.0;
    for (std::size_t j = l; j <= nm; ++j) {
        const std::size_t i = j + 1;
        gg = rv1[i];
        y = w[i];
        h = sn * gg;
        gg = c * gg;
        z = pythag(f, h);
        rv1[j] = z;
        c = f / z;
        sn = h / z;
        f = x * c + gg * sn;
        gg = gg * c - x * sn;
        h = y * sn;
        y *= c;
        rotateRows(s.v + j * n, s.v + i * n, n, c, sn);
        z = pythag(f, h);
        w[j] = z;
        if (z != 0.0) {
            z = 1.0 / z;
            c = f * z;
            sn = h * z;
        }
        f = c * gg + sn * y;
        x = c * y - sn * gg;
        rotateRows(s.a + j * m, s.a + i * m, m, c, sn);
    }
    rv1[l] = 0.0;
    rv1[k] = f;
    w[k] = x;
}

// Diagonalisation of the bidiagonal form, with U^T in a and V^T in v; at most 30 sweeps per
// singular value. False when one of them needed more.
inline bool svdDiagonalise(SvdWork& s) {
    bool converged = true;
    for (std::size_t k = s.n; k-- > 0;) {
        for (int its = 1; its <= 30; ++its) {
            std::size_t l = k, nm = 0;
            if (svdSplit(s, k, l, nm)) svdCancel(s, l, k, nm);
            const double z = s.w[k];
            if (l == k) {
                // Converged: the singular value is made non-negative.
                if (z < 0.0) {
                    s.w[k] = -z;
                    for (std::size_t j = 0; j < s.n; ++j) s.v[k * s.n + j] = -s.v[k * s.n + j];
                }
                break;
            }
            if (its == 30) converged = false;
            svdChase(s, l, k);
        }
    }
    return converged;
}

// The decomposition A = U diag(w) V^T, leaving U^T (n x m) in a and V^T in vt. The
// rotations of the diagonalisation act on columns of U and V; holding them transposed
// turns every rotation into two contiguous rows.
inline bool svdTransposed(Full<double>& A, Full<double>& W, Full<double>& VT) {
    const std::size_t m = A.rows(), n = A.cols();
    if (!VT.resize(n, n) || !W.resize(1, n)) return false;
    std::fill(VT.data(), VT.data() + VT.size(), 0.0);
    std::fill(W.data(), W.data() + W.size(), 0.0);
    if (n == 0) return true;
    Vector<double> work(n);
    if (work.data() == nullptr) return false;
    SvdWork s{m, n, A.data(), VT.data(), W.data(), work.data()};
    svdBidiagonalise(s);
    svdAccumulateRight(s);
    svdAccumulateLeft(s);
    A.transpose();
    VT.transpose();
    s.a = A.data();
    s.v = VT.data();
    return svdDiagonalise(s);
}

}  // namespace detail

// LU factorisation with partial pivoting, in place: L below the diagonal (unit diagonal not
// stored), U on and above it; piv[k] is the row exchanged with row k at step k. False on a
// zero pivot, the last one included.
inline bool lu(Full<double>& A, Vector<std::size_t>& piv) {
    const std::size_t n = A.rows();
    if (A.cols() != n) {
        report(SQUARE_EXPECTED, ERROR, "mtr::lu", "lu()");
        return false;
    }
    if (!piv.resize(n)) return false;
    if (n == 0) return true;
    for (std::size_t k = 0; k < n; ++k) piv[k] = k;
    return detail::luColumns(A.data(), n, 0, n, piv.data());
}

// Solves A X = B. A is overwritten by its factors and the rows of B are permuted; X is left
// untouched when the factorisation fails or the shapes do not fit.
inline bool luSolve(Full<double>& X, Full<double>& A, Full<double>& B) {
    const std::size_t n = A.cols(), m = B.cols();
    if (A.rows() != n) {
        report(SQUARE_EXPECTED, ERROR, "mtr::lu", "luSolve()");
        return false;
    }
    if (B.rows() != n) {
        report(WRONG_DIMENSIONS, ERROR, "mtr::lu", "luSolve()");
        return false;
    }
    Vector<std::size_t> piv;
    if (!lu(A, piv)) return false;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        if (piv[k] == k) continue;
        double* rk = B.data() + k * m;
        double* rp = B.data() + piv[k] * m;
        for (std::size_t c = 0; c < m; ++c) std::swap(rk[c], rp[c]);
    }
    // X may be B itself (solved in place) but not A, whose factors are still needed.
    Full<double> scratch;
    Full<double>& T = (&X == &A) ? scratch : X;
    if (&T != &B) {
        if (!T.resize(n, m)) return false;
        if (n * m != 0) std::memcpy(T.data(), B.data(), n * m * sizeof(double));
    }
    const double* a = A.data();
    double* x = T.data();
    if (m <= 4) {
        // Few right-hand sides: each column by dot products along the rows of the factors.
        for (std::size_t c = 0; c < m; ++c) {
            for (std::size_t i = 1; i < n; ++i) {
                double s = 0.0;
                for (std::size_t j = 0; j < i; ++j) s += a[i * n + j] * x[j * m + c];
                x[i * m + c] -= s;
            }
            for (std::size_t i = n; i-- > 0;) {
                double s = 0.0;
                for (std::size_t j = i + 1; j < n; ++j) s += a[i * n + j] * x[j * m + c];
                x[i * m + c] = (x[i * m + c] - s) / a[i * n + i];
            }
        }
    } else {
        detail::trsmLowerUnit(n, m, a, n, x, m);
        detail::trsmUpper(n, m, a, n, x, m);
    }
    if (&T == &scratch) X = std::move(scratch);
    return true;
}

// Inverse of a square matrix. A singular matrix is reported ("singular matrix") and gives a
// matrix of NaN, so that the failure cannot pass for a result.
inline Full<double> inv(const Full<double>& A) {
    const std::size_t n = A.rows();
    if (A.cols() != n) {
        report(SQUARE_EXPECTED, ERROR, "mtr::lu", "inv()");
        return Full<double>(n, n, std::numeric_limits<double>::quiet_NaN());
    }
    Full<double> I(n, n, 0.0);
    for (std::size_t i = 0; i < n; ++i) I(i, i) = 1.0;
    Full<double> Ac(A);
    Full<double> R(n, n);
    if (!luSolve(R, Ac, I)) {
        report(SINGULAR_MATRIX, ERROR, "mtr::lu", "inv()");
        std::fill(R.data(), R.data() + R.size(), std::numeric_limits<double>::quiet_NaN());
    }
    return R;
}

// A (m x n) = U diag(w) V^T with U (m x n) left in A, w 1 x n (not sorted), V n x n. False
// when a singular value needed more than 30 iterations; the decomposition is still complete.
inline bool svd(Full<double>& A, Full<double>& w, Full<double>& V) {
    const bool ok = detail::svdTransposed(A, w, V);
    A.transpose();
    V.transpose();
    return ok;
}

// Moore-Penrose pseudo-inverse (n x m) through the SVD. Singular values below the tolerance
// max(m, n) * largest * 10 eps count as zero; an exactly zero singular value is never
// inverted, so the zero matrix has the zero matrix as its pseudo-inverse.
inline Full<double> pinv(const Full<double>& A) {
    const std::size_t m = A.rows(), n = A.cols();
    Full<double> X(A), w, VT;
    if (!detail::svdTransposed(X, w, VT)) report(SINGULAR_MATRIX, ERROR, "mtr::svd", "pinv()");
    if (m == 0 || n == 0 || X.size() != m * n || w.size() != n) return Full<double>(n, m, 0.0);
    std::size_t imax = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (w[i] > w[imax]) imax = i;
    const double tol = static_cast<double>(std::max(m, n)) * w[imax] * 2.220446049250313e-16 * 10.0;
    // X holds U^T; scaling its rows is the product with diag(1 / w).
    for (std::size_t i = 0; i < n; ++i) {
        const double s = (tol > w[i] || w[i] == 0.0) ? 0.0 : 1.0 / w[i];
        double* row = X.data() + i * m;
        for (std::size_t j = 0; j < m; ++j) row[j] = s * row[j];
    }
    VT.transpose();
    return VT * X;
}

// Euclidean norm of a vector (either orientation), largest singular value of a matrix.
inline double norm(const Full<double>& A) {
    if (A.rows() == 1 || A.cols() == 1) {
        double s = 0.0;
        for (std::size_t k = 0; k < A.size(); ++k) s += A[k] * A[k];
        return std::sqrt(s);
    }
    Full<double> X(A), w, VT;
    if (!detail::svdTransposed(X, w, VT)) report(SINGULAR_MATRIX, ERROR, "mtr::svd", "norm()");
    double best = 0.0;
    for (std::size_t i = 0; i < w.size(); ++i)
        if (i == 0 || w[i] > best) best = w[i];
    return best;
}

}  // namespace mtr
