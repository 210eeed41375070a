#include "scalers.h"

#include <algorithm>
#include <limits>

#include <kvbase/asciicase.h>

namespace {

mtr::Vector<double> filled(size_t n, double value) {
    mtr::Vector<double> v(n);
    for (size_t i = 0; i < v.size(); ++i) v[i] = value;
    return v;
}

// Columns beyond the scaler's variables are left as they are, instead of read past its vectors.
size_t scaledColumns(const mtr::Full<double>& m, const mtr::Vector<double>& a, const mtr::Vector<double>& b) {
    return std::min({m.cols(), a.size(), b.size()});
}

}  // namespace

// The smallest positive normalised double (not the most negative one) and the largest.
LinScaler::LinScaler(size_t n)
    : min_(filled(n, std::numeric_limits<double>::min())), max_(filled(n, std::numeric_limits<double>::max())) {}

bool LinScaler::set(const char* name, const mtr::Vector<double>& values) {
    if (!name) return false;
    if (kv::asciiCaseEqual(name, "MIN")) return min_ = values, true;
    if (kv::asciiCaseEqual(name, "MAX")) return max_ = values, true;
    return false;
}

bool LinScaler::get(const char* name, mtr::Vector<double>& values) const {
    if (!name) return false;
    if (kv::asciiCaseEqual(name, "MIN")) return values = min_, true;
    if (kv::asciiCaseEqual(name, "MAX")) return values = max_, true;
    return false;
}

bool LinScaler::scale(mtr::Full<double>& m) const {
    const size_t cols = scaledColumns(m, min_, max_);
    for (size_t i = 0; i < m.rows(); ++i)
        for (size_t j = 0; j < cols; ++j) m(i, j) = (m(i, j) - min_[j]) / (max_[j] - min_[j]);
    return true;
}

bool LinScaler::unscale(mtr::Full<double>& m) const {
    const size_t cols = scaledColumns(m, min_, max_);
    for (size_t i = 0; i < m.rows(); ++i)
        for (size_t j = 0; j < cols; ++j) m(i, j) = (max_[j] - min_[j]) * m(i, j) + min_[j];
    return true;
}

StdScaler::StdScaler(size_t n) : mean_(filled(n, 0.0)), std_(filled(n, 1.0)) {}

bool StdScaler::set(const char* name, const mtr::Vector<double>& values) {
    if (!name) return false;
    if (kv::asciiCaseEqual(name, "MEAN")) return mean_ = values, true;
    if (kv::asciiCaseEqual(name, "STD")) return std_ = values, true;
    return false;
}

bool StdScaler::get(const char* name, mtr::Vector<double>& values) const {
    if (!name) return false;
    if (kv::asciiCaseEqual(name, "MEAN")) return values = mean_, true;
    if (kv::asciiCaseEqual(name, "STD")) return values = std_, true;
    return false;
}

bool StdScaler::scale(mtr::Full<double>& m) const {
    const size_t cols = scaledColumns(m, mean_, std_);
    for (size_t i = 0; i < m.rows(); ++i)
        for (size_t j = 0; j < cols; ++j) m(i, j) = (m(i, j) - mean_[j]) / std_[j];
    return true;
}

bool StdScaler::unscale(mtr::Full<double>& m) const {
    const size_t cols = scaledColumns(m, mean_, std_);
    for (size_t i = 0; i < m.rows(); ++i)
        for (size_t j = 0; j < cols; ++j) m(i, j) = std_[j] * m(i, j) + mean_[j];
    return true;
}
