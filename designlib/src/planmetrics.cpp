/*
 * Measures how well a set of points in the unit cube spreads out and fills it, each point being a
 * row of `dimensions` doubles in one flat array. minimumDistance and phiP both rest on the
 * pairwise squared distances from squaredDistance, and phiP calls minimumDistance first to scale
 * its sum. centredDiscrepancy works from each coordinate's distance to 0.5. measurePlan bundles
 * the three values.
 */
#include <designlib/planmetrics.h>

#include <cmath>
#include <limits>

namespace designlib {

namespace {

double squaredDistance(const double* a, const double* b, size_t dimensions) {
    double s = 0.0;
    for (size_t k = 0; k < dimensions; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
    return s;
}

}  // namespace

// Compares squared distances over each unordered pair and takes a single square root at the end;
// with fewer than two points there is no pair and 0 is returned.
double minimumDistance(const double* points, size_t count, size_t dimensions) {
    double least = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < count; ++i)
        for (size_t j = i + 1; j < count; ++j)
            least = std::min(least, squaredDistance(points + i * dimensions, points + j * dimensions, dimensions));
    return count < 2 ? 0.0 : std::sqrt(least);
}

double phiP(const double* points, size_t count, size_t dimensions) {
    // Scaled by the smallest distance, so that d^-50 neither overflows nor underflows.
    const double least = minimumDistance(points, count, dimensions);
    if (count < 2) return 0.0;
    // Catches a zero smallest distance (two equal points) and NaN, where the scaled ratios below
    // would be undefined.
    if (!(least > 0.0)) return std::numeric_limits<double>::infinity();
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i)
        for (size_t j = i + 1; j < count; ++j) {
            const double d = std::sqrt(squaredDistance(points + i * dimensions, points + j * dimensions, dimensions));
            // Each ratio is at most 1 and the closest pair gives exactly 1, so the sum lies
            // between 1 and the number of pairs; dividing by least at the end undoes the scaling,
            // since (sum d^-p)^(1/p) = (sum (least/d)^p)^(1/p) / least.
            sum += std::pow(least / d, kPhiPower);
        }
    return std::pow(sum, 1.0 / kPhiPower) / least;
}

// The squared centred L2 discrepancy in closed form for points in [0,1], with no root taken. The
// pair sum runs over all ordered pairs, i = j included, so it costs count² × dimensions.
double centredDiscrepancy(const double* points, size_t count, size_t dimensions) {
    if (count == 0) return 0.0;
    const double n = static_cast<double>(count);
    double single = 0.0, pairs = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double* x = points + i * dimensions;
        double product = 1.0;
        for (size_t k = 0; k < dimensions; ++k) {
            const double z = std::fabs(x[k] - 0.5);
            product *= 1.0 + 0.5 * z - 0.5 * z * z;
        }
        single += product;
        for (size_t j = 0; j < count; ++j) {
            const double* y = points + j * dimensions;
            double p = 1.0;
            for (size_t k = 0; k < dimensions; ++k)
                p *= 1.0 + 0.5 * std::fabs(x[k] - 0.5) + 0.5 * std::fabs(y[k] - 0.5) - 0.5 * std::fabs(x[k] - y[k]);
            pairs += p;
        }
    }
    return std::pow(13.0 / 12.0, static_cast<double>(dimensions)) - 2.0 / n * single + pairs / (n * n);
}

PlanMetrics measurePlan(const double* points, size_t count, size_t dimensions) {
    return {minimumDistance(points, count, dimensions), phiP(points, count, dimensions),
            centredDiscrepancy(points, count, dimensions)};
}

}  // namespace designlib
