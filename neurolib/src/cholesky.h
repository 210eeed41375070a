#pragma once

// The symmetric positive definite systems of the Levenberg-Marquardt trainer, P x P, stored
// row by row with only the lower triangle read.

#include <cstddef>
#include <vector>

namespace cholesky {

// The Cholesky factor L of A + mu I into the lower triangle of `factor`; false when a pivot
// is not positive and finite.
bool factor(const std::vector<double>& A, double mu, std::size_t P, std::vector<double>& factor);

// x := (A + mu I)^-1 b through `factor`; false as `factor` is.
bool solve(const std::vector<double>& A, double mu, std::size_t P, std::vector<double>& factor, const double* b,
           double* x);

// tr(A^-1) from the factor L of A: the sum of squares of L^-1. `scratch` is resized.
double traceOfInverse(const std::vector<double>& factor, std::size_t P, std::vector<double>& scratch);

}  // namespace cholesky
