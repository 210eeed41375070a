#include "metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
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

// Uniform in [0, bound] without the bias of a modulo; std::uniform_int_distribution is not
// used because each standard library draws from the engine differently.
uint64_t uniformUpTo(std::mt19937_64& engine, uint64_t bound) {
    if (bound == std::numeric_limits<uint64_t>::max()) {
        return engine();
    }
    const uint64_t range = bound + 1;
    // The largest multiple of range that fits, so every residue is equally likely.
    constexpr uint64_t top = std::numeric_limits<uint64_t>::max();
    const uint64_t limit = top - top % range;
    uint64_t draw;
    do {
        draw = engine();
    } while (draw >= limit);
    return draw % range;
}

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

std::vector<size_t> foldAssignment(size_t n, size_t k, uint64_t seed) {
    if (k < 2 || k > n) {
        throw std::invalid_argument("foldAssignment: " + std::to_string(k) + " folds for " + std::to_string(n) +
                                    " points; need 2 to the number of points");
    }
    std::vector<size_t> fold(n);
    if (k == n) {
        std::iota(fold.begin(), fold.end(), size_t{0});
        return fold;
    }
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::mt19937_64 engine(seed);
    for (size_t i = n - 1; i > 0; --i) {
        const size_t j = static_cast<size_t>(uniformUpTo(engine, i));
        std::swap(order[i], order[j]);
    }
    for (size_t i = 0; i < n; ++i) {
        fold[order[i]] = i % k;
    }
    return fold;
}

}  // namespace fittool
