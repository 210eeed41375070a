#pragma once
// Shared helpers of the matrix tests: deterministic random matrices and a reference product.

#include "matrix/mtr.h"

#include <random>
#include <vector>

namespace mtrtest {

inline mtr::Full<double> random(std::size_t r, std::size_t c, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    mtr::Full<double> m(r, c);
    for (std::size_t k = 0; k < m.size(); ++k) m[k] = dist(gen);
    return m;
}

inline mtr::Full<double> fromRows(std::size_t r, std::size_t c, std::vector<double> v) {
    mtr::Full<double> m(r, c);
    for (std::size_t k = 0; k < v.size(); ++k) m[k] = v[k];
    return m;
}

inline mtr::Full<double> naiveProduct(const mtr::Full<double>& a, const mtr::Full<double>& b) {
    mtr::Full<double> r(a.rows(), b.cols(), 0.0);
    for (std::size_t i = 0; i < a.rows(); ++i)
        for (std::size_t j = 0; j < b.cols(); ++j) {
            long double s = 0;
            for (std::size_t k = 0; k < a.cols(); ++k) s += static_cast<long double>(a(i, k)) * b(k, j);
            r(i, j) = static_cast<double>(s);
        }
    return r;
}

inline double maxAbsDiff(const mtr::Full<double>& a, const mtr::Full<double>& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) return INFINITY;
    double d = 0;
    for (std::size_t k = 0; k < a.size(); ++k) d = std::max(d, std::fabs(a[k] - b[k]));
    return d;
}

inline mtr::Full<double> transposed(mtr::Full<double> m) { return std::move(m.transpose()); }

}  // namespace mtrtest
