#include "krigingtrend.h"

#include <algorithm>
#include <cmath>

#include <matrix/factorizations.h>

namespace krigingtrend {

bool fit(const mtr::Full<double>& L, const double* terms, const double* outputs, std::size_t p, Fit& fit) {
    const std::size_t N = L.rows();
    if (!fit.Z.resize(N, p + 1) || !fit.qt.resize(p, N) || !fit.b.resize(N) || !fit.rho.resize(N)) return false;
    for (std::size_t i = 0; i < N; ++i) {
        std::copy(terms + i * p, terms + (i + 1) * p, fit.Z.data() + i * (p + 1));
        fit.Z(i, p) = outputs[i];
    }
    mtr::solveLower(L, fit.Z);

    // beta from (L^-1 F) beta ~ L^-1 y by Householder QR.
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t k = 0; k < p; ++k) fit.qt(k, i) = fit.Z(i, k);
    for (std::size_t i = 0; i < N; ++i) fit.b[i] = fit.Z(i, p);
    if (!mtr::qrTransposed(fit.qt, fit.rdiag) || !mtr::qrLeastSquares(fit.qt, fit.rdiag, fit.b, fit.beta)) return false;

    // The determinant is taken through logarithms: the product of N diagonal factors under-
    // or overflows long before anything made of it does.
    double sum = 0.0, logDet = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
        double fb = 0.0;
        for (std::size_t k = 0; k < p; ++k) fb += fit.Z(i, k) * fit.beta[k];
        fit.rho[i] = fit.Z(i, p) - fb;
        sum += fit.rho[i] * fit.rho[i];
        logDet += std::log(L(i, i));
    }
    fit.sigma2 = sum / static_cast<double>(N);
    fit.logDetL = logDet;
    return true;
}

}  // namespace krigingtrend
