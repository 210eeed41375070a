#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "blockkernels.h"

// These tests also run with KV_KERNEL_LEVEL=0 and =3 (see the CMake file), so that every
// vector width this machine has is checked against the same references.
namespace {

using blockkernel::kLanes;

// Each basis as the one-point formula of the method computes it with the C library.
double libraryPhi(unsigned basis, double c, double r2) {
    switch (basis) {
        case blockkernel::kCubic:
            return std::pow(std::sqrt(r2) + c, 3.0);
        case blockkernel::kThinPlate:
            return r2 * std::log(r2 + c);
        case blockkernel::kGauss:
            return std::exp(-c * r2);
        default:
            return c * std::sqrt(r2);
    }
}

// Linear and Gauss terms are the library's to the bit; cubic and thin-plate terms may each be
// one unit in the last place off (the cube, the logarithm), so a sum is off by at most a unit
// of the largest partial sum of magnitudes for each term.
TEST(BlockKernels, RadialTermsAreTheLibrarysWithinOneUlpPerTerm) {
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const size_t N = 53, n = 3;
    std::vector<double> centres(N * n), lambda(N), q(n * kLanes);
    for (double& v : centres) v = unit(random);
    for (double& v : lambda) v = 100.0 * unit(random);
    struct Case {
        unsigned basis;
        double c;
        bool exact;
    } cases[] = {{blockkernel::kLinear, 1.0, true},     {blockkernel::kGauss, 1.0, true},
                 {blockkernel::kGauss, 3.5, true},      {blockkernel::kCubic, 0.0, false},
                 {blockkernel::kThinPlate, 1.0, false}, {blockkernel::kThinPlate, 0.25, false}};
    for (const Case& c : cases)
        for (int block = 0; block < 200; ++block) {
            for (double& v : q) v = 1.5 * unit(random);
            // Lane 0 at a centre: r2 = 0 takes the exact cases (log 1, e^0).
            for (size_t j = 0; j < n; ++j) q[j * kLanes] = centres[5 * n + j];
            double acc[kLanes] = {};
            blockkernel::addRadialTerms(c.basis, c.c, centres.data(), N, n, lambda.data(), q.data(), acc);
            for (size_t l = 0; l < kLanes; ++l) {
                double sum = 0.0, bound = 0.0;
                for (size_t i = 0; i < N; ++i) {
                    double r2 = 0.0;
                    for (size_t j = 0; j < n; ++j) {
                        const double d = q[j * kLanes + l] - centres[i * n + j];
                        r2 = r2 + d * d;
                    }
                    const double term = lambda[i] * libraryPhi(c.basis, c.c, r2);
                    sum += term;
                    bound += (std::fabs(term) + std::fabs(sum)) * 0x1p-52;
                }
                if (c.exact)
                    ASSERT_EQ(std::memcmp(&sum, &acc[l], sizeof sum), 0) << c.basis << " lane " << l;
                else
                    ASSERT_LE(std::fabs(acc[l] - sum), bound) << c.basis << " lane " << l;
            }
        }
}

// Zero, negative and non-finite arguments of the logarithm are the library's: r2 + c = 0 at a
// centre with c = 0 gives 0 * -inf, not a number, as the one-point formula does.
TEST(BlockKernels, ThinPlateAtTheEdgesOfTheLogarithm) {
    const double centre[1] = {0.0}, lambda[1] = {1.0};
    const double q[kLanes] = {0.0, 1e-170, 1e-160, 2.0, 1e154, HUGE_VAL, std::nan(""), -3.0};
    for (double c : {0.0, 1.0, -4.0}) {
        double acc[kLanes] = {};
        blockkernel::addRadialTerms(blockkernel::kThinPlate, c, centre, 1, 1, lambda, q, acc);
        for (size_t l = 0; l < kLanes; ++l) {
            const double r2 = q[l] * q[l], expected = r2 * std::log(r2 + c);
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(acc[l])) << c << " lane " << l;
            else if (std::isinf(expected))
                EXPECT_EQ(acc[l], expected) << c << " lane " << l;
            else
                EXPECT_NEAR(acc[l], expected, std::fabs(expected) * 0x1p-52) << c << " lane " << l;
        }
    }
}

