/*
 * Tests of the error report, the realloc-backed Vector, Full's arithmetic and shape changes, and
 * the row-product kernels behind the Gram matrix. Where a failure is expected, each test captures
 * standard error and compares the exact report text, so these strings pin both the format built by
 * report() and the class and function names the library passes in. Kernel results are checked
 * against plain loops: products and Gram entries within a tolerance that grows with the inner
 * length, and gemmSimple bit for bit.
 */
#include "matrix/mtr.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using mtr::Full;
using mtr::Vector;
using mtrtest::fromRows;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The exact text Vector::allocate writes with code 1 at level 2: header, class and function lines,
// the code text, an empty user message and the final newline. The impossible-size test expects it
// once for each failing Full and Vector, so Full's allocation failures must also arrive with these
// class and function names.
const std::string kAllocationReport =
    "ERROR from Matrix library:\nClass ..... : mtr::Vector\nFunction .. : Vector()\nMessage ... : allocation failed\n";

TEST(MtrReport, PrintsLevelHeaderAndCodeText) {
    CaptureStderr();
    // No format and a code other than 8, so the message part is empty and only the code text
    // "singular matrix" appears.
    mtr::report(7, 2, "mtr::lu", "inv()");
    // Code 8 is the only code whose format is used; its code text is empty, so the line reads
    // "Message ... : " followed directly by "value 3 of x".
    mtr::report(8, 1, "cls", "fn()", "value %d of %s", 3, "x");
    // The format is ignored because the code is not 8, so "ignored 1" never appears; level 0
    // passes only while the minimum level is still 0.
    mtr::report(3, 0, "cls", "fn()", "ignored %d", 1);
    // Code 42 falls outside 0..9 and prints "unknown error"; null class and function names print
    // as empty fields.
    mtr::report(42, 3, nullptr, nullptr);
    mtr::report(1, 9, "cls", "fn()");  // beyond the named levels: printed, process goes on
    EXPECT_EQ(
        GetCapturedStderr(),
        "ERROR from Matrix library:\nClass ..... : mtr::lu\nFunction .. : inv()\nMessage ... : singular matrix\n"
        "WARNING from Matrix library:\nClass ..... : cls\nFunction .. : fn()\nMessage ... : value 3 of x\n"
        "INFO from Matrix library:\nClass ..... : cls\nFunction .. : fn()\nMessage ... : index out of bounds\n"
        "FATAL ERROR from Matrix library:\nClass ..... : \nFunction .. : \nMessage ... : unknown error\n"
        "FATAL ERROR from Matrix library:\nClass ..... : cls\nFunction .. : fn()\nMessage ... : allocation failed\n");
}

TEST(MtrReport, MinimumLevelDropsLowerReports) {
    // The minimum level is one atomic shared by the whole process, so it is raised just around
    // this capture.
    mtr::setReportMinLevel(2);
    CaptureStderr();
    // Level 1 is below 2 and is dropped before anything is formatted.
    mtr::report(4, 1, "c", "f");
    mtr::report(4, 2, "c", "f");
    const std::string out = GetCapturedStderr();
    // Restored before the check so the later tests, which expect INFO and WARNING reports, see the
    // default 0 even when this expectation fails.
    mtr::setReportMinLevel(0);
    EXPECT_EQ(out, "ERROR from Matrix library:\nClass ..... : c\nFunction .. : f\nMessage ... : wrong dimensions\n");
}

TEST(MtrVector, EmptyObjectsOwnABlock) {
    // A count of 0 still allocates max(0, 1) = 1 element, so the pointer is non-null while size()
    // is 0.
    Vector<double> v0(0);
    Full<double> f;
    EXPECT_EQ(v0.size(), 0u);
    EXPECT_EQ(f.size(), 0u);
    EXPECT_EQ(f.rows(), 0u);
    EXPECT_EQ(f.cols(), 0u);
    ASSERT_NE(v0.data(), nullptr);
    ASSERT_NE(f.data(), nullptr);
    v0[0] = 1.0;  // the spare element is usable
    f[0] = 2.0;
    EXPECT_EQ(v0[0] + f[0], 3.0);
}

