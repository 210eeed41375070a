// Cholesky factorisation, the triangular solves and Householder QR with its least squares.
#include "matrix/factorizations.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using mtr::Full;
using mtr::Vector;
using mtrtest::fromRows;
using mtrtest::maxAbsDiff;
using mtrtest::naiveProduct;
using mtrtest::random;
using mtrtest::transposed;

namespace {

// B B^T + n I: symmetric and comfortably positive definite.
Full<double> randomSpd(std::size_t n, unsigned seed) {
    const Full<double> b = random(n, n, seed);
    Full<double> a = naiveProduct(b, transposed(b));
    for (std::size_t i = 0; i < n; ++i) a(i, i) += static_cast<double>(n);
    return a;
}

bool isLower(const Full<double>& l) {
    for (std::size_t i = 0; i < l.rows(); ++i)
        for (std::size_t j = i + 1; j < l.cols(); ++j)
            if (l(i, j) != 0.0) return false;
    return true;
}

TEST(MtrCholesky, HandWorkedFactors) {
    // [4 2; 2 5] = [2 0; 1 2] [2 1; 0 2]. The upper triangle is read as nothing: it is zeroed.
    Full<double> a = fromRows(2, 2, {4, 99, 2, 5});
    ASSERT_TRUE(mtr::cholesky(a));
    EXPECT_EQ(maxAbsDiff(a, fromRows(2, 2, {2, 0, 1, 2})), 0.0);

    // 4 = 2^2; 12 = 2 * 6, -16 = 2 * -8; 37 = 36 + 1; -43 = 6 * -8 + 1 * 5; 98 = 64 + 25 + 9.
    Full<double> b = fromRows(3, 3, {4, 12, -16, 12, 37, -43, -16, -43, 98});
    ASSERT_TRUE(mtr::cholesky(b));
    EXPECT_EQ(maxAbsDiff(b, fromRows(3, 3, {2, 0, 0, 6, 1, 0, -8, 5, 3})), 0.0);
}

TEST(MtrCholesky, ReconstructsRandomSpdMatrices) {
    // 70 and 150 take the blocked path, with one and with two blocks below the first.
    for (std::size_t n : {1, 5, 64, 70, 150}) {
        const Full<double> a = randomSpd(n, unsigned(n) + 40);
        Full<double> l = a;
        ASSERT_TRUE(mtr::cholesky(l)) << n;
        EXPECT_TRUE(isLower(l)) << n;
        EXPECT_LT(maxAbsDiff(naiveProduct(l, transposed(l)), a), 1e-12 * static_cast<double>(n)) << n;
    }
}

TEST(MtrCholesky, RefusesWhatIsNotPositiveDefinite) {
    const Full<double> cases[] = {
        fromRows(2, 2, {1, 2, 2, 1}),   // eigenvalues 3 and -1
        fromRows(2, 2, {1, 1, 1, 1}),   // singular: the second pivot is exactly 0
        fromRows(2, 2, {-1, 0, 0, 1}),  // the first pivot is negative
        fromRows(1, 1, {1e-310}),       // a pivot that is not a normalised double
        Full<double>(2, 3, 1.0),        // not square
    };
    for (const Full<double>& c : cases) {
        Full<double> a = c;
        EXPECT_FALSE(mtr::cholesky(a));
    }
    // A negative diagonal element in the second block of the blocked factorisation.
    Full<double> a = randomSpd(80, 7);
    a(75, 75) = -1.0;
    EXPECT_FALSE(mtr::cholesky(a));
}

TEST(MtrCholesky, StripsOfAnyWidthFactorAndThePivotTestIsTheCallers) {
    // 150 rows: two blocks below the first, so the strips of the rows below them meet both
    // the products between strips and the update of the blocks further down.
    const std::size_t n = 150;
    const Full<double> a = randomSpd(n, 21);
    const auto positive = [](double pivot) { return pivot > 0.0; };
    std::vector<double> panel;
    for (std::size_t strip : {1, 8, 64}) {
        Full<double> l = a;
        ASSERT_TRUE(mtr::choleskyInPlace(l.data(), n, strip, panel, positive)) << strip;
        EXPECT_TRUE(isLower(l)) << strip;
        EXPECT_LT(maxAbsDiff(naiveProduct(l, transposed(l)), a), 1e-12 * static_cast<double>(n)) << strip;
    }
    // The pivot test is the caller's: a NaN pivot is refused by one that asks for a positive one.
    Full<double> nan = a;
    nan(100, 100) = std::nan("");
    EXPECT_FALSE(mtr::choleskyInPlace(nan.data(), n, 8, panel, positive));
}

TEST(MtrTriangular, InverseOfTheFactorAndOfTheMatrix) {
    // 130: three blocks of rows, the last one short.
    const std::size_t n = 130;
    const Full<double> a = randomSpd(n, 5);
    Full<double> l = a;
    ASSERT_TRUE(mtr::cholesky(l));
    const Full<double> factor = l;
    Full<double> x(n, n), inverse(n, n);
    std::vector<double> rows;
    mtr::invertLower(l.data(), n, x.data(), rows);
    EXPECT_TRUE(isLower(x));
    Full<double> identity(n, n, 0.0);
    for (std::size_t i = 0; i < n; ++i) identity(i, i) = 1.0;
    EXPECT_LT(maxAbsDiff(naiveProduct(factor, x), identity), 1e-12);
    mtr::inverseFromInverseFactor(x.data(), n, l.data(), inverse.data());
    // Only the lower triangle is asked for: mirror it before multiplying.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = i + 1; k < n; ++k) inverse(i, k) = inverse(k, i);
    EXPECT_LT(maxAbsDiff(naiveProduct(a, inverse), identity), 1e-12);
}

TEST(MtrTriangular, HandWorkedSolves) {
    const Full<double> l = fromRows(2, 2, {2, 0, 1, 2});
    // [2 0; 1 2] X = [2 4; 5 6]: X = [1 2; (5 - 1) / 2 (6 - 2) / 2].
    Full<double> z = fromRows(2, 2, {2, 4, 5, 6});
    ASSERT_TRUE(mtr::solveLower(l, z));
    EXPECT_EQ(maxAbsDiff(z, fromRows(2, 2, {1, 2, 2, 2})), 0.0);

    // [2 1; 0 2] x = [4 4]: x1 = 2, x0 = (4 - 2) / 2.
    Full<double> x = fromRows(2, 1, {4, 4});
    ASSERT_TRUE(mtr::solveLowerTransposed(l, x));
    EXPECT_EQ(maxAbsDiff(x, fromRows(2, 1, {1, 2})), 0.0);

    Full<double> wrong = fromRows(3, 1, {1, 2, 3});
    EXPECT_FALSE(mtr::solveLower(l, wrong));
    EXPECT_FALSE(mtr::solveLowerTransposed(l, wrong));
    EXPECT_EQ(maxAbsDiff(wrong, fromRows(3, 1, {1, 2, 3})), 0.0) << "untouched";
}

TEST(MtrTriangular, SolvesWithARandomFactor) {
    Full<double> l = randomSpd(30, 3);
    ASSERT_TRUE(mtr::cholesky(l));
    const Full<double> b = random(30, 4, 4);
    Full<double> x = b;
    ASSERT_TRUE(mtr::solveLower(l, x));
    EXPECT_LT(maxAbsDiff(naiveProduct(l, x), b), 1e-12);

    // Narrow right-hand sides have their own loop: the same roundings as the plain forward
    // substitution, column by column.
    for (std::size_t columns = 1; columns <= 6; ++columns) {
        const Full<double> rhs = random(30, columns, 10 + static_cast<unsigned>(columns));
        Full<double> z = rhs;
        ASSERT_TRUE(mtr::solveLower(l, z));
        for (std::size_t c = 0; c < columns; ++c)
            for (std::size_t i = 0; i < 30; ++i) {
                double sum = rhs(i, c);
                for (std::size_t k = 0; k < i; ++k) sum -= l(i, k) * z(k, c);
                ASSERT_EQ(z(i, c), sum / l(i, i)) << columns << " columns, row " << i;
            }
    }

    const Full<double> c = random(30, 1, 5);
    Full<double> y = c;
    ASSERT_TRUE(mtr::solveLowerTransposed(l, y));
    EXPECT_LT(maxAbsDiff(naiveProduct(transposed(l), y), c), 1e-12);
}

// Q R from the factors as qrTransposed lays them out: R from the rows before the diagonal and
// rdiag, Q by applying the reflections to the first p unit vectors, the last one first.
void expandQr(const Full<double>& qrt, const Vector<double>& rdiag, Full<double>& q, Full<double>& r) {
    const std::size_t p = qrt.rows(), n = qrt.cols();
    r = Full<double>(p, p, 0.0);
    for (std::size_t k = 0; k < p; ++k) {
        r(k, k) = rdiag[k];
        for (std::size_t j = 0; j < k; ++j) r(j, k) = qrt(k, j);
    }
    q = Full<double>(n, p, 0.0);
    for (std::size_t c = 0; c < p; ++c) {
        std::vector<double> y(n, 0.0);
        y[c] = 1.0;
        for (std::size_t k = p; k-- > 0;) {
            double t = 0.0;
            for (std::size_t i = k; i < n; ++i) t += qrt(k, i) * y[i];
            t = -t / qrt(k, k);
            for (std::size_t i = k; i < n; ++i) y[i] += t * qrt(k, i);
        }
        for (std::size_t i = 0; i < n; ++i) q(i, c) = y[i];
    }
}

TEST(MtrQr, HandWorkedLeastSquares) {
    // One column (3, 4): its norm 5 with the sign of 3 makes R = [-5], and b = (3, 4) is
    // exactly -5 times Q's column, so x = 1.
    Full<double> at = fromRows(1, 2, {3, 4});
    Vector<double> rdiag;
    ASSERT_TRUE(mtr::qrTransposed(at, rdiag));
    ASSERT_EQ(rdiag.size(), 1u);
    EXPECT_EQ(rdiag[0], -5.0);
    Full<double> b = fromRows(2, 1, {3, 4}), x;
    ASSERT_TRUE(mtr::qrLeastSquares(at, rdiag, b, x));
    ASSERT_EQ(x.rows(), 1u);
    EXPECT_NEAR(x[0], 1.0, 1e-15);

    // a + c t through (0, 0), (1, 1), (2, 1), (3, 2): the normal equations [4 6; 6 14] =
    // [4; 9] give a = 2 / 20 and c = 12 / 20.
    Full<double> line = fromRows(2, 4, {1, 1, 1, 1, 0, 1, 2, 3});
    ASSERT_TRUE(mtr::qrTransposed(line, rdiag));
    Full<double> y = fromRows(4, 1, {0, 1, 1, 2}), fit;
    ASSERT_TRUE(mtr::qrLeastSquares(line, rdiag, y, fit));
    ASSERT_EQ(fit.rows(), 2u);
    EXPECT_NEAR(fit[0], 0.1, 1e-15);
    EXPECT_NEAR(fit[1], 0.6, 1e-15);
}

TEST(MtrQr, ReconstructsARandomMatrix) {
    const Full<double> a = random(12, 4, 8);
    Full<double> at = transposed(a);
    Vector<double> rdiag;
    ASSERT_TRUE(mtr::qrTransposed(at, rdiag));
    Full<double> q, r;
    expandQr(at, rdiag, q, r);
    EXPECT_LT(maxAbsDiff(naiveProduct(q, r), a), 1e-14);
    Full<double> identity(4, 4, 0.0);
    for (std::size_t i = 0; i < 4; ++i) identity(i, i) = 1.0;
    EXPECT_LT(maxAbsDiff(naiveProduct(transposed(q), q), identity), 1e-14);

    // The least-squares residual is orthogonal to every column.
    const Full<double> b = random(12, 1, 9);
    Full<double> qtb = b, x;
    ASSERT_TRUE(mtr::qrLeastSquares(at, rdiag, qtb, x));
    Full<double> residual = b - naiveProduct(a, x);
    EXPECT_LT(maxAbsDiff(naiveProduct(transposed(a), residual), Full<double>(4, 1, 0.0)), 1e-13);
}

TEST(MtrQr, RefusesDependentColumnsAndMismatchedSizes) {
    // The second column is zero: nothing to reflect.
    Full<double> at = fromRows(2, 3, {1, 1, 1, 0, 0, 0});
    Vector<double> rdiag;
    EXPECT_FALSE(mtr::qrTransposed(at, rdiag));

    Full<double> good = fromRows(1, 2, {3, 4});
    ASSERT_TRUE(mtr::qrTransposed(good, rdiag));
    Full<double> shortB = fromRows(1, 1, {3}), x;
    EXPECT_FALSE(mtr::qrLeastSquares(good, rdiag, shortB, x));
}

}  // namespace
