/*
 * Checks symmetricEigenvalues against the library's SVD. For a symmetric matrix the absolute
 * eigenvalues equal the singular values, so both lists are reduced to sorted magnitudes and
 * compared with a tolerance scaled by the largest one. The inputs are random symmetric matrices of
 * several sizes, a distance matrix and an already block-diagonal matrix. A non-square matrix must
 * be refused, and an empty one accepted with no values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "eigenvalues.h"

namespace {

// Taking absolute values before sorting makes the comparison blind to eigenvalue signs and to the
// order either routine returns them in.
std::vector<double> sortedMagnitudes(std::vector<double> v) {
    for (double& x : v) x = std::fabs(x);
    std::sort(v.begin(), v.end());
    return v;
}

// The magnitudes of the eigenvalues must be the singular values the library's SVD finds.
void expectSpectrumOfSvd(const mtr::Full<double>& A, const char* what) {
    // Each routine gets its own copy of A, so whatever either one does to its argument cannot
    // reach the other or A.
    mtr::Full<double> copy(A), U(A), w, V;
    std::vector<double> values;
    ASSERT_TRUE(symmetricEigenvalues(copy, values)) << what;
    mtr::svd(U, w, V);
    const std::vector<double> expected = sortedMagnitudes(std::vector<double>(w.data(), w.data() + w.size()));
    const std::vector<double> actual = sortedMagnitudes(values);
    ASSERT_EQ(actual.size(), expected.size()) << what;
    // The tolerance is absolute up to 1 and relative to the largest singular value beyond it: with
    // a largest value of 4, each magnitude must agree to within 4e-12.
    const double scale = expected.empty() ? 1.0 : std::max(1.0, expected.back());
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-12 * scale) << what << " #" << i;
}

TEST(SymmetricEigenvalues, AgreeWithTheSingularValues) {
    uint64_t state = 99;
    // Advances a linear congruential state from the fixed seed 99, so every run fills the matrices
    // with the same numbers, centred on zero by the subtraction of 0.5.
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
    };
    for (size_t n : {1u, 2u, 3u, 7u, 40u}) {
        mtr::Full<double> random(n, n);
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j <= i; ++j) random(i, j) = random(j, i) = next();
        expectSpectrumOfSvd(random, "random");
    }

    // Distances between points on a line: indefinite, one positive eigenvalue.
    mtr::Full<double> distances(30, 30);
    for (size_t i = 0; i < 30; ++i)
        for (size_t j = 0; j < 30; ++j) distances(i, j) = std::fabs(std::sqrt(i) - std::sqrt(j));
    expectSpectrumOfSvd(distances, "distances");

    // Already (block) diagonal: columns without anything to reflect, and a zero eigenvalue.
    mtr::Full<double> blocks(5, 5, 0.0);
    blocks(0, 0) = 3, blocks(1, 1) = -2, blocks(2, 3) = blocks(3, 2) = 1, blocks(4, 4) = 0;
    expectSpectrumOfSvd(blocks, "blocks");
}

TEST(SymmetricEigenvalues, RefusesANonSquareMatrix) {
    mtr::Full<double> wide(2, 3, 1.0);
    std::vector<double> values;
    EXPECT_FALSE(symmetricEigenvalues(wide, values));
    mtr::Full<double> empty;
    // An empty matrix is square, so it is accepted and simply yields no eigenvalues.
    EXPECT_TRUE(symmetricEigenvalues(empty, values));
    EXPECT_TRUE(values.empty());
}

}  // namespace
