// The compiled program of a formula against the parser: the same status, code and value to
// the bit, on the case tables and on random formulas at values chosen to hit the edges
// (zeros for the divisions, negative bases, infinities, NaN); and its derivatives against
// differences.

#include "case_tables.h"

#include "expression/exprevaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kParameters = {"a", "b", "ab", "c"};
const std::vector<std::string> kInputs = {"x1", "xy", "x2"};

bool sameBits(double x, double y) { return (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof x) == 0; }

// Values of the parameters and inputs, in that order.
std::vector<std::vector<double>> edgeValues(std::mt19937& random, int count) {
    const double specials[] = {0.0, -0.0, 1.0, -1.0, 0.5, -2.5, 3.0, 1e300, -1e-300, INFINITY, -INFINITY, NAN};
    std::uniform_real_distribution<double> uniform(-4.0, 4.0);
    std::uniform_int_distribution<int> pick(0, 2 * int(std::size(specials)) - 1);
    std::vector<std::vector<double>> sets = {{2, 3, 11, 0.5, 5, 7, -1}};
    for (int k = 0; k < count; ++k) {
        std::vector<double> values;
        for (size_t i = 0; i < kParameters.size() + kInputs.size(); ++i) {
            const int p = pick(random);
            values.push_back(p < int(std::size(specials)) ? specials[p] : uniform(random));
        }
        sets.push_back(values);
    }
    return sets;
}

// Compares every way the evaluator evaluates with the parser's own; true when the formula
// ran as a program.
bool expectAgreement(const std::string& formula, const std::vector<std::vector<double>>& valueSets) {
    ExprEvaluator evaluator(formula.c_str(), kInputs, kParameters);
    for (const std::vector<double>& values : valueSets) {
        for (size_t j = 0; j < kParameters.size(); ++j) evaluator.setParameter(j, values[j]);
        const double* inputs = values.data() + kParameters.size();
        for (size_t i = 0; i < kInputs.size(); ++i) evaluator.setInput(i, inputs[i]);

        double expected = 0.0, got = 0.0;
        const unsigned expectedStatus = evaluator.evaluateByParsing(inputs, expected);
        ExprEvaluator::Evaluation evaluation(evaluator, inputs);
        const unsigned expectedCode = evaluator.getParser().evaluate(evaluation);

        EXPECT_EQ(evaluator.evaluateAt(inputs, got), expectedStatus) << formula;
        EXPECT_TRUE(sameBits(got, expected)) << formula << ": " << got << " against " << expected;
        EXPECT_EQ(evaluator.evaluate(), expectedStatus) << formula;
        EXPECT_EQ(evaluator.getLastCode(), expectedCode) << formula;
        EXPECT_TRUE(sameBits(evaluator.getResult(), expected)) << formula;
        if (evaluator.hasGradient()) {
            std::vector<double> gradient(kParameters.size());
            double value = 0.0;
            if (evaluator.evaluateWithGradient(inputs, value, gradient.data())) {
                EXPECT_TRUE(sameBits(value, expected)) << formula;
            }
        }
        if (::testing::Test::HasFailure()) return evaluator.isCompiled();
    }
    // Every input set in one call, at each set's parameters in turn: as one by one.
    std::vector<double> inputs;
    for (const std::vector<double>& values : valueSets)
        inputs.insert(inputs.end(), values.begin() + kParameters.size(), values.end());
    const size_t count = valueSets.size(), stride = kInputs.size();
    std::vector<double> many(count);
    for (const std::vector<double>& values : valueSets) {
        for (size_t j = 0; j < kParameters.size(); ++j) evaluator.setParameter(j, values[j]);
        evaluator.evaluateMany(inputs.data(), stride, count, many.data());
        for (size_t k = 0; k < count; ++k) {
            double one = 0.0;
            evaluator.evaluateAt(inputs.data() + k * stride, one);
            EXPECT_TRUE(sameBits(many[k], one)) << formula << ", point " << k << ": " << many[k] << " against " << one;
        }
    }
    return evaluator.isCompiled();
}

