/*
 * Runs the expression parser on the shared case tables and on limits a formula cannot push past:
 * nesting depth, matrix sizes, huge powers and stray bytes. It also checks that stored text is
 * cleaned, that variable names are extracted, and that error messages and name lookup behave as
 * tested. The run and expectCase helpers evaluate a formula against a test evaluation and return
 * or check its code and value.
 */
#include "case_tables.h"
#include "test_evaluation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using exprtest::Case;
using exprtest::expectCase;
using exprtest::run;

namespace {

TEST(ExprParser, PrecedenceSignsAndNumbers) {
    for (const Case& c : exprtest::precedenceCases()) expectCase(c);
}

TEST(ExprParser, ErrorCodes) {
    for (const Case& c : exprtest::errorCases()) expectCase(c);
}

TEST(ExprParser, MatrixOperators) {
    for (const Case& c : exprtest::matrixOperatorCases()) expectCase(c);
}

// Sizes and depths a formula cannot control: refused with a code, quickly.
TEST(ExprParser, HostileInputIsBounded) {
    const auto start = std::chrono::steady_clock::now();
    // Deep nesting, chained unary minus and nested functions all stop with syntax code 1 instead
    // of recursing without bound.
    EXPECT_EQ(run(std::string(100000, '(')).code, 1u);
    EXPECT_EQ(run(std::string(100000, '(') + "1" + std::string(100000, ')')).code, 1u);
    EXPECT_EQ(run(std::string(50000, '-') + "1").code, 1u);
    std::string sines;
    for (int i = 0; i < 20000; ++i) sines += "sin(";
    EXPECT_EQ(run(sines + "1" + std::string(20000, ')')).code, 1u);
    // Just inside the nesting limit everything still works.
    const int depth = expr::MtrExprParserSupport::kMaxNesting - 1;
    // One level under kMaxNesting still parses and gives code 0 and a one by one result of 1.
    expectCase({std::string(depth, '(') + "1" + std::string(depth, ')'), 0, 1, 1, {1}});
    // Long flat formulas are fine.
    std::string sum = "0";
    for (int i = 0; i < 100000; ++i) sum += "+1";
    // Repeated "+1" terms do not count as nesting, so 100000 of them sum to 100000.
    expectCase({sum, 0, 1, 1, {100000}});
    // Matrices beyond the size limit are refused, not allocated.
    EXPECT_EQ(run("resize(1, 100000, 100000)").code, 7u);
    EXPECT_EQ(run("resize(1, 1e300, 2)").code, 7u);
    EXPECT_EQ(run("resize(1, 1000000, 1) * resize(1, 1, 1000000)").code, 6u);
    EXPECT_EQ(run("norm(resize(1, 2, 500000))").code, 6u);
    // A huge integer power takes logarithmic time.
    expectCase({"resize(1,2,2)^2000000000", 0, 2, 2, {1, 0, 0, 0}});
    // The exponent is the most negative 32-bit int, whose negation does not fit an int, and it
    // must still give code 0.
    EXPECT_EQ(run("(M*0.5)^-2147483648").code, 0u);
    // Garbage bytes end the parse.
    EXPECT_EQ(run("1+\x01\xff").code, 9u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(ExprParser, CleaningAndVariableNames) {
    // Spaces, tabs and line breaks are dropped outside quotes but kept inside them, as in 'in 1'.
    std::unique_ptr<expr::IExpressionParser> p(expr::newExpressionParser(" kv('in 1') *\t2\r\n+ a.b + \"q\""));
    EXPECT_STREQ(p->getExpression(), "kv('in 1')*2+a.b+\"q\"");
    EXPECT_TRUE(p->isValid());

    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"a*x + sin(b) - 2.5e3 + kv('in 1')", {"a", "b", "in", "x"}},
        {"x.y+x", {"x", "y"}},
        {"f(g(h))", {"h"}},
        {"abc", {"abc"}},
        {"_a+a1b_2+3x", {"a1b_2"}},
        {"pi()*r^2", {"r"}},
        {"", {}},
    };
    // Names come back sorted and unique, and the vector is replaced rather than appended to, so
    // "stale" disappears. Function names are left out, kv('in 1') gives "in", and a name that
    // starts with an underscore or a digit is dropped.
    for (const auto& [formula, expected] : cases) {
        std::unique_ptr<expr::IExpressionParser> parser(expr::newExpressionParser(formula));
        std::vector<std::string> names{"stale"};
        parser->getVariableNames(names);
        EXPECT_EQ(names, expected) << formula;
    }

    // A null expression is stored as empty text, and empty text fails with code 1.
    std::unique_ptr<expr::IExpressionParser> none(expr::newExpressionParser(nullptr));
    EXPECT_STREQ(none->getExpression(), "");
    EXPECT_EQ(run("").code, 1u);
}

TEST(ExprParser, MessagesAndStoredCode) {
    std::unique_ptr<expr::IExpressionParser> p(expr::newExpressionParser("1+"));
    const char* expected[] = {"",
                              "sintax error",
                              "unbalanced parentheses",
                              "parenthesis expected",
                              "division by 0.0",
                              "parameter expected",
                              "incompatible matrix dimensions",
                              "wrong operation arguments",
                              "undefined function",
                              "end of expression not reached"};
    for (unsigned code = 0; code < 10; ++code) EXPECT_STREQ(p->getErrorMessage(code), expected[code]);
    exprtest::TestEvaluation e;
    // evaluate returns the code and also stores it in the evaluation.
    EXPECT_EQ(p->evaluate(e), 1u);
    EXPECT_EQ(e.getError(), 1u);
}

TEST(ExprParser, VariablesAreCaseSensitiveAndScalarsComeFirst) {
    exprtest::TestEvaluation e;
    e.parameters = {{"x", 1.0}};
    e.inputs.emplace("x", exprtest::mat(2, 2, {9, 9, 9, 9}));
    e.inputs.emplace("X", exprtest::mat(1, 1, {4}));
    // The scalar parameter x wins over the 2 by 2 input x, so x+X is 1+4=5 and the result is a
    // scalar.
    const exprtest::Outcome out = run("x+X", e);
    ASSERT_EQ(out.code, 0u);
    ASSERT_TRUE(out.value.isScalar());
    EXPECT_EQ(out.value(0, 0), 5.0);
    // A variable shadows a function of the same name.
    e.parameters["sin"] = 3.0;
    EXPECT_EQ(run("sin*2", e).value(0, 0), 6.0);
}

}  // namespace
