#pragma once

// How well a plan fills its unit cube: points as count rows of dimensions values in [0, 1].

#include <cstddef>

namespace designlib {

struct PlanMetrics {
    double minDistance = 0.0;  // the smallest Euclidean distance between two points
    double phiP = 0.0;         // Morris and Mitchell's (sum over pairs of d^-50)^(1/50)
    double discrepancy = 0.0;  // Hickernell's centred L2 discrepancy, squared
};

// The exponent of phiP: large enough that phiP ranks plans as their smallest distances do,
// and breaks ties by the next ones.
constexpr double kPhiPower = 50.0;

double minimumDistance(const double* points, size_t count, size_t dimensions);
double phiP(const double* points, size_t count, size_t dimensions);
// The squared centred L2 discrepancy (Hickernell 1998), the figure other tools report.
double centredDiscrepancy(const double* points, size_t count, size_t dimensions);
PlanMetrics measurePlan(const double* points, size_t count, size_t dimensions);

}  // namespace designlib
