/*
 * Tests of LU factorisation, inversion, LU solving, the singular value decomposition, the
 * pseudo-inverse and the norm. Singular and wrongly shaped inputs must return false or NaN results
 * and write exact reports; random inputs are checked through residuals, reconstruction,
 * orthogonality and the Moore-Penrose identities; and three SVDs are compared bit for bit through
 * byte hashes. The helpers identity, allNaN, expectValidSvd and fingerprint build the expected
 * values the tests compare against.
 */
#include "matrix/mtr.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>

using mtr::Full;
using mtr::Vector;
using mtrtest::fromRows;
using mtrtest::maxAbsDiff;
using mtrtest::random;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The exact report inv writes for a singular input: ERROR level, class mtr::lu.
const std::string kSingularInv =
    "ERROR from Matrix library:\nClass ..... : mtr::lu\nFunction .. : inv()\nMessage ... : singular matrix\n";

Full<double> identity(std::size_t n) {
    Full<double> I(n, n, 0.0);
    for (std::size_t i = 0; i < n; ++i) I(i, i) = 1.0;
    return I;
}

// An empty matrix counts as all NaN, because all_of holds on an empty range.
bool allNaN(const Full<double>& m) {
    return std::all_of(m.data(), m.data() + m.size(), [](double x) { return std::isnan(x); });
}

TEST(MtrLu, PermutationMatrixExchangesRows) {
    Full<double> a = fromRows(2, 2, {0, 1, 1, 0});
    Vector<std::size_t> piv;
    ASSERT_TRUE(mtr::lu(a, piv));
    ASSERT_EQ(piv.size(), 2u);
    // Step 0 picks row 1, whose column-0 entry is 1 against 0; step 1 has only row 1 left, so both
    // recorded rows are 1.
    EXPECT_EQ(piv[0], 1u);
    EXPECT_EQ(piv[1], 1u);
    const Full<double> p = fromRows(2, 2, {0, 1, 1, 0});
    // A permutation matrix of zeros and ones is its own inverse here, and the result must match it
    // exactly.
    EXPECT_EQ(maxAbsDiff(mtr::inv(p), p), 0.0);
}

TEST(MtrLu, TiesPickTheFirstLargestRow) {
    Full<double> a = fromRows(3, 3, {1, 1, 1, -2, 0, 1, 2, 1, 0});
    Vector<std::size_t> piv;
    ASSERT_TRUE(mtr::lu(a, piv));
    // Column 0 holds 1, -2, 2: rows 1 and 2 tie on magnitude 2 and the first, row 1, must be
    // chosen.
    EXPECT_EQ(piv[0], 1u);
}

// A zero pivot anywhere, the last one included, is a failure: the solve must not divide
// by it and the inverse must say "singular matrix".
TEST(MtrLu, ZeroPivotFailsIncludingTheLastOne) {
    const Full<double> cases[] = {fromRows(2, 2, {0, 0, 0, 1}),  // first column zero
                                  fromRows(2, 2, {1, 2, 2, 4}),  // only the last pivot is zero
                                  fromRows(1, 1, {0})};
    for (const Full<double>& c : cases) {
        Full<double> a = c;
        Vector<std::size_t> piv;
        EXPECT_FALSE(mtr::lu(a, piv));

        // x is a 1x1 holding 42, so any write to it by a failing solve would show.
        Full<double> a2 = c, b(c.rows(), 1, 1.0), x(1, 1, 42.0);
        EXPECT_FALSE(mtr::luSolve(x, a2, b));
        EXPECT_EQ(x.size(), 1u);  // untouched
        EXPECT_EQ(x(0, 0), 42.0);

        CaptureStderr();
        const Full<double> r = mtr::inv(c);
        EXPECT_EQ(GetCapturedStderr(), kSingularInv);
        // The failed inverse keeps the input's row count and is filled with NaN.
        EXPECT_EQ(r.rows(), c.rows());
        EXPECT_TRUE(allNaN(r));
    }
}

// One duplicated sample point makes a kernel matrix exactly singular; wherever the two
// equal rows sit, the factorisation must notice.
TEST(MtrLu, DuplicatedRowIsSingularInAnyPosition) {
    const std::size_t n = 7;
    const Full<double> base = random(n, n, 11);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (i == j) continue;
            Full<double> a = base;
            // Row i is copied over row j, for all 42 ordered pairs of a 7x7 matrix, so the equal
            // rows take every position.
            for (std::size_t c = 0; c < n; ++c) a(j, c) = a(i, c);
            Vector<std::size_t> piv;
            EXPECT_FALSE(mtr::lu(a, piv)) << "row " << i << " copied to " << j;
        }
}