TEST(MtrVector, ResizeZeroFillsOnlyTheNewTail) {
    // The constructor leaves elements uninitialised, so they are assigned before the resize is
    // checked.
    Vector<double> v(3);
    v[0] = 1, v[1] = 2, v[2] = 3;
    // The zero fill starts at the old size, so indices 3 to 5 become 0 and 0 to 2 keep 1, 2, 3.
    ASSERT_TRUE(v.resize(6));
    EXPECT_EQ(v.size(), 6u);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(v[k], k < 3 ? double(k + 1) : 0.0) << k;
    // Shrinking reallocates to 2 elements and keeps the surviving prefix.
    ASSERT_TRUE(v.resize(2));
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1], 2.0);
    // An integer element type: T(0) fills indices 0 to 3 of a vector that started at size 0.
    Vector<std::size_t> piv(0);
    ASSERT_TRUE(piv.resize(4));
    EXPECT_EQ(piv[3], 0u);
}

TEST(MtrVector, CopyAndMoveAreValueSemantics) {
    Full<double> a = fromRows(2, 3, {1, 2, 3, 4, 5, 6});
    // The copy owns its own block, so writing b(0, 0) must leave a(0, 0) at 1.
    Full<double> b(a);
    b(0, 0) = 9;
    EXPECT_EQ(a(0, 0), 1.0);
    Full<double> c(1, 1, 0.0);
    c = a;
    EXPECT_EQ(c.rows(), 2u);
    EXPECT_EQ(c.cols(), 3u);
    EXPECT_EQ(c(1, 2), 6.0);
    c = c;  // self-assignment keeps the contents
    EXPECT_EQ(c(1, 2), 6.0);
    Full<double> d;
    // A move hands the block over and leaves the source with a null block and size 0, which Full
    // is expected to pass through.
    d = std::move(c);
    EXPECT_EQ(c.data(), nullptr);
    EXPECT_EQ(d(1, 0), 4.0);
    Full<double> e(std::move(d));
    EXPECT_EQ(d.data(), nullptr);
    EXPECT_EQ(e.size(), 6u);
}

TEST(MtrVector, ImpossibleSizesAreReportedAndLeaveObjectsUsable) {
    // huge * huge is 2^80 elements, which overflows size_t.
    const std::size_t huge = std::size_t(1) << 40;
    CaptureStderr();
    Full<double> f(huge, huge);  // element count overflows
    // SIZE_MAX / 4 elements of 8 bytes exceed PTRDIFF_MAX, so allocate refuses before realloc is
    // called and the vector ends with size 0.
    Vector<double> v(SIZE_MAX / 4);
    Full<double> g = fromRows(2, 2, {1, 2, 3, 4});
    // Both calls must fail, report once each and leave g as a 2x2 holding its old values.
    const bool resized = g.resize(huge, huge);
    const bool reshaped = g.reshape(SIZE_MAX, 2);
    const std::string out = GetCapturedStderr();
    EXPECT_EQ(out, kAllocationReport + kAllocationReport + kAllocationReport + kAllocationReport);
    EXPECT_EQ(f.size(), 0u);
    EXPECT_EQ(f.rows(), 0u);
    EXPECT_EQ(v.size(), 0u);
    EXPECT_FALSE(resized);
    EXPECT_FALSE(reshaped);
    EXPECT_EQ(g.rows(), 2u);
    EXPECT_EQ(g(1, 1), 4.0);
    // f holds nothing, so its copy has to come out with size 0 as well.
    Full<double> copy(f);  // a failed object copies and destroys cleanly
    EXPECT_EQ(copy.size(), 0u);
}

