/*
 * Tests the ExprEvaluator on its own: the state of a fresh evaluator, values set by index and read
 * again at each evaluate, how parser codes become statuses, and what getResult holds after a
 * failure or a matrix result. Each evaluator is built from a formula plus input and parameter name
 * lists; evaluate returns the status, where 1 is success, and getLastCode keeps the parser's raw
 * code.
 */
#include "expression/exprevaluator.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace {

// Before any evaluate the result is NaN and the last code is 0. Parameters start at 1.0 with
// bounds of plus and minus DBL_MAX, and inputs start at 0. An index past the tables gives a
// nullptr name, and an unknown or differently cased name gives index -1.
TEST(ExprEvaluator, FreshEvaluatorAndDefaults) {
    ExprEvaluator e("a + b*x", {"x"}, {"a", "b"});
    EXPECT_EQ(e.getNParameters(), 2u);
    EXPECT_EQ(e.getNInputs(), 1u);
    EXPECT_TRUE(std::isnan(e.getResult()));
    EXPECT_EQ(e.getParameterMin(0), -DBL_MAX);
    EXPECT_EQ(e.getParameterMax(1), DBL_MAX);
    EXPECT_EQ(e.getParameter(1), 1.0);
    EXPECT_STREQ(e.getParameterName(1), "b");
    EXPECT_STREQ(e.getInputName(0), "x");
    EXPECT_EQ(e.getParameterName(2), nullptr);
    EXPECT_EQ(e.getInputName(1), nullptr);
    EXPECT_EQ(e.getParameterIndex("b"), 1);
    EXPECT_EQ(e.getParameterIndex("c"), -1);
    EXPECT_EQ(e.getInputIndex("x"), 0);
    EXPECT_EQ(e.getInputIndex("X"), -1);
    EXPECT_EQ(e.getLastCode(), 0u);

    EXPECT_EQ(e.evaluate(), 1u);  // a = b = 1, x = 0
    EXPECT_EQ(e.getResult(), 1.0);
}

TEST(ExprEvaluator, ValuesAreReadAtEachEvaluation) {
    ExprEvaluator e("a + b*x", {"x"}, {"a", "b"});
    EXPECT_TRUE(e.setInput(0, 2.0));
    EXPECT_TRUE(e.setParameter(0, 0.5));
    EXPECT_TRUE(e.setParameter(1, 3.0));
    EXPECT_TRUE(e.setParameterMin(0, -1.0));
    EXPECT_TRUE(e.setParameterMax(0, 1.0));
    EXPECT_EQ(e.evaluate(), 1u);
    EXPECT_EQ(e.getResult(), 6.5);
    EXPECT_EQ(e.getParameterMin(0), -1.0);
    EXPECT_EQ(e.getParameterMax(0), 1.0);
    e.setInput(0, -1.0);
    EXPECT_EQ(e.evaluate(), 1u);
    EXPECT_EQ(e.getResult(), -2.5);
    // Indices beyond the tables are refused rather than written.
    EXPECT_FALSE(e.setInput(1, 1.0));
    EXPECT_FALSE(e.setParameter(2, 1.0));
    // Reading a parameter past the table gives NaN.
    EXPECT_TRUE(std::isnan(e.getParameter(2)));
}

// Syntax faults collapse to status 2. Division by zero, incompatible dimensions, wrong arguments
// and undefined names come out one below the parser's code: 4 gives 3, 6 gives 5, 7 gives 6 and 8
// gives 7. "A*x" is undefined because only "a" is declared. Every failed status leaves the result
// NaN.
TEST(ExprEvaluator, StatusMapping) {
    const std::pair<const char*, unsigned> cases[] = {
        {"x", 1},        {"(x", 2},
        {"x)", 2},       {")", 2},
        {"", 2},         {"1.2.3", 2},
        {"x/0", 3},      {"resize(x,2,2)*resize(x,3,3)", 5},
        {"get(x,1)", 6}, {"prm(resize(x,2,2))", 6},
        {"nope(1)", 7},  {"A*x", 7},
        {"sin(x", 2},
    };
    for (const auto& [formula, status] : cases) {
        ExprEvaluator e(formula, {"x"}, {"a"});
        EXPECT_EQ(e.evaluate(), status) << formula;
        if (status != 1) {
            EXPECT_TRUE(std::isnan(e.getResult())) << formula;
        }
    }
}

// The division by zero replaces the earlier 0.25 with NaN, and the raw code 4 stays readable for
// its message.
TEST(ExprEvaluator, FailureClearsThePreviousResult) {
    ExprEvaluator e("1/x", {"x"}, {});
    e.setInput(0, 4.0);
    ASSERT_EQ(e.evaluate(), 1u);
    EXPECT_EQ(e.getResult(), 0.25);
    e.setInput(0, 0.0);
    EXPECT_EQ(e.evaluate(), 3u);
    EXPECT_TRUE(std::isnan(e.getResult()));
    EXPECT_EQ(e.getLastCode(), 4u);
    EXPECT_STREQ(e.getParser().getErrorMessage(e.getLastCode()), "division by 0.0");
}

// With x at its default 0 the first element is 5, doubled to 10. A 0 by 3 matrix has no first
// element, so evaluation succeeds but the result is NaN.
TEST(ExprEvaluator, MatrixResultYieldsItsFirstElement) {
    ExprEvaluator e("resize(x+5, 2, 2)*2", {"x"}, {});
    EXPECT_EQ(e.evaluate(), 1u);
    EXPECT_EQ(e.getResult(), 10.0);
    ExprEvaluator empty("resize(1, 0, 3)", {}, {});
    EXPECT_EQ(empty.evaluate(), 1u);
    EXPECT_TRUE(std::isnan(empty.getResult()));
}

TEST(ExprEvaluator, NamesDifferingInCaseAreDifferent) {
    ExprEvaluator e("a - A", {}, {"a", "A"});
    EXPECT_EQ(e.getParameterIndex("a"), 0);
    EXPECT_EQ(e.getParameterIndex("A"), 1);
    e.setParameter(0, 5.0);
    e.setParameter(1, 2.0);
    EXPECT_EQ(e.evaluate(), 1u);
    EXPECT_EQ(e.getResult(), 3.0);
}

// A new Evaluation reports code 8 and a NaN scalar until the parser writes to it. It resolves
// names against the owner's lists, and reads parameter values from the owner at each call.
TEST(ExprEvaluator, EvaluationStartsWithUndefinedCodeAndNaN) {
    ExprEvaluator owner("p + q", {"q"}, {"p"});
    const double inputs[] = {4.0};
    ExprEvaluator::Evaluation ev(owner, inputs);
    EXPECT_EQ(ev.getError(), 8u);
    const expr::IEvaluation& cev = ev;
    ASSERT_TRUE(cev.getResult().isScalar());
    EXPECT_TRUE(std::isnan(cev.getResult()(0, 0)));
    EXPECT_TRUE(ev.isParameter("p"));
    EXPECT_FALSE(ev.isParameter("q"));
    EXPECT_TRUE(ev.isInput("q"));
    EXPECT_EQ(ev.getInput("q")(0, 0), 4.0);
    EXPECT_EQ(ev.getParameter("p"), 1.0);
    owner.setParameter(0, 7.0);  // parameters are read when asked for
    EXPECT_EQ(ev.getParameter("p"), 7.0);
}

}  // namespace
