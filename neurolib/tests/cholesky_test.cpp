#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <matrix/rowgram.h>

#include "../src/cholesky.h"

namespace {

// A seeded symmetric positive definite matrix, J^T J + I of a random J, as the trainer
// builds its systems.
std::vector<double> systemOf(size_t P, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const size_t R = P + 5;
    std::vector<double> J(R * P), A(P * P, 0.0);
    for (double& v : J) v = uniform(random);
    for (size_t i = 0; i < P; ++i)
        for (size_t j = 0; j < P; ++j) {
            double sum = i == j ? 1.0 : 0.0;
            for (size_t r = 0; r < R; ++r) sum += J[r * P + i] * J[r * P + j];
            A[i * P + j] = sum;
        }
    return A;
}

// The factor one row after the other, in the same blocks and row products: the lanes must
// give its bits.
bool rowByRow(const std::vector<double>& A, double mu, size_t P, std::vector<double>& L) {
    for (size_t i = 0; i < P; ++i)
        for (size_t j = 0; j <= i; ++j) L[i * P + j] = A[i * P + j] + (i == j ? mu : 0.0);
    for (size_t j0 = 0; j0 < P; j0 += 16) {
        const size_t j1 = std::min(P, j0 + 16);
        double* block = L.data() + j0 * P;
        mtr::detail::addRowProducts(P - j0, j1 - j0, j0, -1.0, block, P, block, P, block + j0, P, true);
        for (size_t j = j0; j < j1; ++j) {
            double* lj = L.data() + j * P;
            const double pivot = lj[j] - mtr::detail::rowProduct(lj + j0, lj + j0, j - j0);
            if (!(pivot > 0.0) || !std::isfinite(pivot)) return false;
            lj[j] = std::sqrt(pivot);
            for (size_t i = j + 1; i < P; ++i) {
                double* li = L.data() + i * P;
                li[j] = (li[j] - mtr::detail::rowProduct(li + j0, lj + j0, j - j0)) / lj[j];
            }
        }
    }
    return true;
}

std::vector<double> lowerPart(const std::vector<double>& L, size_t P) {
    std::vector<double> lower;
    for (size_t i = 0; i < P; ++i) lower.insert(lower.end(), L.begin() + i * P, L.begin() + i * P + i + 1);
    return lower;
}

// Sizes at and around the block of 16 columns and the 8 lanes, and a trainer's size.
const size_t kSizes[] = {1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 33, 40, 101};

TEST(Cholesky, FactorSolveAndTraceOfTheInverse) {
    for (size_t P : kSizes) {
        const std::vector<double> A = systemOf(P, static_cast<unsigned>(P));
        const double mu = 0.25;
        std::vector<double> L(P * P), expected(P * P);
        ASSERT_TRUE(cholesky::factor(A, mu, P, L)) << P;
        ASSERT_TRUE(rowByRow(A, mu, P, expected)) << P;
        EXPECT_EQ(lowerPart(L, P), lowerPart(expected, P)) << "P = " << P << ": the bits of the row-by-row factor";

        // (A + mu I) x = b.
        std::vector<double> b(P), x(P);
        for (size_t i = 0; i < P; ++i) b[i] = std::sin(1.0 + static_cast<double>(i));
        ASSERT_TRUE(cholesky::solve(A, mu, P, L, b.data(), x.data()));
        for (size_t i = 0; i < P; ++i) {
            double row = mu * x[i];
            for (size_t j = 0; j < P; ++j) row += A[i * P + j] * x[j];
            EXPECT_NEAR(row, b[i], 1e-10 * (1.0 + std::fabs(b[i]))) << "P = " << P << ", row " << i;
        }

        // The trace against the diagonal of the inverse, column by column through solve.
        ASSERT_TRUE(cholesky::factor(A, 0.0, P, L));
        std::vector<double> scratch;
        const double trace = cholesky::traceOfInverse(L, P, scratch);
        double expectedTrace = 0.0;
        for (size_t c = 0; c < P; ++c) {
            std::vector<double> unit(P, 0.0), column(P);
            unit[c] = 1.0;
            cholesky::solve(A, 0.0, P, expected, unit.data(), column.data());
            expectedTrace += column[c];
        }
        EXPECT_NEAR(trace, expectedTrace, 1e-10 * expectedTrace) << "P = " << P;
    }
}

TEST(Cholesky, NoFactorWithoutPositivePivots) {
    const size_t P = 40;
    const std::vector<double> A = systemOf(P, 3);
    std::vector<double> L(P * P);
    // A pivot lost in the first block, in a later one, in the last rows; and a NaN.
    for (size_t k : {size_t(0), size_t(5), size_t(20), size_t(39)}) {
        std::vector<double> broken = A;
        broken[k * P + k] = -1.0;
        EXPECT_FALSE(cholesky::factor(broken, 0.0, P, L)) << k;
    }
    std::vector<double> withNaN = A;
    withNaN[30 * P + 2] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(cholesky::factor(withNaN, 0.0, P, L));
    EXPECT_FALSE(cholesky::factor(A, -1e9, P, L)) << "mu that leaves the system indefinite";
}

}  // namespace
