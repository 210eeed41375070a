#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "../src/curves.h"
#include "../src/network.h"

namespace {

// Arguments where the lanes hand over to the library (0, tiny, huge, not finite), where the
// curves saturate, and a seeded spread over the range nets reach; an odd count, so that
// loops end part-way through a vector.
std::vector<double> arguments() {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> x = {0.0,   -0.0,   1e-300, -1e-300, 5e-324,
                             1e-17, -1e-17, 0.5,    -0.5,    20.0,
                             -20.0, 300.0,  -300.0, 372.9,   -372.9,
                             373.5, 709.0,  710.0,  -746.0,  -800.0,
                             1e300, -1e300, inf,    -inf,    std::numeric_limits<double>::quiet_NaN()};
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> wide(-40.0, 40.0), narrow(-3.0, 3.0);
    for (int i = 0; i < 2000; ++i) x.push_back(i % 2 ? wide(random) : narrow(random));
    x.push_back(1.25);
    return x;
}

void expectSameBits(const std::vector<double>& x, const std::vector<double>& y, double (*scalar)(double),
                    const char* name) {
    for (size_t s = 0; s < x.size(); ++s) {
        const double expected = scalar(x[s]);
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(y[s])) << name << "(" << x[s] << ")";
        else
            EXPECT_EQ(std::bit_cast<uint64_t>(y[s]), std::bit_cast<uint64_t>(expected))
                << name << "(" << x[s] << ") = " << y[s] << ", the node gives " << expected;
    }
}

TEST(Curves, GiveTheNodesBitsForEveryArgument) {
    const std::vector<double> x = arguments();
    std::vector<double> y(x.size());
    curves::tanSig(x.data(), y.data(), x.size());
    expectSameBits(x, y, transfer::tanSig, "tanSig");
    curves::logSig(x.data(), y.data(), x.size());
    expectSameBits(x, y, transfer::logSig, "logSig");
    curves::radBas(x.data(), y.data(), x.size());
    expectSameBits(x, y, transfer::radBas, "radBas");
}

}  // namespace
