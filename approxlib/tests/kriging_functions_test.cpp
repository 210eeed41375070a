#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "krigingfunctions.h"

namespace {

double correlationOf(const char* name, std::vector<double> theta, std::vector<double> d) {
    std::unique_ptr<kvRss::ICorrelationFnc> fnc(newCorrelationFnc(name));
    EXPECT_NE(fnc, nullptr) << name;
    mtr::Vector<double> t(theta.size());
    for (size_t j = 0; j < theta.size(); ++j) t[j] = theta[j];
    // Two rows: the differences and their negation give the same value.
    mtr::Full<double> D(2, d.size()), r;
    for (size_t j = 0; j < d.size(); ++j) D(0, j) = d[j], D(1, j) = -d[j];
    EXPECT_TRUE(fnc->correlate(r, t, D));
    EXPECT_EQ(r.rows(), 2u);
    EXPECT_EQ(r[0], r[1]) << name;
    return r[0];
}

TEST(KrigingCorrelation, ValuesOfEveryFamily) {
    // xi = theta |d| = (0.2, 0.3) in every case below. Worked out by hand, factor by factor:
    //   linear, 1 - xi: 0.8 * 0.7;
    //   cubic, 1 - 3 xi^2 + 2 xi^3: 0.896 * 0.784;
    //   exponential, exp(-(0.2 + 0.3)) = exp(-0.5);
    //   gaussian, exp(-(2 * 0.1^2 + 0.5 * 0.6^2)) = exp(-0.2);
    //   spherical, 1 - 1.5 xi + 0.5 xi^3: 0.704 * 0.5635;
    //   spline below 0.5, 1 - 15 xi^2 + 30 xi^3: 0.64 * 0.46.
    const std::vector<double> theta = {2.0, 0.5}, d = {0.1, -0.6};
    struct Case {
        const char* name;
        double expected;
    } cases[] = {
        {"LINEAR", 0.56},
        {"CUBIC", 0.702464},
        {"EXPONENTIAL", 0.6065306597126334},
        {"GAUSSIAN", 0.8187307530779818},
        {"SPHERICAL", 0.396704},
        {"SPLINE", 0.2944},
    };
    for (const Case& c : cases) EXPECT_NEAR(correlationOf(c.name, theta, d), c.expected, 1e-15) << c.name;
    for (const Case& c : cases) EXPECT_EQ(correlationOf(c.name, theta, {0.0, 0.0}), 1.0) << c.name;
}

TEST(KrigingCorrelation, BehaviourAtAndBeyondTheBreakPoints) {
    // The spline changes form at 0.5 and vanishes from 1 on.
    EXPECT_NEAR(correlationOf("SPLINE", {1}, {0.5}), 1 - 15 * 0.25 + 30 * 0.125, 1e-15);
    EXPECT_NEAR(correlationOf("SPLINE", {1}, {0.7}), 1.25 * std::pow(0.3, 3), 1e-15);
    EXPECT_EQ(correlationOf("SPLINE", {1, 1}, {0.1, 1.0}), 0.0);
    // Linear and cubic stop at zero. The spherical factor 0.5 (xi - 1)^2 (xi + 2) touches zero
    // at 1 and is not cut there: it rises again beyond.
    EXPECT_EQ(correlationOf("LINEAR", {1}, {1.5}), 0.0);
    EXPECT_EQ(correlationOf("CUBIC", {1}, {3.0}), 0.0);
    EXPECT_EQ(correlationOf("SPHERICAL", {1}, {1.0}), 0.0);
    EXPECT_NEAR(correlationOf("SPHERICAL", {1}, {1.2}), 0.064, 1e-15);
    EXPECT_NEAR(correlationOf("SPHERICAL", {1}, {2.0}), 2.0, 1e-15);
}

TEST(KrigingCorrelation, RefusesTooFewParameters) {
    std::unique_ptr<kvRss::ICorrelationFnc> fnc(newCorrelationFnc("gaussian"));
    ASSERT_NE(fnc, nullptr);
    EXPECT_STREQ(fnc->getName(), "GAUSSIAN");
    mtr::Vector<double> theta(1);
    theta[0] = 1;
    mtr::Full<double> D(3, 2, 0.0), r;
    EXPECT_FALSE(fnc->correlate(r, theta, D));
    EXPECT_EQ(newCorrelationFnc("MATERN"), nullptr);
    EXPECT_EQ(newCorrelationFnc(nullptr), nullptr);
}

TEST(KrigingRegression, TermsOfEveryTrend) {
    mtr::Full<double> X(2, 2);
    X(0, 0) = 2, X(0, 1) = 3, X(1, 0) = -1, X(1, 1) = 0.5;
    struct Case {
        const char* name;
        size_t terms;
        std::vector<double> secondRow;
    } cases[] = {
        {"constant", 1, {1}},
        {"Linear", 3, {1, -1, 0.5}},
        {"QUADRATIC", 6, {1, -1, 0.5, 1, -0.5, 0.25}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<kvRss::IRegressionFnc> fnc(newRegressionFnc(c.name));
        ASSERT_NE(fnc, nullptr) << c.name;
        EXPECT_EQ(fnc->getNTerms(2), c.terms);
        mtr::Full<double> F;
        ASSERT_TRUE(fnc->regress(F, X));
        ASSERT_EQ(F.rows(), 2u);
        ASSERT_EQ(F.cols(), c.terms);
        for (size_t k = 0; k < c.terms; ++k) EXPECT_EQ(F(1, k), c.secondRow[k]) << c.name << " term " << k;
    }
    std::unique_ptr<kvRss::IRegressionFnc> quadratic(newRegressionFnc("QUADRATIC"));
    EXPECT_EQ(quadratic->getNTerms(5), 21u);
    EXPECT_EQ(newRegressionFnc("CUBIC"), nullptr);
}

}  // namespace
