#pragma once
// The generalised least-squares part of a Kriging fit once the correlation matrix is factored,
// R = L L^T: the trend coefficients beta of y ~ F beta, the residual, the process variance
// and log det R. The pattern search's criterion and the likelihood are both made of these.

#include <cstddef>

#include <matrix/full.h>
#include <matrix/vector.h>

namespace krigingtrend {

struct Fit {
    mtr::Full<double> Z;   // [L^-1 F | L^-1 y], N x (p + 1)
    mtr::Full<double> qt;  // (L^-1 F)^T, then its QR factors
    mtr::Vector<double> rdiag, b;
    mtr::Full<double> beta;   // p x 1
    mtr::Vector<double> rho;  // L^-1 (y - F beta), whose L^-T image is the weights gamma
    double sigma2 = 0.0;      // rho.rho / N
    double logDetL = 0.0;     // the sum of log L(i, i): half of log det R
};

// From the factor L (N x N), the regression terms (N x p, row-major) and the outputs (N).
// False when the workspace cannot be sized or the columns of L^-1 F are not independent.
bool fit(const mtr::Full<double>& L, const double* terms, const double* outputs, std::size_t p, Fit& fit);

}  // namespace krigingtrend
