#include "cholesky.h"

#include <algorithm>
#include <cmath>

#include <lanemath/levels.h>
#include <matrix/rowgram.h>

namespace cholesky {
namespace {

constexpr std::size_t kBlock = 16;  // columns factored together
constexpr std::size_t kLanes = 8;   // rows (or columns of the inverse) taken side by side

// Eight doubles in vector lanes (as many registers as the level needs), at any address a
// double may have.
typedef double Lanes __attribute__((vector_size(kLanes * sizeof(double)), aligned(alignof(double)), may_alias));

// The rows i0 .. i0+2*kLanes-1 below a factored block of nb columns from j0: each row's
// part in the block is solved against the block's triangle. Every row takes exactly the
// scalar path's steps (four running sums in the order of the row product, then the
// division); the rows only go side by side, in vector lanes, and two vectors of them at a
// time so that one's division runs while the other's sums do.
// Inlined into the copy of every vector level (lanemath::atKernelLevel).
[[gnu::always_inline]] inline void solveRowsAgainstBlock(double* L, std::size_t P, std::size_t j0, std::size_t nb,
                                                         std::size_t i0) {
    Lanes T[kBlock], U[kBlock];
    const std::size_t u0 = i0 + kLanes;
    for (std::size_t k = 0; k < nb; ++k)
        for (std::size_t r = 0; r < kLanes; ++r) {
            T[k][r] = L[(i0 + r) * P + j0 + k];
            U[k][r] = L[(u0 + r) * P + j0 + k];
        }
    for (std::size_t j = 0; j < nb; ++j) {
        const double* lj = L + (j0 + j) * P + j0;
        Lanes s0 = {}, s1 = {}, s2 = {}, s3 = {}, t0 = {}, t1 = {}, t2 = {}, t3 = {};
        std::size_t p = 0;
        for (; p + 4 <= j; p += 4) {
            s0 += T[p] * lj[p];
            s1 += T[p + 1] * lj[p + 1];
            s2 += T[p + 2] * lj[p + 2];
            s3 += T[p + 3] * lj[p + 3];
            t0 += U[p] * lj[p];
            t1 += U[p + 1] * lj[p + 1];
            t2 += U[p + 2] * lj[p + 2];
            t3 += U[p + 3] * lj[p + 3];
        }
        for (; p < j; ++p) {
            s0 += T[p] * lj[p];
            t0 += U[p] * lj[p];
        }
        T[j] = (T[j] - ((s0 + s1) + (s2 + s3))) / lj[j];
        U[j] = (U[j] - ((t0 + t1) + (t2 + t3))) / lj[j];
    }
    for (std::size_t k = 0; k < nb; ++k)
        for (std::size_t r = 0; r < kLanes; ++r) {
            L[(i0 + r) * P + j0 + k] = T[k][r];
            L[(u0 + r) * P + j0 + k] = U[k][r];
        }
}

// The same for one row.
void solveRowAgainstBlock(double* L, std::size_t P, std::size_t j0, std::size_t nb, std::size_t i) {
    double* li = L + i * P;
    for (std::size_t j = j0; j < j0 + nb; ++j) {
        const double* lj = L + j * P;
        li[j] = (li[j] - mtr::detail::rowProduct(li + j0, lj + j0, j - j0)) / lj[j];
    }
}

// The columns c0 .. c0+kLanes-1 of L^-1 by forward substitution, side by side; returns the
// sum of their squares. X[i] holds row i of the columns.
[[gnu::always_inline]] inline double squaresOfInverseColumns(const double* L, std::size_t P, std::size_t c0, Lanes* X) {
    Lanes squares = {};
    for (std::size_t i = c0; i < P; ++i) {
        const double* li = L + i * P;
        Lanes sum = {};
        for (std::size_t k = c0; k < i; ++k) sum += li[k] * X[k];
        Lanes unit = {};
        if (i - c0 < kLanes) unit[i - c0] = 1.0;
        const Lanes x = (unit - sum) / li[i];
        X[i] = x;
        squares += x * x;
    }
    double total = 0.0;
    for (std::size_t r = 0; r < kLanes; ++r) total += squares[r];
    return total;
}

}  // namespace

// Left-looking by blocks of columns: a block first loses the products of the columns
// before it (nearly all the work, in the row-product tiles), then its triangle is factored
// column by column and the rows below it are solved against that triangle.
bool factor(const std::vector<double>& A, double mu, std::size_t P, std::vector<double>& L) {
    // Off the diagonal 0 is added, which turns a -0 into +0: the factor keeps the bits it had
    // when mu or 0 was added to every entry.
    for (std::size_t i = 0; i < P; ++i) {
        for (std::size_t j = 0; j < i; ++j) L[i * P + j] = A[i * P + j] + 0.0;
        L[i * P + i] = A[i * P + i] + mu;
    }
    for (std::size_t j0 = 0; j0 < P; j0 += kBlock) {
        const std::size_t j1 = std::min(P, j0 + kBlock), nb = j1 - j0;
        double* block = L.data() + j0 * P;
        mtr::detail::addRowProducts(P - j0, nb, j0, -1.0, block, P, block, P, block + j0, P, true);
        for (std::size_t j = j0; j < j1; ++j) {
            double* lj = L.data() + j * P;
            const double pivot = lj[j] - mtr::detail::rowProduct(lj + j0, lj + j0, j - j0);
            if (!(pivot > 0.0) || !std::isfinite(pivot)) return false;
            lj[j] = std::sqrt(pivot);
            for (std::size_t i = j + 1; i < j1; ++i) {
                double* li = L.data() + i * P;
                li[j] = (li[j] - mtr::detail::rowProduct(li + j0, lj + j0, j - j0)) / lj[j];
            }
        }
        std::size_t i = j1;
        lanemath::atKernelLevel([&] {
            for (; i + 2 * kLanes <= P; i += 2 * kLanes) solveRowsAgainstBlock(L.data(), P, j0, nb, i);
        });
        for (; i < P; ++i) solveRowAgainstBlock(L.data(), P, j0, nb, i);
    }
    return true;
}

bool solve(const std::vector<double>& A, double mu, std::size_t P, std::vector<double>& L, const double* b, double* x) {
    if (!factor(A, mu, P, L)) return false;
    for (std::size_t i = 0; i < P; ++i) {
        const double* li = L.data() + i * P;
        x[i] = (b[i] - mtr::detail::rowProduct(li, x, i)) / li[i];
    }
    // L^T x = y along the rows of L: each solved unknown leaves the ones before it.
    for (std::size_t i = P; i-- > 0;) {
        const double* li = L.data() + i * P;
        const double xi = x[i] / li[i];
        x[i] = xi;
        for (std::size_t k = 0; k < i; ++k) x[k] -= li[k] * xi;
    }
    return true;
}

double traceOfInverse(const std::vector<double>& L, std::size_t P, std::vector<double>& scratch) {
    scratch.assign(P * kLanes, 0.0);
    Lanes* X = reinterpret_cast<Lanes*>(scratch.data());
    double trace = 0.0;
    // Columns past P, in the last group, stay zero.
    lanemath::atKernelLevel([&] {
        for (std::size_t c0 = 0; c0 < P; c0 += kLanes) trace += squaresOfInverseColumns(L.data(), P, c0, X);
    });
    return trace;
}

}  // namespace cholesky