TEST(MtrLu, NaNDoesNotStopTheFactorisation) {
    Full<double> a = fromRows(2, 2, {NAN, 1, 1, 2});
    Vector<std::size_t> piv;
    // NaN is not a zero pivot: the factorisation is expected to report success.
    EXPECT_TRUE(mtr::lu(a, piv));
}

TEST(MtrInverse, SmallExamples) {
    const Full<double> r = mtr::inv(fromRows(1, 1, {4}));
    ASSERT_EQ(r.size(), 1u);
    // 1 / 4 = 0.25 is exact.
    EXPECT_EQ(r(0, 0), 0.25);
    EXPECT_EQ(mtr::inv(Full<double>()).size(), 0u);
}

TEST(MtrInverse, RandomMatricesTimesInverseIsIdentity) {
    // Sizes up to 260, each with its own seed.
    for (std::size_t n : {2, 3, 5, 17, 40, 100, 260}) {
        const Full<double> a = random(n, n, unsigned(n));
        const Full<double> ai = mtr::inv(a);
        EXPECT_LT(maxAbsDiff(a * ai, identity(n)), 1e-9) << n;
        EXPECT_LT(maxAbsDiff(ai * a, identity(n)), 1e-9) << n;
    }
}

TEST(MtrLuSolve, ResidualIsSmallForAnyNumberOfRightHandSides) {
    for (std::size_t n : {1, 4, 33, 150})
        for (std::size_t m : {1, 3, 7, 64}) {
            const Full<double> a = random(n, n, unsigned(n * 100 + m)), b = random(n, m, unsigned(m));
            // Copies go to the solver so that a and b stay intact for the residual check; x starts
            // empty and must come back n x m.
            Full<double> af = a, bp = b, x;
            ASSERT_TRUE(mtr::luSolve(x, af, bp));
            ASSERT_EQ(x.rows(), n);
            ASSERT_EQ(x.cols(), m);
            EXPECT_LT(maxAbsDiff(a * x, b), 1e-9) << n << " " << m;
        }
}

TEST(MtrLuSolve, SolvesIntoTheRightHandSideItself) {
    const Full<double> a = random(20, 20, 3), b = random(20, 5, 4);
    Full<double> af = a, bx = b;
    // The same object serves as right-hand side and solution.
    ASSERT_TRUE(mtr::luSolve(bx, af, bx));
    EXPECT_LT(maxAbsDiff(a * bx, b), 1e-10);
}

TEST(MtrLuSolve, WrongShapesAreReported) {
    // A 3x2 is not square, and b2 below has 2 rows against 3.
    Full<double> a = random(3, 2, 1), b = random(3, 1, 2), x(1, 1, 5.0);
    CaptureStderr();
    EXPECT_FALSE(mtr::luSolve(x, a, b));
    Full<double> sq = random(3, 3, 3), b2 = random(2, 1, 4);
    EXPECT_FALSE(mtr::luSolve(x, sq, b2));
    const Full<double> r = mtr::inv(a);
    const std::string out = GetCapturedStderr();
    EXPECT_NE(out.find("Function .. : luSolve()\nMessage ... : square matrix expected"), std::string::npos);
    EXPECT_NE(out.find("Function .. : luSolve()\nMessage ... : wrong dimensions"), std::string::npos);
    EXPECT_NE(out.find("Function .. : inv()\nMessage ... : square matrix expected"), std::string::npos);
    EXPECT_EQ(x(0, 0), 5.0);
    // A non-square input also gives NaN results.
    EXPECT_TRUE(allNaN(r));
}