TEST(CompiledFormula, AgreesWithTheParserOnTheCaseTables) {
    std::mt19937 random(7);
    const auto values = edgeValues(random, 40);
    size_t compiled = 0;
    for (const exprtest::Case& c : exprtest::allCases()) compiled += expectAgreement(c.formula, values);
    // The tables hold plenty of scalar formulas; they must run as programs.
    EXPECT_GE(compiled, 50u);
}

// Random text along the grammar, with now and then something the program leaves to the
// parser (matrix built-ins, unknown names, stray delimiters) or an error of syntax. Text is
// only ever appended, which keeps the generator simple to read.
class FormulaMaker {
public:
    explicit FormulaMaker(unsigned seed) : random_(seed) {}

    std::string formula() {
        std::string text;
        sum(text, 0);
        return text;
    }

private:
    int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    void sum(std::string& text, int depth) {
        product(text, depth);
        for (int terms = roll(depth < 2 ? 3 : 2); terms > 0; --terms) {
            text += roll(2) ? "+" : "-";
            product(text, depth);
        }
    }

    void product(std::string& text, int depth) {
        static const char* const ops[] = {"*", "/", "\\", "%", ".*", "./"};
        power(text, depth);
        for (int factors = roll(depth < 2 ? 3 : 2); factors > 0; --factors) {
            text += ops[roll(6)];
            power(text, depth);
        }
    }

    void power(std::string& text, int depth) {
        signedValue(text, depth);
        if (roll(5) != 0) return;
        text += roll(4) ? "^" : ".^";
        if (roll(3) == 0) text += roll(2) ? "-" : "+";
        if (roll(2)) {
            value(text, depth);
        } else {
            text += "(";
            sum(text, depth + 1);
            text += ")";
        }
    }

    void signedValue(std::string& text, int depth) {
        if (roll(5) == 0) text += roll(2) ? "-" : "+";
        if (depth < 3 && roll(4) == 0) {
            text += "(";
            sum(text, depth + 1);
            text += ")";
        } else {
            value(text, depth);
        }
    }

    void value(std::string& text, int depth) {
        static const char* const numbers[] = {"0", "1", "2", "0.5", "1e-3", "2.5E2", ".25", "3."};
        static const char* const names[] = {"a", "b", "ab", "c", "x1", "xy", "x2"};
        static const char* const functions[] = {"sin", "cos",   "tan",   "asin", "acos", "atan", "exp",
                                                "log", "log_t", "floor", "ceil", "abs",  "sign", "round",
                                                "inv", "kv",    "prm",   "SIN",  "Exp"};
        // Rare: what the program does not cover, and faults of syntax.
        static const char* const oddities[] = {"",      ";",  ",", "*",     ")",       "1.2.3",       "1e+-3", "pi",
                                               "max()", "X1", "q", "tr(a)", "norm(b)", "getNRows(c)", "a(1)"};
        const int kind = roll(100);
        if (kind < 3) {
            text += oddities[roll(15)];
        } else if (kind < 35) {
            text += numbers[roll(8)];
        } else if (kind < 75 || depth >= 3) {
            text += names[roll(7)];
        } else if (kind < 80) {
            text += roll(2) ? "pi()" : "inf()";
        } else if (kind < 93) {
            text += functions[roll(19)];
            text += "(";
            sum(text, depth + 1);
            text += ")";
        } else {
            text += roll(2) ? "max(" : "min(";
            sum(text, depth + 1);
            for (int more = roll(2); more > 0; --more) {
                text += ",";
                sum(text, depth + 1);
            }
            text += ")";
        }
    }

    std::mt19937 random_;
};

TEST(CompiledFormula, AgreesWithTheParserOnRandomFormulas) {
    FormulaMaker maker(2024);
    std::mt19937 random(11);
    const auto values = edgeValues(random, 12);
    size_t compiled = 0, total = 3000;
    for (size_t k = 0; k < total && !HasFailure(); ++k) compiled += expectAgreement(maker.formula(), values);
    // Most of them are valid formulas of scalars, so the comparison is mostly of programs.
    EXPECT_GT(compiled, total / 3);
}

