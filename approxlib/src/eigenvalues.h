#pragma once

#include <vector>

#include <matrix/mtr.h>

// Eigenvalues of a symmetric matrix (unsorted). A is destroyed. False when A is not square or
// the iteration did not settle; the values are then not to be used. For a symmetric matrix the
// singular values are the magnitudes of the eigenvalues, at a fraction of the cost of a full
// singular value decomposition (no singular vectors are formed).
bool symmetricEigenvalues(mtr::Full<double>& A, std::vector<double>& values);
