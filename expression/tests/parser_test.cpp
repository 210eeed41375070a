#include "test_evaluation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using exprtest::Case;
using exprtest::expectCase;
using exprtest::run;

namespace {

TEST(ExprParser, PrecedenceSignsAndNumbers) {
    const Case cases[] = {
        {"-2^2", 0, 1, 1, {4}},  // the sign binds tighter than the power
        {"2^-1", 0, 1, 1, {0.5}},
        {"2^3^2", 0, 1, 1, {64}},  // powers associate to the left
        {"2*-3", 0, 1, 1, {-6}},
        {"2+-3", 0, 1, 1, {-1}},
        {"1+2*3", 0, 1, 1, {7}},
        {"(1+2)*3", 0, 1, 1, {9}},
        {"2^(1+1)*3", 0, 1, 1, {12}},
        {"2^-(1+1)", 0, 1, 1, {0.25}},
        {"-(2)+ +1", 0, 1, 1, {-1}},
        {"8/2/2", 0, 1, 1, {2}},
        {"1e-3", 0, 1, 1, {0.001}},
        {"2-3", 0, 1, 1, {-1}},
        {"1E+2-1", 0, 1, 1, {99}},
        {"1e-3-2", 0, 1, 1, {-1.999}},  // a sign after the exponent digits ends the number
        {".5*4", 0, 1, 1, {2}},
        {"2.5.*2", 0, 1, 1, {5}},
        {"2.*3", 0, 1, 1, {6}},
        {"1e400", 0, 1, 1, {INFINITY}},
        {"1e-400", 0, 1, 1, {0}},
        {"1e3e4", 1},
        {"1.2.3", 1},
        {"1e+-3", 1},
        {"(2)1.2.3", 1},            // a malformed number never lets the text before it pass
        {"1.+2", 9},                // element-wise plus is no additive operator
        {"x y", 0, 1, 1, {7}},      // unquoted spaces go: the name is xy
        {"x1.*x1", 0, 1, 1, {25}},  // a full stop before an operator ends a name
        {"x1.^2", 0, 1, 1, {25}},
        {"a*b+ab", 0, 1, 1, {17}},
        {"kv('x1')*prm(2)", 0, 1, 1, {10}},
        {"x1*2", 0, 1, 1, {10}},
        {"SIN(0)+Cos(0)", 0, 1, 1, {1}},
        {"5%3", 0, 1, 1, {2}},
        {"-5%3", 0, 1, 1, {-2}},
        {"5.5%2", 0, 1, 1, {1.5}},
        {"0/3", 0, 1, 1, {0}},
        {"6\\3", 0, 1, 1, {2}},
    };
    for (const Case& c : cases) expectCase(c);
}

TEST(ExprParser, ErrorCodes) {
    const Case cases[] = {
        {"", 1},
        {"1+", 1},
        {"(1+2", 3},
        {"1+2)", 9},
        {")", 2},
        {"2^)", 2},
        {"2^(3", 3},
        {"sin", 3},
        {"sin+1", 3},
        {"foo(1)", 8},
        {"A", 8},
        {"a.b", 8},
        {"[1,2]", 9},
        {"a<b", 9},
        {"1;2", 9},
        {"$", 9},
        {"1%0", 4},
        {"3/0", 4},
        {"M/0", 4},
        {"M%0", 4},
        {"0\\M", 4},
        {"M+v", 6},
        {"M*v", 6},
        {"v.*M", 6},
        {"M%v", 6},
        {"2^M", 6},
        {"v^2", 6},
        {"M^0.5", 7},
        {"M^1e10", 7},
        {"M\\w", 6},
        {"M/v", 6},
        {"M./v", 6},
        {"S\\M", 4},
        {"M/S", 4},
        {"M%(M-1)", 4},
        // An operator or an empty argument where a value is expected.
        {"*3", 1},
        {"--1", 1},
        {"2^*3", 1},
        {"max(,1)", 1},
        {"1+*2", 1},
    };
    for (const Case& c : cases) expectCase(c);
}

TEST(ExprParser, MatrixOperators) {
    const double third = 2.0 / 3.0;
    const Case cases[] = {
        {"M+1", 0, 2, 2, {2, 3, 4, 5}},
        {"1-M", 0, 2, 2, {0, -1, -2, -3}},
        {"M-M*2", 0, 2, 2, {-1, -2, -3, -4}},
        {"-M", 0, 2, 2, {-1, -2, -3, -4}},
        {"M*M", 0, 2, 2, {7, 10, 15, 22}},
        {"M.*M", 0, 2, 2, {1, 4, 9, 16}},
        {"2*M", 0, 2, 2, {2, 4, 6, 8}},
        {"v*w", 0, 1, 1, {14}},
        {"w*v", 0, 3, 3, {1, 2, 3, 2, 4, 6, 3, 6, 9}},
        {"v.*w", 0, 1, 3, {1, 4, 9}},  // equal element counts, shape of the left operand
        {"M/2", 0, 2, 2, {0.5, 1, 1.5, 2}},
        {"M./M", 0, 2, 2, {1, 1, 1, 1}},
        {"M.\\(2*M)", 0, 2, 2, {0.5, 0.5, 0.5, 0.5}},
        {"2/M", 0, 2, 2, {2, 1, third, 0.5}},  // scalar over matrix: element by element
        {"2./M", 0, 2, 2, {2, 1, third, 0.5}},
        {"2\\M", 0, 2, 2, {0.5, 1, 1.5, 2}},  // 2 X = M
        {"M\\M", 0, 2, 2, {1, 0, 0, 1}},
        {"(M*M)/M", 0, 2, 2, {1, 2, 3, 4}},              // X M = M M
        {"v\\7", 0, 1, 3, {1.0 / 7, 2.0 / 7, 3.0 / 7}},  // a scalar right operand divides
        {"w\\(2*w)", 0, 1, 1, {2}},                      // least squares: pinv(w) * 2w
        {"M\\(M*w2)", 0, 2, 1, {1, 2}},
        {"M%3", 0, 2, 2, {1, 2, 0, 1}},
        {"M%M", 0, 2, 2, {0, 0, 0, 0}},
        {"7%M", 0, 2, 2, {0, 1, 1, 3}},
        {"M^2", 0, 2, 2, {7, 10, 15, 22}},
        {"M^0", 0, 2, 2, {1, 0, 0, 1}},
        {"M^-1", 0, 2, 2, {-2, 1, 1.5, -0.5}},
        {"M^-2", 0, 2, 2, {5.5, -2.5, -3.75, 1.75}},
        {"M.^2", 0, 2, 2, {1, 4, 9, 16}},
        {"v.^-1", 0, 1, 3, {1, 0.5, 1.0 / 3.0}},
    };
    for (const Case& c : cases) expectCase(c);
}

// Sizes and depths a formula cannot control: refused with a code, quickly.
TEST(ExprParser, HostileInputIsBounded) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(std::string(100000, '(')).code, 1u);
    EXPECT_EQ(run(std::string(100000, '(') + "1" + std::string(100000, ')')).code, 1u);
    EXPECT_EQ(run(std::string(50000, '-') + "1").code, 1u);
    std::string sines;
    for (int i = 0; i < 20000; ++i) sines += "sin(";
    EXPECT_EQ(run(sines + "1" + std::string(20000, ')')).code, 1u);
    // Just inside the nesting limit everything still works.
    const int depth = expr::MtrExprParserSupport::kMaxNesting - 1;
    expectCase({std::string(depth, '(') + "1" + std::string(depth, ')'), 0, 1, 1, {1}});
    // Long flat formulas are fine.
    std::string sum = "0";
    for (int i = 0; i < 100000; ++i) sum += "+1";
    expectCase({sum, 0, 1, 1, {100000}});
    // Matrices beyond the size limit are refused, not allocated.
    EXPECT_EQ(run("resize(1, 100000, 100000)").code, 7u);
    EXPECT_EQ(run("resize(1, 1e300, 2)").code, 7u);
    EXPECT_EQ(run("resize(1, 1000000, 1) * resize(1, 1, 1000000)").code, 6u);
    EXPECT_EQ(run("norm(resize(1, 2, 500000))").code, 6u);
    // A huge integer power takes logarithmic time.
    expectCase({"resize(1,2,2)^2000000000", 0, 2, 2, {1, 0, 0, 0}});
    EXPECT_EQ(run("(M*0.5)^-2147483648").code, 0u);
    // Garbage bytes end the parse.
    EXPECT_EQ(run("1+\x01\xff").code, 9u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(ExprParser, CleaningAndVariableNames) {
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
    for (const auto& [formula, expected] : cases) {
        std::unique_ptr<expr::IExpressionParser> parser(expr::newExpressionParser(formula));
        std::vector<std::string> names{"stale"};
        parser->getVariableNames(names);
        EXPECT_EQ(names, expected) << formula;
    }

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
    EXPECT_EQ(p->evaluate(e), 1u);
    EXPECT_EQ(e.getError(), 1u);
}

TEST(ExprParser, VariablesAreCaseSensitiveAndScalarsComeFirst) {
    exprtest::TestEvaluation e;
    e.parameters = {{"x", 1.0}};
    e.inputs.emplace("x", exprtest::mat(2, 2, {9, 9, 9, 9}));
    e.inputs.emplace("X", exprtest::mat(1, 1, {4}));
    const exprtest::Outcome out = run("x+X", e);
    ASSERT_EQ(out.code, 0u);
    ASSERT_TRUE(out.value.isScalar());
    EXPECT_EQ(out.value(0, 0), 5.0);
    // A variable shadows a function of the same name.
    e.parameters["sin"] = 3.0;
    EXPECT_EQ(run("sin*2", e).value(0, 0), 6.0);
}

}  // namespace
