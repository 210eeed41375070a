#pragma once
// A plain evaluation context for the parser tests: named scalar parameters and named matrix
// inputs, and a helper that evaluates one formula against it.

#include "expression/formulaparser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace exprtest {

using Matrix = mtr::Full<double>;

inline Matrix mat(std::size_t r, std::size_t c, std::vector<double> v) {
    Matrix m(r, c);
    for (std::size_t k = 0; k < v.size(); ++k) m[k] = v[k];
    return m;
}

class TestEvaluation : public virtual expr::IEvaluation {
public:
    std::map<std::string, double> parameters;
    std::map<std::string, Matrix> inputs;
    Matrix result{1, 1, NAN};
    unsigned error = 8;

    std::size_t getNParameters() const override { return parameters.size(); }
    bool isParameter(const char* n) const override { return parameters.count(n) != 0; }
    double getParameter(const char* n) const override { return parameters.at(n); }
    std::size_t getNInputs() const override { return inputs.size(); }
    bool isInput(const char* n) const override { return inputs.count(n) != 0; }
    const Matrix& getInput(const char* n) const override { return inputs.at(n); }
    Matrix& getResult() override { return result; }
    unsigned getError() const override { return error; }
    void setError(unsigned code) override { error = code; }
    const Matrix& getResult() const override { return result; }
};

// The variables most cases use: parameters a = 2, b = 3, ab = 11; inputs x1 = 5, xy = 7,
// M = [[1,2],[3,4]], S = [[1,2],[2,4]] (singular), v = [1,2,3] (row), w = [1;2;3] (column),
// w2 = [1;2],
// u = [3,1,2], uy = [30,10,20], d = [1,1,2], dy = [0,2,4], t = [0,1], ty = [0,10].
inline TestEvaluation standardEvaluation() {
    TestEvaluation e;
    e.parameters = {{"a", 2.0}, {"b", 3.0}, {"ab", 11.0}};
    e.inputs.emplace("x1", mat(1, 1, {5}));
    e.inputs.emplace("xy", mat(1, 1, {7}));
    e.inputs.emplace("M", mat(2, 2, {1, 2, 3, 4}));
    e.inputs.emplace("S", mat(2, 2, {1, 2, 2, 4}));
    e.inputs.emplace("v", mat(1, 3, {1, 2, 3}));
    e.inputs.emplace("w", mat(3, 1, {1, 2, 3}));
    e.inputs.emplace("w2", mat(2, 1, {1, 2}));
    e.inputs.emplace("u", mat(1, 3, {3, 1, 2}));
    e.inputs.emplace("uy", mat(1, 3, {30, 10, 20}));
    e.inputs.emplace("d", mat(1, 3, {1, 1, 2}));
    e.inputs.emplace("dy", mat(1, 3, {0, 2, 4}));
    e.inputs.emplace("t", mat(1, 2, {0, 1}));
    e.inputs.emplace("ty", mat(1, 2, {0, 10}));
    return e;
}

struct Outcome {
    unsigned code;
    Matrix value;
};

inline Outcome run(const std::string& formula, TestEvaluation e = standardEvaluation()) {
    std::unique_ptr<expr::IExpressionParser> parser(expr::newExpressionParser(formula.c_str()));
    const unsigned code = parser->evaluate(e);
    return {code, e.result};
}

// One row of a case table: a formula, its code and, on success, its value (shape and
// elements; a 1 x 1 value needs only the number).
struct Case {
    std::string formula;
    unsigned code;
    std::size_t rows = 1, cols = 1;
    std::vector<double> values = {};
};

inline void expectCase(const Case& c, double tol = 1e-12) {
    const Outcome out = run(c.formula);
    EXPECT_EQ(out.code, c.code) << c.formula;
    if (c.code != 0 || out.code != 0) return;
    ASSERT_EQ(out.value.rows(), c.rows) << c.formula;
    ASSERT_EQ(out.value.cols(), c.cols) << c.formula;
    ASSERT_EQ(c.values.size(), c.rows * c.cols) << "bad table row " << c.formula;
    for (std::size_t k = 0; k < c.values.size(); ++k) {
        const double want = c.values[k], got = out.value[k];
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(got)) << c.formula << " [" << k << "]";
        else if (std::isinf(want))
            EXPECT_EQ(got, want) << c.formula << " [" << k << "]";
        else
            EXPECT_NEAR(got, want, tol * std::max(1.0, std::fabs(want))) << c.formula << " [" << k << "]";
    }
}

}  // namespace exprtest
