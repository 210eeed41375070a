#include "case_tables.h"
#include "test_evaluation.h"

#include <gtest/gtest.h>

#include <cmath>

using exprtest::Case;
using exprtest::expectCase;
using exprtest::run;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

TEST(ExprBuiltins, ScalarFunctions) {
    for (const Case& c : exprtest::scalarFunctionCases()) expectCase(c);

    const exprtest::Outcome r = run("round(-0.5)");  // halves go toward zero, keeping the sign
    ASSERT_EQ(r.code, 0u);
    EXPECT_EQ(r.value(0, 0), 0.0);
    EXPECT_TRUE(std::signbit(r.value(0, 0)));
    EXPECT_TRUE(std::signbit(run("round(0)").value(0, 0)));
}

TEST(ExprBuiltins, MatrixFunctions) {
    for (const Case& c : exprtest::matrixFunctionCases()) expectCase(c);
}

TEST(ExprBuiltins, LinearInterpolation) {
    for (const Case& c : exprtest::interpolationCases()) expectCase(c);
}

TEST(ExprBuiltins, ArgumentErrors) {
    for (const Case& c : exprtest::argumentErrorCases()) expectCase(c);
}

// A singular matrix inside inv is the matrix library's failure: reported by it, the value
// is NaN and the formula itself carries on.
TEST(ExprBuiltins, SingularInverseIsReportedByTheMatrixLibrary) {
    CaptureStderr();
    const exprtest::Outcome out = run("inv(S)");
    const std::string printed = GetCapturedStderr();
    EXPECT_EQ(out.code, 0u);
    EXPECT_TRUE(std::isnan(out.value(0, 0)));
    EXPECT_NE(printed.find("Message ... : singular matrix"), std::string::npos);
}

}  // namespace