// A 1x1 operand acts as a scalar against any shape, on either side of +, -, += and -=.
TEST(MtrArithmetic, ScalarRule) {
    const Full<double> m = fromRows(3, 2, {1, 2, 3, 4, 5, 6});
    const Full<double> s(1, 1, 10.0);

    Full<double> a = s;
    a += m;  // 1x1 + matrix takes the matrix shape
    EXPECT_EQ(a.rows(), 3u);
    EXPECT_EQ(a.cols(), 2u);
    // 10 + m(2, 1) = 10 + 6.
    EXPECT_EQ(a(2, 1), 16.0);

    Full<double> b = s;
    b -= m;  // s - M in M's shape
    EXPECT_EQ(b.rows(), 3u);
    // 10 - 1 = 9 and, below, 10 - 6 = 4.
    EXPECT_EQ(b(0, 0), 9.0);
    EXPECT_EQ(b(2, 1), 4.0);

    Full<double> c = m;
    c -= s;
    // 3 - 10 = -7; next, 2 + 10 = 12 and 10 - 4 = 6.
    EXPECT_EQ(c(1, 0), -7.0);
    EXPECT_EQ((m + s)(0, 1), 12.0);
    EXPECT_EQ((s - m)(1, 1), 6.0);
    EXPECT_EQ((m - m)(2, 0), 0.0);

    Full<double> self(1, 1, 4.0);
    // The operand is the target itself: 4 + 4 = 8, then 8 - 8 = 0.
    self += self;
    EXPECT_EQ(self(0, 0), 8.0);
    self -= self;
    EXPECT_EQ(self(0, 0), 0.0);

    // Each element is a single multiplication, so exact equality holds.
    const Full<double> left = s * m, right = m * s, scaled = m * 0.5;
    EXPECT_EQ(left.rows(), 3u);
    EXPECT_EQ(right.cols(), 2u);
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(left[k], 10.0 * m[k]);
        EXPECT_EQ(right[k], m[k] * 10.0);
        EXPECT_EQ(scaled[k], m[k] * 0.5);
    }
}

// 2x2 and 3x2 differ in element count (4 against 6), so neither operand may be read past its end.
TEST(MtrArithmetic, MismatchedShapesAreReportedNotRead) {
    Full<double> a = fromRows(2, 2, {1, 2, 3, 4});
    const Full<double> b = fromRows(3, 2, {1, 1, 1, 1, 1, 1});
    CaptureStderr();
    a += b;
    a -= b;
    // Inner dimensions 2 and 3 differ: the report is written and the result is empty.
    const Full<double> p = a * b;  // 2x2 * 3x2
    const std::string out = GetCapturedStderr();
    EXPECT_NE(out.find("Function .. : operator +=\nMessage ... : wrong dimensions"), std::string::npos);
    EXPECT_NE(out.find("Function .. : operator -=\nMessage ... : wrong dimensions"), std::string::npos);
    // The function field is "operator * " with a trailing space, matched exactly.
    EXPECT_NE(out.find("Class ..... : mtr::Full\nFunction .. : operator * \nMessage ... : wrong dimensions"),
              std::string::npos);
    EXPECT_EQ(a(1, 1), 4.0);
    EXPECT_EQ(p.size(), 0u);

    // Same element count, other orientation: element-wise as specified.
    Full<double> row = fromRows(1, 3, {1, 2, 3});
    // 1x3 and 3x1 both hold 3 elements, so they add by position: 3 + 30 = 33, and the result keeps
    // the 1x3 shape.
    row += fromRows(3, 1, {10, 20, 30});
    EXPECT_EQ(row(0, 2), 33.0);
}

TEST(MtrArithmetic, ProductMatchesReferenceAcrossKernelPaths) {
    // Thin, small, tile-aligned and ragged shapes: the column-cached loop, the unpacked
    // loop and the blocked kernel with partial edge tiles.
    const std::tuple<std::size_t, std::size_t, std::size_t> shapes[] = {
        {2, 3, 4}, {5, 1, 7}, {7, 5, 1}, {40, 40, 3}, {16, 24, 8}, {37, 53, 71}, {130, 257, 129}, {300, 600, 50}};
    unsigned seed = 1;
    // Each tuple is (m, k, n): a is m x k and b is k x n.
    for (auto [m, k, n] : shapes) {
        const Full<double> a = mtrtest::random(m, k, seed++), b = mtrtest::random(k, n, seed++);
        const Full<double> r = a * b;
        ASSERT_EQ(r.rows(), m);
        ASSERT_EQ(r.cols(), n);
        // Rounding error grows with the number of terms in each sum, so the bound scales with k;
        // for 257 terms it is about 2.6e-10.
        EXPECT_LT(mtrtest::maxAbsDiff(r, mtrtest::naiveProduct(a, b)), 1e-12 * double(k)) << m << "x" << k << "x" << n;
    }
    // Empty inner dimension: every element is an empty sum.
    Full<double> e1(3, 0), e2(0, 4);
    // A 3x0 times 0x4 gives a 3x4 result of twelve empty sums.
    const Full<double> z = e1 * e2;
    ASSERT_EQ(z.size(), 12u);
    for (std::size_t i = 0; i < z.size(); ++i) EXPECT_EQ(z[i], 0.0);
}

