#include "krigingfunctions.h"

#include <algorithm>
#include <cmath>

#include <kvbase/asciicase.h>

namespace {

// Shared frame of the correlation functions: checks and sizes, then one value per row.
template <class Row>
bool correlateRows(mtr::Full<double>& r, const mtr::Vector<double>& theta, const mtr::Full<double>& d, Row row) {
    const size_t n = d.cols();
    if (theta.size() < n || !r.resize(d.rows(), 1)) return false;
    const double* t = theta.data();
    for (size_t i = 0; i < d.rows(); ++i) r[i] = row(d.data() + i * n, t, n);
    return true;
}

class KrgLinCorrFnc : public virtual kvRss::ICorrelationFnc {
public:
    const char* getName() const override { return "LINEAR"; }
    bool correlate(mtr::Full<double>& r, const mtr::Vector<double>& theta, const mtr::Full<double>& d) const override {
        return correlateRows(r, theta, d, [](const double* di, const double* t, size_t n) {
            double v = 1.0;
            for (size_t j = 0; j < n; ++j) v *= std::max(0.0, 1.0 - t[j] * std::fabs(di[j]));
            return v;
        });
    }
};

class KrgCubicCorrFnc : public virtual kvRss::ICorrelationFnc {
public:
    const char* getName() const override { return "CUBIC"; }
    bool correlate(mtr::Full<double>& r, const mtr::Vector<double>& theta, const mtr::Full<double>& d) const override {
        return correlateRows(r, theta, d, [](const double* di, const double* t, size_t n) {
            double v = 1.0;
            for (size_t j = 0; j < n; ++j) {
                const double c = std::min(1.0, t[j] * std::fabs(di[j]));
                v *= 1.0 - 3.0 * c * c + 2.0 * c * c * c;
            }
            return v;
        });
    }
};

class KrgExpCorrFnc : public virtual kvRss::ICorrelationFnc {
public:
    const char* getName() const override { return "EXPONENTIAL"; }
    bool correlate(mtr::Full<double>& r, const mtr::Vector<double>& theta, const mtr::Full<double>& d) const override {
        return correlateRows(r, theta, d, [](const double* di, const double* t, size_t n) {
            double s = 0.0;
            for (size_t j = 0; j < n; ++j) s += t[j] * std::fabs(di[j]);
            return std::exp(-s);
        });
    }
};

class KrgGaussCorrFnc : public virtual kvRss::ICorrelationFnc {
public:
    const char* getName() const override { return "GAUSSIAN"; }
    bool correlate(mtr::Full<double>& r, const mtr::Vector<double>& theta, const mtr::Full<double>& d) const override {
        return correlateRows(r, theta, d, [](const double* di, const double* t, size_t n) {
            double s = 0.0;
            for (size_t j = 0; j < n; ++j) s += t[j] * di[j] * di[j];
            return std::exp(-s);
        });
    }
};

// The factor is only kept from going negative; beyond xi = 1 it rises again. Stored models
// were fitted with exactly this function, so it is kept as it is.
class KrgSpherCorrFnc : public virtual kvRss::ICorrelationFnc {
public:
    const char* getName() const override { return "SPHERICAL"; }
    bool correlate(mtr::Full<double>& r, const mtr::Vector<double>& theta, const mtr::Full<double>& d) const override {
        return correlateRows(r, theta, d, [](const double* di, const double* t, size_t n) {
            double v = 1.0;
            for (size_t j = 0; j < n; ++j) {
                const double xi = t[j] * std::fabs(di[j]);
                v *= std::max(0.0, 1.0 - 1.5 * xi + 0.5 * xi * xi * xi);
            }
            return v;
        });
    }
};

class KrgSplineCorrFnc : public virtual kvRss::ICorrelationFnc {
public:
    const char* getName() const override { return "SPLINE"; }
    bool correlate(mtr::Full<double>& r, const mtr::Vector<double>& theta, const mtr::Full<double>& d) const override {
        return correlateRows(r, theta, d, [](const double* di, const double* t, size_t n) {
            double v = 1.0;
            for (size_t j = 0; j < n; ++j) {
                const double xi = t[j] * std::fabs(di[j]);
                if (xi >= 1.0) return 0.0;
                v *= xi <= 0.5 ? 1.0 - 15.0 * xi * xi + 30.0 * xi * xi * xi : 1.25 * std::pow(1.0 - xi, 3.0);
            }
            return v;
        });
    }
};

class KrgCnstRegrFnc : public virtual kvRss::IRegressionFnc {
public:
    const char* getName() const override { return "CONSTANT"; }
    size_t getNTerms(size_t) const override { return 1; }
    bool regress(mtr::Full<double>& F, const mtr::Full<double>& x) const override {
        if (!F.resize(x.rows(), 1)) return false;
        for (size_t i = 0; i < x.rows(); ++i) F[i] = 1.0;
        return true;
    }
};

class KrgLinRegrFnc : public virtual kvRss::IRegressionFnc {
public:
    const char* getName() const override { return "LINEAR"; }
    size_t getNTerms(size_t n) const override { return n + 1; }
    bool regress(mtr::Full<double>& F, const mtr::Full<double>& x) const override {
        const size_t n = x.cols();
        if (!F.resize(x.rows(), n + 1)) return false;
        for (size_t i = 0; i < x.rows(); ++i) {
            double* f = F.data() + i * (n + 1);
            f[0] = 1.0;
            std::copy(x.data() + i * n, x.data() + i * n + n, f + 1);
        }
        return true;
    }
};

class KrgSqrRegrFnc : public virtual kvRss::IRegressionFnc {
public:
    const char* getName() const override { return "QUADRATIC"; }
    size_t getNTerms(size_t n) const override { return (n + 1) * (n + 2) / 2; }
    bool regress(mtr::Full<double>& F, const mtr::Full<double>& x) const override {
        const size_t n = x.cols(), p = getNTerms(n);
        if (!F.resize(x.rows(), p)) return false;
        for (size_t i = 0; i < x.rows(); ++i) {
            const double* xi = x.data() + i * n;
            double* f = F.data() + i * p;
            *f++ = 1.0;
            for (size_t k = 0; k < n; ++k) *f++ = xi[k];
            for (size_t k = 0; k < n; ++k)
                for (size_t l = k; l < n; ++l) *f++ = xi[k] * xi[l];
        }
        return true;
    }
};

}  // namespace

kvRss::ICorrelationFnc* newCorrelationFnc(const char* name) {
    if (!name) return nullptr;
    if (kv::asciiCaseEqual(name, "LINEAR")) return new KrgLinCorrFnc();
    if (kv::asciiCaseEqual(name, "CUBIC")) return new KrgCubicCorrFnc();
    if (kv::asciiCaseEqual(name, "EXPONENTIAL")) return new KrgExpCorrFnc();
    if (kv::asciiCaseEqual(name, "GAUSSIAN")) return new KrgGaussCorrFnc();
    if (kv::asciiCaseEqual(name, "SPHERICAL")) return new KrgSpherCorrFnc();
    if (kv::asciiCaseEqual(name, "SPLINE")) return new KrgSplineCorrFnc();
    return nullptr;
}

kvRss::IRegressionFnc* newRegressionFnc(const char* name) {
    if (!name) return nullptr;
    if (kv::asciiCaseEqual(name, "CONSTANT")) return new KrgCnstRegrFnc();
    if (kv::asciiCaseEqual(name, "LINEAR")) return new KrgLinRegrFnc();
    if (kv::asciiCaseEqual(name, "QUADRATIC")) return new KrgSqrRegrFnc();
    return nullptr;
}