// U diag(w) V^T, with checks that U has orthonormal columns (when m >= n), V is orthogonal
// and the singular values are non-negative.
void expectValidSvd(const Full<double>& a, double tol) {
    // svd works in place: u enters as a copy of a and leaves as U (m x n), with w 1 x n and V n x
    // n.
    Full<double> u = a, w, v;
    ASSERT_TRUE(mtr::svd(u, w, v));
    const std::size_t m = a.rows(), n = a.cols();
    ASSERT_EQ(u.rows(), m);
    ASSERT_EQ(u.cols(), n);
    ASSERT_EQ(w.rows(), 1u);
    ASSERT_EQ(w.cols(), n);
    ASSERT_EQ(v.rows(), n);
    ASSERT_EQ(v.cols(), n);
    Full<double> ud = u;
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) ud(i, j) *= w[j];
    EXPECT_LE(maxAbsDiff(ud * mtrtest::transposed(v), a), tol) << m << "x" << n;
    EXPECT_LE(maxAbsDiff(mtrtest::transposed(v) * v, identity(n)), tol);
    // With m < n, U has more columns than rows and they cannot all be orthonormal, so the check is
    // skipped.
    if (m >= n) {
        EXPECT_LE(maxAbsDiff(mtrtest::transposed(u) * u, identity(n)), tol);
    }
    for (std::size_t j = 0; j < n; ++j) EXPECT_GE(w[j], 0.0);
}

TEST(MtrSvd, DiagonalWithNegativeEntry) {
    Full<double> u = fromRows(2, 2, {3, 0, 0, -2}), w, v;
    ASSERT_TRUE(mtr::svd(u, w, v));
    std::vector<double> sv{w[0], w[1]};
    // Only the set of singular values is checked here, so they are sorted first; -2 contributes 2.
    std::sort(sv.begin(), sv.end());
    EXPECT_DOUBLE_EQ(sv[0], 2.0);
    EXPECT_DOUBLE_EQ(sv[1], 3.0);
    expectValidSvd(fromRows(2, 2, {3, 0, 0, -2}), 1e-14);
}

TEST(MtrSvd, RandomMatricesAreReconstructed) {
    const std::pair<std::size_t, std::size_t> shapes[] = {{1, 1}, {1, 4},   {4, 1},    {5, 3},
                                                          {3, 5}, {50, 50}, {120, 80}, {80, 120}};
    unsigned seed = 30;
    for (auto [m, n] : shapes) expectValidSvd(random(m, n, seed++), 1e-11);
}

TEST(MtrSvd, RankDeficientAndZeroMatrices) {
    Full<double> a = random(6, 4, 9);
    // Column 3 = column 0 + 2 * column 1, so the rank is 3.
    for (std::size_t i = 0; i < 6; ++i) a(i, 3) = a(i, 0) + 2.0 * a(i, 1);
    expectValidSvd(a, 1e-12);
    // Tolerance 0: a zero matrix must be reconstructed exactly.
    expectValidSvd(Full<double>(3, 3, 0.0), 0.0);
}

// FNV-1a over the bytes of every element: one number that changes with any bit.
std::uint64_t fingerprint(const Full<double>& m) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t k = 0; k < m.size(); ++k) {
        std::uint64_t bits;
        // memcpy reads the double's bit pattern, so -0.0 and 0.0, or any change in the last bit,
        // give different hashes.
        std::memcpy(&bits, &m[k], sizeof bits);
        // Bytes are folded from least to most significant, element by element, so element order
        // matters too.
        for (int i = 0; i < 8; ++i) h = (h ^ ((bits >> (8 * i)) & 0xff)) * 1099511628211ull;
    }
    return h;
}

// Exact results of three decompositions, recorded when these were written: the singular
// values of the small ones and fingerprints of U, w and V. Any change to the arithmetic or its
// order shows here, before it shows as a change of the surfaces built on the SVD.
TEST(MtrSvd, ResultsAreReproducedBitForBit) {
    Full<double> deficient = random(40, 40, 79);
    // Column 39 = column 0 - column 20.
    for (std::size_t i = 0; i < 40; ++i) deficient(i, 39) = deficient(i, 0) - deficient(i, 20);
    struct Case {
        const char* what;
        Full<double> a;
        // Left empty for the 40x40 case, where only the fingerprints are compared.
        std::vector<double> w;  // all the singular values, where they are few
        std::uint64_t u, wPrint, v;
    } cases[] = {
        {"tall",
         random(7, 5, 77),
         {0x1.48efbb6bca9c8p+1, 0x1.0bcf8aa3eb609p+1, 0x1.67a32a720c38bp+0, 0x1.2af27d70f8733p-1, 0x1.22839209f760ap+0},
         0x1d17a9dfde6cbebbull,
         0xb2b01996c16c1c0aull,
         0x6332a86bc9c45cf9ull},
        {"wide",
         random(4, 6, 78),
         {0x1.e54c8cefad7e1p+0, 0x1.fffffa46f6a8ep-81, 0x1.37f8a6b7edddbp-1, 0x1.776f00e860a47p+0, 0x1.22b7e91e1cd05p+0,
          0x0p+0},
         0x3abfa9fa9c336ea1ull,
         0x93dcfd13f9d32831ull,
         0x2ddc58f70a2803bcull},
        {"rank deficient", deficient, {}, 0x1398a45031bb2a2aull, 0xfe6d43352d783929ull, 0xe4d61c9ba2ea3be7ull},
    };
    for (Case& c : cases) {
        Full<double> w, v;
        // c.a is decomposed in place, so fingerprint(c.a) below is the hash of U.
        ASSERT_TRUE(mtr::svd(c.a, w, v)) << c.what;
        if (!c.w.empty()) {
            // The values are compared in the order svd returns them, unsorted; the wide 4x6 case
            // still yields n = 6 values.
            EXPECT_EQ(std::vector<double>(w.data(), w.data() + w.size()), c.w) << c.what;
        }
        EXPECT_EQ(fingerprint(c.a), c.u) << c.what;
        EXPECT_EQ(fingerprint(w), c.wPrint) << c.what;
        EXPECT_EQ(fingerprint(v), c.v) << c.what;
    }
}

