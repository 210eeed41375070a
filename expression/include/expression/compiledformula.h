#pragma once
// A formula translated once into a short program for a stack machine, for formulas whose
// values are all scalars: numbers, scalar parameters and inputs, the arithmetic operators
// and the scalar built-ins. The parser re-reads the text at every evaluation; the program
// gives the same values bit for bit in a fraction of the time. Where an operation would
// fail (a division by zero, say) the program reports that it cannot give a value, and the
// parser is asked instead, so that codes and messages stay the parser's own.

#include "expression/iexpressionparser.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace expr {

class CompiledFormula {
public:
    // The program of the parser's formula, with parameters and inputs named as given (a
    // name both lists hold is the parameter, as in the parser's lookups). Null when the
    // formula is not a whole valid formula or uses something the program does not cover
    // (matrices, matrix built-ins, unknown names).
    static std::unique_ptr<CompiledFormula> compile(const IExpressionParser& parser,
                                                    const std::vector<std::string>& parameterNames,
                                                    const std::vector<std::string>& inputNames);

    // The value at the given parameters and inputs, in the order of their names. False where
    // an operation would fail: the parser then gives the code.
    bool evaluate(const double* parameters, const double* inputs, double& result) const;

    // evaluate at `count` points, the inputs of point k at inputs + k * stride: results[k]
    // its value, failed[k] set where evaluate would be false (results[k] is then NaN). The
    // program runs over blocks of points, an instruction for the whole block at a time.
    void evaluateMany(const double* parameters, const double* inputs, std::size_t stride, std::size_t count,
                      double* results, bool* failed) const;
    // Whether every operation of the formula has a derivative the program can give.
    bool isDifferentiable() const { return differentiable_; }
    // The value and its derivatives with respect to each of the parameters (gradient holds
    // one per parameter name given to compile). False as evaluate, or when the formula is
    // not differentiable.
    bool evaluateWithGradient(const double* parameters, const double* inputs, double& result, double* gradient) const;
    // evaluateWithGradient at `count` points, the inputs of point k at inputs + k * stride:
    // results[k] and the gradient at gradients + k * (number of parameters), each the bits
    // of evaluateWithGradient. False where that is false at any point. The program runs over
    // blocks of points as in evaluateMany.
    bool evaluateManyWithGradient(const double* parameters, const double* inputs, std::size_t stride, std::size_t count,
                                  double* results, double* gradients) const;

    // Instructions of the program, for tests and benchmarks.
    std::size_t size() const { return code_.size(); }

    enum class Op : std::uint8_t {
        Number,
        Parameter,
        Input,
        Negate,
        Add,
        Subtract,
        Multiply,
        Divide,
        Remainder,
        Power,
        Inverse,
        Sin,
        Cos,
        Tan,
        Asin,
        Acos,
        Atan,
        Exp,
        Log,
        Log10,
        Floor,
        Ceil,
        Abs,
        Sign,
        Round,
        Max,
        Min,
    };

    struct Instruction {
        Op op;
        std::uint32_t index;  // parameter or input; argument count of Max and Min
        double number;
    };

private:
    CompiledFormula() = default;

    std::vector<Instruction> code_;
    std::size_t depth_ = 0;        // most values on the stack at once
    std::size_t nParameters_ = 0;  // length of a gradient
    bool differentiable_ = true;
    // max or min: which operand's gradient goes on depends on the point.
    bool choosesOperands_ = false;
};

}  // namespace expr