TEST(MtrArithmetic, UnpackedProductRoundsAsThePlainLoopOnEveryProcessor) {
    // The unpacked product runs on wider vector units where there are some, with no fused
    // multiply-adds: each element must still take exactly the plain loop's roundings.
    const Full<double> a = mtrtest::random(9, 13, 21), b = mtrtest::random(13, 37, 22);
    Full<double> c = mtrtest::random(9, 37, 23), reference = c;
    const double alpha = -0.7;
    // Row-major operands whose leading dimensions equal their column counts: C (9x37) += alpha * A
    // (9x13) * B (13x37).
    mtr::detail::gemmSimple(9, 37, 13, alpha, a.data(), 13, b.data(), 37, c.data(), 37);
    for (std::size_t i = 0; i < 9; ++i)
        for (std::size_t p = 0; p < 13; ++p) {
            // alpha is applied to a(i, p) first, then each product is added for p in ascending
            // order, so ASSERT_EQ demands the same roundings with no tolerance.
            const double aip = alpha * a(i, p);
            for (std::size_t j = 0; j < 37; ++j) reference(i, j) += aip * b(p, j);
        }
    for (std::size_t k = 0; k < c.size(); ++k) ASSERT_EQ(c[k], reference[k]) << k;
}

TEST(MtrArithmetic, GramMatrixOfRowsOnAndBelowTheDiagonal) {
    // Row counts that leave rows and columns past the last whole tile; lengths with and
    // without a tail past the last whole vector.
    for (auto [n, k] : {std::pair<std::size_t, std::size_t>{1, 3}, {6, 17}, {13, 64}, {81, 425}}) {
        const Full<double> a = mtrtest::random(n, k, 41);
        // C starts random rather than zero, so the test sees additions, not plain writes.
        Full<double> c = mtrtest::random(n, n, 42);
        const Full<double> start = c;
        mtr::detail::addRowGramLower(n, k, a.data(), k, c.data(), n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                double sum = 0.0;
                for (std::size_t p = 0; p < k; ++p) sum += a(i, p) * a(j, p);
                if (j > i)
                    ASSERT_EQ(c(i, j), start(i, j)) << "above the diagonal, " << n << "x" << k;
                else
                    ASSERT_NEAR(c(i, j), start(i, j) + sum, 1e-12 * double(k))
                        << i << "," << j << " of " << n << "x" << k;
            }
    }
}

TEST(MtrArithmetic, EveryRowProductTileThisProcessorRuns) {
    // The Gram matrix above runs the widest tile only; the narrower ones are checked here.
    const Full<double> a = mtrtest::random(8, 37, 43);
    std::vector<std::pair<mtr::detail::RowProductTile, std::size_t>> tiles;
#ifdef MTR_X86_KERNELS
    __builtin_cpu_init();
    // Only tiles the processor supports are added; elsewhere the list stays empty and nothing is
    // checked.
    if (__builtin_cpu_supports("avx512f")) tiles.push_back({&mtr::detail::rowProductsAvx512, 4});
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        tiles.push_back({&mtr::detail::rowProductsAvx2, 2});
#endif
    const double* rows[4] = {a.data(), a.data() + 37, a.data() + 74, a.data() + 111};
    const double* others[4] = {a.data() + 148, a.data() + 185, a.data() + 222, a.data() + 259};
    for (auto [tile, nb] : tiles)
        for (std::size_t k : {1, 4, 8, 13, 37}) {
            // Sixteen entries hold the widest tile, 4 x 4.
            double sums[16];
            tile(k, rows, others, sums);
            for (std::size_t i = 0; i < 4; ++i)
                for (std::size_t j = 0; j < nb; ++j)
                    ASSERT_NEAR(sums[i * nb + j], mtr::detail::rowProduct(rows[i], others[j], k), 1e-13 * double(k))
                        << "tile of " << nb << " columns, length " << k;
        }
}

