/*
 * Derives the nugget's floor and descent end from machine epsilon, and tests a Cholesky factor's
 * squared pivots against half the nugget.
 */
#include "krigingnugget.h"

#include <cmath>
#include <limits>

namespace krigingnugget {

// With N = 90 the floor is 100 epsilon, about 2.2e-14.
double floorFor(std::size_t N) { return (10.0 + static_cast<double>(N)) * std::numeric_limits<double>::epsilon(); }

double descentEnd() { return std::numeric_limits<double>::epsilon(); }

bool soundFactor(const mtr::Full<double>& L, double nugget) {
    // A nugget of zero or below skips the check, so any factor passes.
    for (std::size_t i = 0; nugget > 0.0 && i < L.rows(); ++i)
        if (L(i, i) * L(i, i) < 0.5 * nugget) return false;
    return true;
}

}  // namespace krigingnugget