TEST(CompiledFormula, ManyPointsAtOnceAcrossBlocksWithFailingPoints) {
    // More points than one block holds; a division by zero at every seventh point, which
    // the parser answers for that point alone.
    ExprEvaluator evaluator("a/(x1-1) + log(x2) + max(xy, b)", kInputs, kParameters);
    ASSERT_TRUE(evaluator.isCompiled());
    evaluator.setParameter(0, 2.0);
    evaluator.setParameter(1, 0.25);
    const size_t count = 150, stride = 4;  // a column more than the inputs, as in sample rows
    std::vector<double> rows(count * stride);
    for (size_t k = 0; k < count; ++k) {
        rows[k * stride] = k % 7 == 3 ? 1.0 : 0.013 * double(k);
        rows[k * stride + 1] = std::sin(double(k));
        rows[k * stride + 2] = 0.5 + 0.1 * double(k);
        rows[k * stride + 3] = -1.0;
    }
    std::vector<double> many(count);
    evaluator.evaluateMany(rows.data(), stride, count, many.data());
    size_t failing = 0;
    for (size_t k = 0; k < count; ++k) {
        double one = 0.0;
        const unsigned status = evaluator.evaluateAt(rows.data() + k * stride, one);
        failing += status != 1;
        EXPECT_TRUE(sameBits(many[k], one)) << "point " << k << ": " << many[k] << " against " << one;
        if (status != 1) {
            EXPECT_TRUE(std::isnan(many[k])) << k;
        }
    }
    EXPECT_EQ(failing, 21u);
    std::vector<double> values(count), gradients(count * kParameters.size());
    ASSERT_TRUE(evaluator.evaluateManyWithGradient(rows.data() + stride, stride, 2, values.data(), gradients.data()));
    double value = 0.0;
    std::vector<double> gradient(kParameters.size());
    ASSERT_TRUE(evaluator.evaluateWithGradient(rows.data() + 2 * stride, value, gradient.data()));
    EXPECT_EQ(value, values[1]);
    EXPECT_EQ(std::vector<double>(gradients.begin() + 4, gradients.begin() + 8), gradient);
    EXPECT_FALSE(evaluator.evaluateManyWithGradient(rows.data(), stride, 4, values.data(), gradients.data()))
        << "a point where the division fails";
    // The same without max: the whole program over blocks, failing as soon as one point fails.
    ExprEvaluator blocks("a/(x1-1) + log(x2)", kInputs, kParameters);
    blocks.setParameter(0, 2.0);
    EXPECT_TRUE(blocks.evaluateManyWithGradient(rows.data(), stride, 3, values.data(), gradients.data()));
    EXPECT_FALSE(blocks.evaluateManyWithGradient(rows.data(), stride, count, values.data(), gradients.data()))
        << "points where the division fails";
}

TEST(CompiledFormula, CoversScalarFormulasAndLeavesTheRestToTheParser) {
    const std::pair<const char*, bool> cases[] = {
        {"a*exp(-b*x1)+c*sin(ab*x2)", true},
        {"kv('x1')*prm(a)+max(x1,xy,2)^-2", true},
        {"-x1^2 % 3 \\ 2", true},
        {"a+tr(x1)", false},   // matrix built-in
        {"a+unknown", false},  // unknown name: the parser's code 8
        {"(a+b", false},       // syntax: the parser's code 3
        {"a(1)", false},       // a parameter is no function
        {"1+2)", false},       // text left over
        {"x1.+1", false},      // no element-wise addition
        {"sin(1,2)", false},   // one argument only
        {"", false},
    };
    for (const auto& [formula, compiles] : cases)
        EXPECT_EQ(ExprEvaluator(formula, kInputs, kParameters).isCompiled(), compiles) << formula;
}

