#include "metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

namespace fittool {

namespace {

// Neumaier's compensated sum: the squared errors of a good fit span many orders of magnitude,
// and a plain running sum over thousands of them loses the small ones.
class CompensatedSum {
public:
    void add(double value) {
        const double t = sum_ + value;
        if (std::fabs(sum_) >= std::fabs(value)) {
            compensation_ += (sum_ - t) + value;
        } else {
            compensation_ += (value - t) + sum_;
        }
        sum_ = t;
    }
    double value() const { return sum_ + compensation_; }

private:
    double sum_ = 0;
    double compensation_ = 0;
};

}  // namespace

Metrics computeMetrics(const std::vector<double>& actual, const std::vector<double>& predicted) {
    if (actual.size() != predicted.size()) {
        throw std::invalid_argument("computeMetrics: " + std::to_string(actual.size()) + " actual values but " +
                                    std::to_string(predicted.size()) + " predictions");
    }
    Metrics m;
    m.count = actual.size();
    if (m.count == 0) {
        m.r2 = std::numeric_limits<double>::quiet_NaN();
        return m;
    }
    const double n = static_cast<double>(m.count);

    CompensatedSum sumActual;
    for (double a : actual) {
        sumActual.add(a);
    }
    const double mean = sumActual.value() / n;

    CompensatedSum squaredResiduals, absResiduals, squaredDeviations;
    double maxAbs = 0;
    for (size_t i = 0; i < m.count; ++i) {
        const double residual = actual[i] - predicted[i];
        squaredResiduals.add(residual * residual);
        absResiduals.add(std::fabs(residual));
        // A NaN anywhere must win; std::max would drop it whenever it comes second.
        if (std::isnan(residual) || std::isnan(maxAbs)) {
            maxAbs = std::numeric_limits<double>::quiet_NaN();
        } else {
            maxAbs = std::max(maxAbs, std::fabs(residual));
        }
        const double deviation = actual[i] - mean;
        squaredDeviations.add(deviation * deviation);
    }
    const double ssRes = squaredResiduals.value();
    const double ssTot = squaredDeviations.value();
    m.rmse = std::sqrt(ssRes / n);
    m.mae = absResiduals.value() / n;
    m.maxAbs = maxAbs;
    m.r2 = ssTot == 0 ? std::numeric_limits<double>::quiet_NaN() : 1 - ssRes / ssTot;
    return m;
}

}  // namespace fittool