TEST(MtrShape, Transpose) {
    Full<double> v = fromRows(1, 4, {1, 2, 3, 4});
    v.transpose();
    EXPECT_EQ(v.rows(), 4u);
    EXPECT_EQ(v.cols(), 1u);
    EXPECT_EQ(v(2, 0), 3.0);

    Full<double> m = fromRows(2, 3, {1, 2, 3, 4, 5, 6});
    m.transpose();
    ASSERT_EQ(m.rows(), 3u);
    ASSERT_EQ(m.cols(), 2u);
    const double expected[] = {1, 4, 2, 5, 3, 6};
    // The transpose is laid out row-major: rows (1, 4), (2, 5), (3, 6).
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(m[k], expected[k]);

    // One square and one non-square shape; transposing only moves values, so equality is exact.
    for (auto [r, c] : {std::pair<std::size_t, std::size_t>{70, 70}, {45, 101}}) {
        const Full<double> a = mtrtest::random(r, c, 7);
        Full<double> t = a;
        t.transpose();
        ASSERT_EQ(t.rows(), c);
        for (std::size_t i = 0; i < r; ++i)
            for (std::size_t j = 0; j < c; ++j) ASSERT_EQ(t(j, i), a(i, j));
    }
}

TEST(MtrShape, ReshapeExamples) {
    Full<double> m = fromRows(2, 2, {1, 2, 3, 4});
    // A different element count keeps each element at its (i, j) position, not in row-major order:
    // rows (1, 2) and (3, 4) become (1, 2, 0) and (3, 4, 0).
    ASSERT_TRUE(m.reshape(2, 3));
    const double wide[] = {1, 2, 0, 3, 4, 0};
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(m[k], wide[k]);
    // Shrinking back drops the added column, restoring 1, 2, 3, 4.
    ASSERT_TRUE(m.reshape(2, 2));
    const double back[] = {1, 2, 3, 4};
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(m[k], back[k]);

    Full<double> s = fromRows(2, 3, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(s.reshape(3, 2));  // same element count: row-major order kept
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(s[k], double(k + 1));
}

TEST(MtrShape, ReshapeKeepsSurvivingElementsForEveryShapePair) {
    // Every shape up to 4x4 into every shape up to 5x5, zero rows or columns included.
    for (std::size_t r0 = 0; r0 <= 4; ++r0)
        for (std::size_t c0 = 0; c0 <= 4; ++c0)
            for (std::size_t r = 0; r <= 5; ++r)
                for (std::size_t c = 0; c <= 5; ++c) {
                    if (r * c == r0 * c0) continue;  // order-preserving case, covered above
                    Full<double> m(r0, c0);
                    // Values start at 1, so a 0 can only come from padding.
                    for (std::size_t k = 0; k < m.size(); ++k) m[k] = double(k + 1);
                    const Full<double> old = m;
                    ASSERT_TRUE(m.reshape(r, c));
                    ASSERT_EQ(m.rows(), r);
                    ASSERT_EQ(m.cols(), c);
                    ASSERT_EQ(m.size(), r * c);
                    for (std::size_t i = 0; i < r; ++i)
                        for (std::size_t j = 0; j < c; ++j) {
                            // An element survives exactly when both of its indices fit the old
                            // shape; every other one must be zero.
                            const double want = (i < r0 && j < c0) ? old(i, j) : 0.0;
                            ASSERT_EQ(m(i, j), want)
                                << r0 << "x" << c0 << " -> " << r << "x" << c << " at " << i << "," << j;
                        }
                }
}

}  // namespace