TEST(MtrPinv, ColumnVectorExample) {
    const Full<double> p = mtr::pinv(fromRows(2, 1, {3, 4}));
    ASSERT_EQ(p.rows(), 1u);
    ASSERT_EQ(p.cols(), 2u);
    // The pseudo-inverse of the column (3, 4) is (3, 4) / 25 = (0.12, 0.16).
    EXPECT_NEAR(p(0, 0), 0.12, 1e-15);
    EXPECT_NEAR(p(0, 1), 0.16, 1e-15);
}

// A zero singular value is not inverted: the pseudo-inverse of a zero matrix is zero, not
// a matrix of infinities.
TEST(MtrPinv, ZeroMatrixGivesZero) {
    const Full<double> p = mtr::pinv(Full<double>(2, 3, 0.0));
    // A 2x3 zero matrix gives a 3x2 zero matrix.
    ASSERT_EQ(p.rows(), 3u);
    ASSERT_EQ(p.cols(), 2u);
    for (std::size_t k = 0; k < p.size(); ++k) EXPECT_EQ(p[k], 0.0);
}

TEST(MtrPinv, MoorePenroseIdentitiesOnRandomMatrices) {
    Full<double> deficient = random(7, 5, 21);
    // Column 4 = column 1 - column 2, so the rank is 4.
    for (std::size_t i = 0; i < 7; ++i) deficient(i, 4) = deficient(i, 1) - deficient(i, 2);
    const Full<double> cases[] = {random(6, 3, 22), random(3, 6, 23), deficient, random(40, 40, 24)};
    for (const Full<double>& a : cases) {
        const Full<double> p = mtr::pinv(a);
        ASSERT_EQ(p.rows(), a.cols());
        ASSERT_EQ(p.cols(), a.rows());
        // The four Penrose conditions: A P A = A, P A P = P, and A P and P A symmetric.
        EXPECT_LT(maxAbsDiff(a * p * a, a), 1e-10);
        EXPECT_LT(maxAbsDiff(p * a * p, p), 1e-10);
        const Full<double> ap = a * p, pa = p * a;
        EXPECT_LT(maxAbsDiff(ap, mtrtest::transposed(ap)), 1e-10);
        EXPECT_LT(maxAbsDiff(pa, mtrtest::transposed(pa)), 1e-10);
    }
}

TEST(MtrNorm, VectorsAndMatrices) {
    EXPECT_EQ(mtr::norm(fromRows(1, 2, {3, 4})), 5.0);
    EXPECT_EQ(mtr::norm(fromRows(2, 1, {3, 4})), 5.0);
    // An empty 1x0 matrix has norm 0.
    EXPECT_EQ(mtr::norm(Full<double>(1, 0)), 0.0);
    // For diag(3, 4) the expected value is the largest singular value, 4, not 5, the square root
    // of the sum of squares.
    EXPECT_NEAR(mtr::norm(fromRows(2, 2, {3, 0, 0, 4})), 4.0, 1e-15);
    // Spectral norm of a random matrix: no unit vector is stretched more.
    const Full<double> a = random(9, 6, 5);
    const double s = mtr::norm(a);
    const Full<double> x = random(6, 1, 6);
    // |A x| <= |A| |x|, with a relative slack of 1e-12 for rounding.
    EXPECT_LE(mtr::norm(a * x), s * mtr::norm(x) * (1 + 1e-12));
}

}  // namespace
