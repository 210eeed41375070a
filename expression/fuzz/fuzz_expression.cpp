// Feeds arbitrary text to the formula language: parsed with scalar and matrix variables,
// its variable names listed, evaluated twice through the parser and once through the
// evaluator the user-defined surfaces use. The parser re-reads the text on every
// evaluation, so the two evaluations must agree to the bit, and so must the evaluator's
// compiled program with the parser.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "expression/exprevaluator.h"
#include "expression/iexpressionparser.h"
#include "matrix/report.h"

namespace {

using Matrix = mtr::Full<double>;

// Longer formulas add little but time: the grammar nests at most a few hundred levels.
constexpr size_t kMaxFormula = 4096;

Matrix matrix(size_t rows, size_t cols, std::vector<double> values) {
    Matrix m(rows, cols);
    for (size_t k = 0; k < values.size(); ++k) m[k] = values[k];
    return m;
}

class Variables : public virtual expr::IEvaluation {
public:
    Variables() {
        parameters_ = {{"a", 2.0}, {"b", -0.5}, {"ab", 11.0}};
        inputs_.emplace("x", matrix(1, 1, {3.0}));
        inputs_.emplace("y", matrix(1, 1, {0.0}));
        inputs_.emplace("M", matrix(2, 2, {1, 2, 3, 4}));
        inputs_.emplace("S", matrix(2, 2, {1, 2, 2, 4}));  // singular
        inputs_.emplace("v", matrix(1, 3, {1, 2, 3}));
        inputs_.emplace("w", matrix(3, 1, {1, 2, 3}));
        inputs_.emplace("E", Matrix());
    }
    size_t getNParameters() const override { return parameters_.size(); }
    bool isParameter(const char* name) const override { return parameters_.count(name) != 0; }
    double getParameter(const char* name) const override { return parameters_.at(name); }
    size_t getNInputs() const override { return inputs_.size(); }
    bool isInput(const char* name) const override { return inputs_.count(name) != 0; }
    const Matrix& getInput(const char* name) const override { return inputs_.at(name); }
    Matrix& getResult() override { return result_; }
    const Matrix& getResult() const override { return result_; }
    unsigned getError() const override { return error_; }
    void setError(unsigned code) override { error_ = code; }

private:
    std::map<std::string, double> parameters_;
    std::map<std::string, Matrix> inputs_;
    Matrix result_{1, 1, NAN};
    unsigned error_ = expr::UNDEFINED_FUNCTION;
};

bool sameBits(const Matrix& p, const Matrix& q) {
    if (p.rows() != q.rows() || p.cols() != q.cols()) return false;
    for (size_t k = 0; k < p.size(); ++k)
        if (std::memcmp(&p[k], &q[k], sizeof(double)) != 0) return false;
    return true;
}

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Singular matrices are common here and each report is a flushed write.
    mtr::setReportMinLevel(mtr::FATAL_ERROR + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxFormula) return 0;
    // The formula is a C string: a zero byte ends it, as it would coming from a file.
    const std::string formula(reinterpret_cast<const char*>(data), size);

    std::unique_ptr<expr::IExpressionParser> parser(expr::newExpressionParser(formula.c_str()));
    if (!parser || !parser->getExpression()) __builtin_trap();

    std::vector<std::string> names{"left over"};  // no name has a space: it must be replaced
    parser->getVariableNames(names);
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const bool letter = !name.empty() && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
        if (!letter || (i > 0 && !(names[i - 1] < name))) __builtin_trap();  // sorted, no duplicates
        for (char c : name)
            if (!isWordChar(c)) __builtin_trap();
    }

    Variables first, second;
    const unsigned code = parser->evaluate(first);
    if (code > expr::END_NOT_REACHED || first.getError() != code || !parser->getErrorMessage(code)) __builtin_trap();
    if (parser->evaluate(second) != code || (code == expr::OK && !sameBits(first.getResult(), second.getResult())))
        __builtin_trap();

    // As a surface sees it: x and y inputs, a and b parameters, every other name unknown.
    ExprEvaluator evaluator(formula.c_str(), {"x", "y"}, {"a", "b"});
    evaluator.setInput(0, 0.75);
    evaluator.setInput(1, -2.0);
    evaluator.setParameter(0, 3.0);
    evaluator.setParameter(1, 1e-3);
    const unsigned status = evaluator.evaluate();
    if (status < 1 || status > 7 || status == 4) __builtin_trap();
    if (status != 1 && !std::isnan(evaluator.getResult())) __builtin_trap();

    // The compiled program, where the formula has one, must be the parser to the bit, one
    // point at a time and all at once.
    const double points[] = {0.75, -2.0, 0.0, -2.0, -1.0, -2.0};
    double many[3];
    evaluator.evaluateMany(points, 2, 3, many);
    for (int k = 0; k < 3; ++k) {
        const double* inputs = points + 2 * k;
        double parsed = 0.0, run = 0.0;
        const unsigned expected = evaluator.evaluateByParsing(inputs, parsed);
        if (evaluator.evaluateAt(inputs, run) != expected) __builtin_trap();
        if (!(std::isnan(parsed) && std::isnan(run)) && std::memcmp(&parsed, &run, sizeof run) != 0) __builtin_trap();
        if (!(std::isnan(parsed) && std::isnan(many[k])) && std::memcmp(&parsed, &many[k], sizeof run) != 0)
            __builtin_trap();
    }
    // The derivatives too: all points at once as one at a time, or failing where one fails.
    const auto same = [](double x, double y) {
        return (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof x) == 0;
    };
    double values[3], gradients[6];
    const bool together = evaluator.evaluateManyWithGradient(points, 2, 3, values, gradients);
    bool alone = evaluator.hasGradient();
    for (int k = 0; k < 3 && alone; ++k) {
        double value = 0.0, gradient[2];
        alone = evaluator.evaluateWithGradient(points + 2 * k, value, gradient);
        if (alone && together &&
            (!same(value, values[k]) || !same(gradient[0], gradients[2 * k]) ||
             !same(gradient[1], gradients[2 * k + 1])))
            __builtin_trap();
    }
    if (together != alone) __builtin_trap();
    return 0;
}
