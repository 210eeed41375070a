#pragma once
// The correlation families of Kriging, each defined once: the pattern search's surfaces, the
// likelihood and its gradient, and the vector kernels of evaluation all compute with these
// definitions, so that a family means the same numbers wherever it is evaluated.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

namespace correlation {

enum class Family { Linear, Cubic, Exponential, Gaussian, Spherical, Spline };

// The family of a name ("GAUSSIAN", "gaussian", ...); false for a name it does not know.
bool familyOf(const char* name, Family& family);
// The name status files and definitions give the family.
const char* nameOf(Family family);

// r = exp(-sum over j of the coordinate terms): Gaussian and Exponential. The others are
// products of one factor per coordinate.
constexpr bool isExponential(Family family) { return family == Family::Gaussian || family == Family::Exponential; }

// The term of one coordinate difference d under theta: theta d^2 (Gaussian) or theta |d|
// (Exponential). Written for doubles and for the kernels' vector lanes alike, which find
// their own abs. Always inlined: the lanes' operations are compiled for one vector level
// each, and only inside a kernel of that level can they be inlined in turn.
template <class Number>
[[gnu::always_inline]] inline Number gaussianTerm(const Number& theta, const Number& d) {
    return theta * d * d;
}
template <class Number>
[[gnu::always_inline]] inline Number exponentialTerm(const Number& theta, const Number& d) {
    using std::abs;
    return theta * abs(d);
}
inline double exponentTerm(Family family, double theta, double d) {
    return family == Family::Gaussian ? gaussianTerm(theta, d) : exponentialTerm(theta, d);
}
// The derivative of that term by theta.
inline double exponentTermSlope(Family family, double d) { return family == Family::Gaussian ? d * d : std::fabs(d); }

// One factor g(xi) of a product family at xi = theta |d|, and its derivative by xi.
struct Factor {
    double value = 1.0, slope = 0.0;
};

inline Factor productFactor(Family family, double xi) {
    switch (family) {
        case Family::Linear:
            return {std::max(0.0, 1.0 - xi), xi < 1.0 ? -1.0 : 0.0};
        case Family::Cubic: {
            const double c = std::min(1.0, xi);
            return {1.0 - 3.0 * c * c + 2.0 * c * c * c, xi < 1.0 ? -6.0 * c + 6.0 * c * c : 0.0};
        }
        case Family::Spherical: {
            // Only kept from going negative: beyond xi = 1 it rises again. Stored models were
            // fitted with exactly this function, so it stays as it is.
            const double v = 1.0 - 1.5 * xi + 0.5 * xi * xi * xi;
            return {std::max(0.0, v), v > 0.0 ? -1.5 + 1.5 * xi * xi : 0.0};
        }
        case Family::Spline:
            if (xi >= 1.0) return {0.0, 0.0};
            if (xi <= 0.5) return {1.0 - 15.0 * xi * xi + 30.0 * xi * xi * xi, -30.0 * xi + 90.0 * xi * xi};
            return {1.25 * std::pow(1.0 - xi, 3.0), -3.75 * (1.0 - xi) * (1.0 - xi)};
        default:
            return {};
    }
}

// The exponent s of an exponential family, r = e^-s, over n coordinates whose differences
// difference(j) gives.
template <class Difference>
double exponentOf(Family family, const double* theta, std::size_t n, const Difference& difference) {
    double s = 0.0;
    for (std::size_t j = 0; j < n; ++j) s += exponentTerm(family, theta[j], difference(j));
    return s;
}

// The correlation over n coordinates whose differences difference(j) gives, under theta.
template <class Difference>
double correlationOf(Family family, const double* theta, std::size_t n, const Difference& difference) {
    if (isExponential(family)) return std::exp(-exponentOf(family, theta, n, difference));
    double r = 1.0;
    for (std::size_t j = 0; j < n; ++j) {
        const double xi = theta[j] * std::fabs(difference(j));
        // A spline factor of zero ends the product: the rest would not change it.
        if (family == Family::Spline && xi >= 1.0) return 0.0;
        r *= productFactor(family, xi).value;
    }
    return r;
}

// work(family) with the family as a constant of its type, so that a loop over many pairs
// is compiled for each family rather than asking which one at every coordinate.
template <class Work>
decltype(auto) withFamily(Family family, const Work& work) {
    switch (family) {
        case Family::Linear:
            return work(std::integral_constant<Family, Family::Linear>{});
        case Family::Cubic:
            return work(std::integral_constant<Family, Family::Cubic>{});
        case Family::Exponential:
            return work(std::integral_constant<Family, Family::Exponential>{});
        case Family::Gaussian:
            return work(std::integral_constant<Family, Family::Gaussian>{});
        case Family::Spherical:
            return work(std::integral_constant<Family, Family::Spherical>{});
        default:
            return work(std::integral_constant<Family, Family::Spline>{});
    }
}

}  // namespace correlation