TEST(CompiledFormula, DerivativesByParametersMatchDifferences) {
    const char* const formulas[] = {
        "a*exp(-b*x1)+c*sin(ab*x2)",
        "a*x1^b + (x1+c)^2 - b^c",
        "a/(b+x1) - inv(c) + log(a*a+1) + log_t(b*b+2)",
        "tan(a/4) + asin(b/5) + acos(c/5) + atan(a*b)",
        "abs(a-x1) + sqrt_free(0)",
        "max(a, b*x1, c) - min(a, -b) + cos(ab)*kv(x2)*prm(a)",
        "-(a*b)^2/(1+c^2) + a\\b",
    };
    std::mt19937 random(5);
    std::uniform_real_distribution<double> uniform(0.3, 1.7);
    for (const char* formula : formulas) {
        ExprEvaluator evaluator(formula, kInputs, kParameters);
        if (std::strstr(formula, "sqrt_free")) {
            EXPECT_FALSE(evaluator.isCompiled()) << formula;  // unknown function: no program, no gradient
            EXPECT_FALSE(evaluator.hasGradient());
            continue;
        }
        ASSERT_TRUE(evaluator.hasGradient()) << formula;
        // All points at once: point by point's bits, across blocks.
        {
            const size_t count = 70, stride = kInputs.size(), P = kParameters.size();
            std::vector<double> rows(count * stride), values(count), gradients(count * P), gradient(P);
            for (double& v : rows) v = uniform(random);
            for (size_t j = 0; j < P; ++j) evaluator.setParameter(j, uniform(random));
            ASSERT_TRUE(
                evaluator.evaluateManyWithGradient(rows.data(), stride, count, values.data(), gradients.data()));
            for (size_t k = 0; k < count; ++k) {
                double value = 0.0;
                ASSERT_TRUE(evaluator.evaluateWithGradient(rows.data() + k * stride, value, gradient.data()));
                EXPECT_TRUE(sameBits(values[k], value)) << formula << ", point " << k;
                for (size_t j = 0; j < P; ++j)
                    EXPECT_TRUE(sameBits(gradients[k * P + j], gradient[j])) << formula << ", point " << k << ", " << j;
            }
        }
        for (int trial = 0; trial < 10; ++trial) {
            std::vector<double> p(kParameters.size()), x(kInputs.size());
            for (double& v : p) v = uniform(random);
            for (double& v : x) v = uniform(random);
            for (size_t j = 0; j < p.size(); ++j) evaluator.setParameter(j, p[j]);
            std::vector<double> gradient(p.size());
            double value = 0.0;
            ASSERT_TRUE(evaluator.evaluateWithGradient(x.data(), value, gradient.data())) << formula;
            for (size_t j = 0; j < p.size(); ++j) {
                const double h = 1e-6;
                double up = 0.0, down = 0.0;
                evaluator.setParameter(j, p[j] + h);
                ASSERT_EQ(evaluator.evaluateAt(x.data(), up), 1u);
                evaluator.setParameter(j, p[j] - h);
                ASSERT_EQ(evaluator.evaluateAt(x.data(), down), 1u);
                evaluator.setParameter(j, p[j]);
                const double difference = (up - down) / (2 * h);
                EXPECT_NEAR(gradient[j], difference, 1e-6 * std::max(1.0, std::fabs(difference)))
                    << formula << " by " << kParameters[j];
            }
        }
    }
    // Steps and rounding have no derivative: such formulas are differenced by the caller.
    for (const char* formula : {"floor(a*x1)", "a % 2", "round(a)+sign(b)+ceil(c)"}) {
        ExprEvaluator evaluator(formula, kInputs, kParameters);
        EXPECT_TRUE(evaluator.isCompiled()) << formula;
        EXPECT_FALSE(evaluator.hasGradient()) << formula;
        double value = 0.0, gradient[4];
        EXPECT_FALSE(evaluator.evaluateWithGradient(std::vector<double>(3, 1.0).data(), value, gradient));
    }
}

}  // namespace
