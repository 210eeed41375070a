#pragma once

#include <cstddef>

#include <matrix/mtr.h>

// The two function families a Kriging surface is made of.
namespace kvRss {

// Correlation between points from their coordinate differences.
class ICorrelationFnc {
public:
    virtual ~ICorrelationFnc() = default;
    virtual const char* getName() const = 0;
    // r (d.rows x 1) receives the correlation of every row of differences d under the
    // parameters theta (one per column of d). False when theta is too short or r cannot
    // be allocated.
    virtual bool correlate(mtr::Full<double>& r, const mtr::Vector<double>& theta,
                           const mtr::Full<double>& d) const = 0;
};

// The trend part: p regression terms of an n-input point.
class IRegressionFnc {
public:
    virtual ~IRegressionFnc() = default;
    virtual const char* getName() const = 0;
    virtual size_t getNTerms(size_t nInputs) const = 0;
    // F becomes x.rows x p, row i holding the terms of row i of x.
    virtual bool regress(mtr::Full<double>& F, const mtr::Full<double>& x) const = 0;
};

}  // namespace kvRss

// The functions by name ("GAUSSIAN", "constant", ... without regard to case); null for a
// name that is not one of them. The caller owns the result.
kvRss::ICorrelationFnc* newCorrelationFnc(const char* name);
kvRss::IRegressionFnc* newRegressionFnc(const char* name);
