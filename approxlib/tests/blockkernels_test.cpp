#include <gtest/gtest.h>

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

}  // namespace
