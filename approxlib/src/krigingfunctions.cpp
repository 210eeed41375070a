#include "krigingfunctions.h"

#include <algorithm>
#include <cmath>

#include <kvbase/asciicase.h>

#include "correlationfamilies.h"

namespace {

// Every correlation function is one family of correlationfamilies.h under its name.
class FamilyCorrelation : public virtual kvRss::ICorrelationFnc {
public:
    explicit FamilyCorrelation(correlation::Family family) : family_(family) {}
    const char* getName() const override { return correlation::nameOf(family_); }
    bool correlate(mtr::Full<double>& r, const mtr::Vector<double>& theta, const mtr::Full<double>& d) const override {
        const size_t n = d.cols();
        if (theta.size() < n || !r.resize(d.rows(), 1)) return false;
        correlation::withFamily(family_, [&](auto family) {
            for (size_t i = 0; i < d.rows(); ++i) {
                const double* di = d.data() + i * n;
                r[i] = correlation::correlationOf(family, theta.data(), n, [di](size_t j) { return di[j]; });
            }
        });
        return true;
    }

private:
    correlation::Family family_;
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
    correlation::Family family;
    return correlation::familyOf(name, family) ? new FamilyCorrelation(family) : nullptr;
}

kvRss::IRegressionFnc* newRegressionFnc(const char* name) {
    if (!name) return nullptr;
    if (kv::asciiCaseEqual(name, "CONSTANT")) return new KrgCnstRegrFnc();
    if (kv::asciiCaseEqual(name, "LINEAR")) return new KrgLinRegrFnc();
    if (kv::asciiCaseEqual(name, "QUADRATIC")) return new KrgSqrRegrFnc();
    return nullptr;
}
