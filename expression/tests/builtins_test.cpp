#include "test_evaluation.h"

#include <gtest/gtest.h>

#include <cmath>

using exprtest::Case;
using exprtest::expectCase;
using exprtest::run;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

const double kPi = 3.141592653589793;

TEST(ExprBuiltins, ScalarFunctions) {
    const Case cases[] = {
        {"pi()", 0, 1, 1, {kPi}},
        {"PI()+Pi()", 0, 1, 1, {2 * kPi}},
        {"inf()", 0, 1, 1, {INFINITY}},
        {"sin(pi()/2)", 0, 1, 1, {1}},
        {"cos(0)", 0, 1, 1, {1}},
        {"tan(pi()/4)", 0, 1, 1, {1}},
        {"asin(1)", 0, 1, 1, {kPi / 2}},
        {"acos(1)", 0, 1, 1, {0}},
        {"atan(1)", 0, 1, 1, {kPi / 4}},
        {"exp(1)", 0, 1, 1, {std::exp(1.0)}},
        {"log(exp(2))", 0, 1, 1, {2}},
        {"log_t(1000)", 0, 1, 1, {3}},
        {"floor(-1.5)", 0, 1, 1, {-2}},
        {"ceil(-1.5)", 0, 1, 1, {-1}},
        {"abs(-3)", 0, 1, 1, {3}},
        {"sign(-2)+10*sign(3)", 0, 1, 1, {9}},
        {"sign(0)", 0, 1, 1, {0}},
        {"round(2.5)", 0, 1, 1, {2}},
        {"round(2.51)", 0, 1, 1, {3}},
        {"round(-2.5)", 0, 1, 1, {-2}},
        {"round(1.5)", 0, 1, 1, {1}},
        {"round(-2.7)", 0, 1, 1, {-3}},
        {"round(1e300)", 0, 1, 1, {1e300}},
        {"max(1,-3,7)", 0, 1, 1, {7}},
        {"min(M)", 0, 1, 1, {1}},
        {"max(M, 9, v)", 0, 1, 1, {9}},
        {"min(v, -1)", 0, 1, 1, {-1}},
        {"inv(4)", 0, 1, 1, {0.25}},
        {"norm(v)", 0, 1, 1, {std::sqrt(14.0)}},
        {"norm(M)", 0, 1, 1, {5.464985704219043}},
        {"norm(-3)", 0, 1, 1, {3}},
        {"getNRows(w)+10*getNCols(w)", 0, 1, 1, {13}},
        {"get(M,0,1)", 0, 1, 1, {2}},
        {"get(M,1.9,0.5)", 0, 1, 1, {3}},  // indices truncate
        {"prm(3)", 0, 1, 1, {3}},
        {"kv(x1)", 0, 1, 1, {5}},
    };
    for (const Case& c : cases) expectCase(c);

    const exprtest::Outcome r = run("round(-0.5)");  // halves go toward zero, keeping the sign
    ASSERT_EQ(r.code, 0u);
    EXPECT_EQ(r.value(0, 0), 0.0);
    EXPECT_TRUE(std::signbit(r.value(0, 0)));
    EXPECT_TRUE(std::signbit(run("round(0)").value(0, 0)));
}

