/*
 * Finds the eigenvalues of a symmetric matrix in two stages that share the vectors d and e. First
 * a Householder reduction leaves a tridiagonal matrix, with its diagonal in d and its off-diagonal
 * in e. Then implicit shifted QL sweeps drive e to zero, so that d holds the eigenvalues. The
 * reduction overwrites A, and the caller's values vector becomes d; it must run first, because the
 * QL stage reads only d and e.
 */
#include "eigenvalues.h"

#include <cmath>

namespace {

// Computes sqrt(a² + b²) by dividing by the larger magnitude first, so squaring cannot overflow; a
// = 3, b = 4 gives 4·sqrt(1 + 0.5625) = 5, and two zeros give 0 rather than 0/0.
double hypotenuse(double a, double b) {
    const double x = std::fabs(a), y = std::fabs(b);
    if (x > y) return x * std::sqrt(1.0 + (y / x) * (y / x));
    return y == 0.0 ? 0.0 : y * std::sqrt(1.0 + (x / y) * (x / y));
}

// Householder reduction to tridiagonal form: d the diagonal, e[i] the element (i, i + 1).
// Only the lower triangle is read and updated.
void tridiagonalise(mtr::Full<double>& A, std::vector<double>& d, std::vector<double>& e) {
    const size_t n = A.rows();
    double* a = A.data();
    d.assign(n, 0.0);
    e.assign(n, 0.0);
    std::vector<double> v(n), p(n);
    // Reflections run only for k up to n - 3, since the last 2×2 block is already tridiagonal; for
    // n < 3 none run.
    for (size_t k = 0; k + 2 < n; ++k) {
        // The column below the diagonal, x = A(k+1.., k), is reflected onto its first element.
        const size_t m = n - k - 1;
        double scale = 0.0;
        // Dividing by the sum of magnitudes keeps sigma from overflowing or underflowing; a zero
        // column is already reduced, so it gets no reflection.
        for (size_t i = 0; i < m; ++i) scale += std::fabs(a[(k + 1 + i) * n + k]);
        d[k] = a[k * n + k];
        if (scale == 0.0) {
            e[k] = 0.0;
            continue;
        }
        double sigma = 0.0;
        for (size_t i = 0; i < m; ++i) {
            v[i] = a[(k + 1 + i) * n + k] / scale;
            sigma += v[i] * v[i];
        }
        // alpha takes the sign opposite to v[0], so v[0] - alpha adds magnitudes instead of
        // cancelling: v = (3, 4) gives sigma 25, alpha -5, v[0] = 8.
        const double alpha = v[0] >= 0.0 ? -std::sqrt(sigma) : std::sqrt(sigma);
        e[k] = scale * alpha;
        v[0] -= alpha;
        // The reflection is I - tau v v^T.
        double vv = 0.0;
        for (size_t i = 0; i < m; ++i) vv += v[i] * v[i];
        const double tau = 2.0 / vv;
        // p = tau A22 v from the lower triangle of A22.
        std::fill(p.begin(), p.begin() + m, 0.0);
        // Each stored row[j] with j < i serves both as (i, j) and as its mirror (j, i), so the
        // full symmetric product comes from the lower triangle alone.
        for (size_t i = 0; i < m; ++i) {
            const double* row = a + (k + 1 + i) * n + (k + 1);
            double s = 0.0;
            const double vi = v[i];
            for (size_t j = 0; j < i; ++j) {
                s += row[j] * v[j];
                p[j] += row[j] * vi;
            }
            p[i] += s + row[i] * vi;
        }
        double pv = 0.0;
        for (size_t i = 0; i < m; ++i) {
            p[i] *= tau;
            pv += p[i] * v[i];
        }
        // w = p - (tau / 2)(p.v) v; A22 -= v w^T + w v^T (lower triangle).
        const double c = 0.5 * tau * pv;
        for (size_t i = 0; i < m; ++i) p[i] -= c * v[i];
        for (size_t i = 0; i < m; ++i) {
            double* row = a + (k + 1 + i) * n + (k + 1);
            const double vi = v[i], wi = p[i];
            for (size_t j = 0; j <= i; ++j) row[j] -= vi * p[j] + wi * v[j];
        }
    }
    // e[n - 1] stays zero from the assign, which lets the QL split search always stop at the last
    // index.
    if (n >= 2) {
        d[n - 2] = a[(n - 2) * n + (n - 2)];
        e[n - 2] = a[(n - 1) * n + (n - 2)];
    }
    if (n >= 1) d[n - 1] = a[(n - 1) * n + (n - 1)];
}

// Implicit QL with shifts on the tridiagonal (d, e); d receives the eigenvalues.
bool diagonalise(std::vector<double>& d, std::vector<double>& e) {
    const size_t n = d.size();
    for (size_t l = 0; l < n; ++l) {
        int iterations = 0;
        for (;;) {
            size_t m = l;
            // e[m] counts as negligible when adding it to the neighbouring diagonal magnitudes
            // changes nothing in floating point.
            for (; m + 1 < n; ++m) {
                const double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
                if (std::fabs(e[m]) + dd == dd) break;
            }
            if (m == l) break;
            // More than 60 sweeps for one l returns false, leaving d only partly reduced.
            if (++iterations > 60) return false;
            double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
            double r = hypotenuse(g, 1.0);
            // The shift comes from the leading 2×2 block; r takes g's sign so that the denominator
            // adds magnitudes.
            g = d[m] - d[l] + e[l] / (g + (g >= 0.0 ? std::fabs(r) : -std::fabs(r)));
            double s = 1.0, c = 1.0, p = 0.0;
            bool underflow = false;
            // Rotations run from m - 1 down to l, and p gathers the change that is applied to d.
            for (size_t i = m; i-- > l;) {
                const double f = s * e[i], b = c * e[i];
                r = hypotenuse(f, g);
                e[i + 1] = r;
                // A zero r splits the block early, so the accumulated p is applied and the split
                // test reruns.
                if (r == 0.0) {
                    d[i + 1] -= p;
                    e[m] = 0.0;
                    underflow = true;
                    break;
                }
                s = f / r;
                c = g / r;
                g = d[i + 1] - p;
                r = (d[i] - g) * s + 2.0 * c * b;
                p = s * r;
                d[i + 1] = g + p;
                g = c * r - b;
            }
            if (underflow) continue;
            d[l] -= p;
            e[l] = g;
            e[m] = 0.0;
        }
    }
    return true;
}

}  // namespace

bool symmetricEigenvalues(mtr::Full<double>& A, std::vector<double>& values) {
    // A non-square matrix is refused before A or values is touched.
    if (A.rows() != A.cols()) return false;
    std::vector<double> e;
    tridiagonalise(A, values, e);
    return diagonalise(values, e);
}