// The pick-freeze kernel's exponential is its own polynomial: within two units in the last
// place of the library's over the whole range, NaN for NaN, and next to nothing (not the
// library's subnormals) beyond e^-708. The exponential family's term |d| is the exponent
// itself, so every exponent is exact here.
TEST(BlockKernels, PickFreezeExponentialIsTheLibrarysWithinTwoUlps) {
    std::vector<double> exponents = {0.0,   1e-300, 1e-17, 1e-9,  0.3465, 0.3466, 0.5,   1.0,      2.5, 10.0,
                                     100.0, 700.0,  708.0, 708.3, 709.0,  745.0,  1e300, INFINITY, NAN};
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> spread(0.0, 708.0), small(0.0, 2.0);
    for (int i = 0; i < 4000; ++i) exponents.push_back(i % 2 ? spread(random) : small(random));
    while (exponents.size() % kLanes) exponents.push_back(0.25);
    const double centre = 0.0, gamma = 1.0;
    const size_t column = 0;
    std::vector<double> scratch(3 * kLanes), acc(3 * kLanes), qb(kLanes, 0.0);
    for (size_t first = 0; first < exponents.size(); first += kLanes) {
        std::fill(acc.begin(), acc.end(), 0.0);
        blockkernel::addPickFreezeCorrelations(correlation::Family::Exponential, &centre, 1, 1, &gamma,
                                               &exponents[first], qb.data(), &column, 1, scratch.data(), acc.data());
        for (size_t l = 0; l < kLanes; ++l) {
            const double s = exponents[first + l], got = acc[l], library = std::exp(-s);
            if (std::isnan(s)) {
                EXPECT_TRUE(std::isnan(got));
            } else if (s > 708.0) {
                EXPECT_TRUE(got >= 0.0 && got < 0x1p-1020) << s << " gives " << got;
            } else {
                EXPECT_LE(std::fabs(got - library), 2.0 * std::ldexp(DBL_EPSILON, std::ilogb(library)))
                    << "e^-" << s << ": " << got << " against " << library;
            }
            // b is the centre, and so is a with its one column from b.
            EXPECT_EQ(acc[kLanes + l], 1.0);
            EXPECT_EQ(acc[2 * kLanes + l], 1.0);
        }
    }
}

// Every point of the design sums its own terms: a with column v from b against the plain sum
// over the inputs, for columns in any order, with weights that differ by input.
TEST(BlockKernels, PickFreezePointsSumTheirOwnTerms) {
    std::mt19937_64 random(9);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const size_t N = 37, n = 4;
    const std::vector<size_t> columns = {3, 1, 0, 2};
    std::vector<double> centres(N * n), gamma(N), qa(n * kLanes), qb(n * kLanes);
    for (double& v : centres) v = unit(random);
    for (double& v : gamma) v = 10.0 * unit(random);
    for (double& v : qa) v = 1.5 * unit(random);
    for (double& v : qb) v = 1.5 * unit(random);
    for (auto family : {correlation::Family::Gaussian, correlation::Family::Exponential}) {
        const bool gaussian = family == correlation::Family::Gaussian;
        std::vector<double> scratch(3 * n * kLanes), acc((2 + columns.size()) * kLanes, 0.0);
        blockkernel::addPickFreezeCorrelations(family, centres.data(), N, n, gamma.data(), qa.data(), qb.data(),
                                               columns.data(), columns.size(), scratch.data(), acc.data());
        for (size_t l = 0; l < kLanes; ++l)
            for (size_t p = 0; p < 2 + columns.size(); ++p) {
                double sum = 0.0, magnitude = 0.0;
                for (size_t i = 0; i < N; ++i) {
                    double s = 0.0;
                    for (size_t j = 0; j < n; ++j) {
                        const bool fromB = p == 1 || (p >= 2 && columns[p - 2] == j);
                        const double d = centres[i * n + j] - (fromB ? qb : qa)[j * kLanes + l];
                        s += gaussian ? d * d : std::fabs(d);
                    }
                    sum += std::exp(-s) * gamma[i];
                    magnitude += std::fabs(std::exp(-s) * gamma[i]);
                }
                EXPECT_NEAR(acc[p * kLanes + l], sum, 1e-14 * magnitude) << "lane " << l << " point " << p;
            }
    }
}

}  // namespace