TEST(ExprBuiltins, MatrixFunctions) {
    const Case cases[] = {
        {"sin(M*0)", 0, 2, 2, {0, 0, 0, 0}},
        {"abs(-M)", 0, 2, 2, {1, 2, 3, 4}},
        {"inv(M)", 0, 2, 2, {-2, 1, 1.5, -0.5}},
        {"tr(v)", 0, 3, 1, {1, 2, 3}},
        {"tr(M)", 0, 2, 2, {1, 3, 2, 4}},
        {"linSolve(M, w2)", 0, 2, 1, {0, 0.5}},
        {"linSolve(v, 14)", 0, 3, 1, {1, 2, 3}},  // least squares through the pseudo-inverse
        {"resize(M,2,3)", 0, 2, 3, {1, 2, 0, 3, 4, 0}},
        {"resize(M,1,4)", 0, 1, 4, {1, 2, 3, 4}},
        {"resize(M,3,1)", 0, 3, 1, {1, 3, 0}},
        {"resize(7,0,0)", 0, 0, 0, {}},
        {"rowMin(M)", 0, 2, 1, {1, 3}},
        {"rowMax(M)", 0, 2, 1, {2, 4}},
        {"colMin(M)", 0, 1, 2, {1, 2}},
        {"colMax(M)", 0, 1, 2, {3, 4}},
        {"rowMax(w)", 0, 3, 1, {1, 2, 3}},
        {"colMin(v)", 0, 1, 3, {1, 2, 3}},
        {"kv(M)", 0, 2, 2, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) expectCase(c);
}

TEST(ExprBuiltins, LinearInterpolation) {
    const Case cases[] = {
        {"linInterp(v, 2*v, 1.5)", 0, 1, 1, {3}},
        {"linInterp(v, 2*v, w*0.5+0.5)", 0, 3, 1, {2, 3, 4}},  // the result has the query's shape
        {"linInterp(u, uy, 2.5)", 0, 1, 1, {25}},              // unsorted abscissae
        {"linInterp(u, uy, 3)", 0, 1, 1, {30}},
        {"linInterp(v, 2*v, 0)", 0, 1, 1, {2}},   // below the table: first ordinate
        {"linInterp(v, 2*v, 10)", 0, 1, 1, {6}},  // above: last ordinate
        {"linInterp(d, dy, 1)", 0, 1, 1, {1}},    // repeated abscissa: mean
        {"linInterp(d, dy, 1.5)", 0, 1, 1, {3}},
        {"linInterp(t, ty, 0.25)", 0, 1, 1, {2.5}},  // two points interpolate too
        {"linInterp(7, 8, 100)", 0, 1, 1, {8}},
        {"linInterp(v, w, 1)", 6},
        {"linInterp(v, v)", 5},
        {"linInterp(resize(1,0,0), resize(1,0,0), 1)", 6},
    };
    for (const Case& c : cases) expectCase(c);
}

TEST(ExprBuiltins, ArgumentErrors) {
    const Case cases[] = {
        {"pi", 3},
        {"pi(1)", 3},
        {"sin(1,2)", 3},
        {"sin()", 2},
        {"sin(", 1},
        {"max(1,", 1},
        {"max(1;2)", 3},
        {"inv(0)", 4},
        {"inv(v)", 6},
        {"linSolve(S, w2)", 4},
        {"linSolve(M)", 5},
        {"linSolve(M, v)", 6},
        {"get(M,2,0)", 6},
        {"get(M,0,2)", 6},
        {"get(M,-1,0)", 6},
        {"get(M,1)", 5},
        {"get(M,v,0)", 7},
        {"get(M,0,resize(1,0,0))", 7},
        {"resize(M,1)", 5},
        {"resize(M,v,1)", 7},
        {"resize(M,-1,2)", 7},
        {"prm(M)", 7},
        {"max(resize(1,0,0))", 6},
        {"rowMin(resize(1,3,0))", 6},
        {"sin(foo(1))", 8},
        {"kv(1/0)", 4},
    };
    for (const Case& c : cases) expectCase(c);
}

// A singular matrix inside inv is the matrix library's failure: reported by it, the value
// is NaN and the formula itself carries on.
TEST(ExprBuiltins, SingularInverseIsReportedByTheMatrixLibrary) {
    CaptureStdout();
    const exprtest::Outcome out = run("inv(S)");
    const std::string printed = GetCapturedStdout();
    EXPECT_EQ(out.code, 0u);
    EXPECT_TRUE(std::isnan(out.value(0, 0)));
    EXPECT_NE(printed.find("Message ... : singular matrix"), std::string::npos);
}

}  // namespace
