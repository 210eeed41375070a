#pragma once
// What each instruction of a compiled formula does, said once: its value, when it fails and
// its derivatives. The value, block and gradient runs of a program are written against these
// descriptions only, so a new operation is its Op, its description and its case in
// visitOperation (and, for a built-in, its name in the compiler's table).
//
// Every rule is the parser's own scalar rule written the same way, so that the program and
// the parser agree to the bit: a + b is computed as b + a, as the parser adds a term to the
// sum, and no rule may be reordered.

#include "builtins.h"

#include "expression/compiledformula.h"

#include <cmath>

namespace expr {

using Op = CompiledFormula::Op;
using Instruction = CompiledFormula::Instruction;

// How an operation meets the stack: pushes a value, replaces the top one, replaces the top
// two by one, or replaces the top `index` values by one of them.
enum class Arity { Load, One, Two, Choice };

template <Op>
struct Operation;

// The loads: a value that varies point by point (an input) is read for every point, the
// others once for a whole block.
struct Load {
    static constexpr Arity arity = Arity::Load;
    static constexpr bool differentiable = true;
};

template <>
struct Operation<Op::Number> : Load {
    static constexpr bool perPoint = false, isParameter = false;
    static double load(const Instruction& in, const double*, const double*) { return in.number; }
};

template <>
struct Operation<Op::Parameter> : Load {
    static constexpr bool perPoint = false, isParameter = true;
    static double load(const Instruction& in, const double* parameters, const double*) { return parameters[in.index]; }
};

template <>
struct Operation<Op::Input> : Load {
    static constexpr bool perPoint = true, isParameter = false;
    static double load(const Instruction& in, const double*, const double* point) { return point[in.index]; }
};

// When an operation cannot give a value, from its operand (or right operand): the program
// then leaves the point to the parser.
struct NeverFails {
    static constexpr bool canFail = false;
    static constexpr bool fails(double) { return false; }
};

struct FailsOnZero {
    static constexpr bool canFail = true;
    static bool fails(double x) { return x == 0.0; }
};

// Functions of one value. derivative(x, value) is d value / d x, given the value at x.
template <class Failure = NeverFails>
struct OneValue : Failure {
    static constexpr Arity arity = Arity::One;
    static constexpr bool differentiable = true;
};

// Functions without a derivative the program gives; they make the formula not differentiable.
struct OneValueStep : OneValue<> {
    static constexpr bool differentiable = false;
    static double derivative(double, double) { return 0.0; }
};

template <>
struct Operation<Op::Negate> : OneValue<> {
    static double value(double x) { return -x; }
    static double derivative(double, double) { return -1.0; }
};

template <>
struct Operation<Op::Inverse> : OneValue<FailsOnZero> {
    static double value(double x) { return 1.0 / x; }
    static double derivative(double, double value) { return -value * value; }
};

template <>
struct Operation<Op::Sin> : OneValue<> {
    static double value(double x) { return std::sin(x); }
    static double derivative(double x, double) { return std::cos(x); }
};

template <>
struct Operation<Op::Cos> : OneValue<> {
    static double value(double x) { return std::cos(x); }
    static double derivative(double x, double) { return -std::sin(x); }
};

template <>
struct Operation<Op::Tan> : OneValue<> {
    static double value(double x) { return std::tan(x); }
    static double derivative(double x, double) {
        const double c = std::cos(x);
        return 1.0 / (c * c);
    }
};

template <>
struct Operation<Op::Asin> : OneValue<> {
    static double value(double x) { return std::asin(x); }
    static double derivative(double x, double) { return 1.0 / std::sqrt(1.0 - x * x); }
};

template <>
struct Operation<Op::Acos> : OneValue<> {
    static double value(double x) { return std::acos(x); }
    static double derivative(double x, double) { return -1.0 / std::sqrt(1.0 - x * x); }
};

template <>
struct Operation<Op::Atan> : OneValue<> {
    static double value(double x) { return std::atan(x); }
    static double derivative(double x, double) { return 1.0 / (1.0 + x * x); }
};

template <>
struct Operation<Op::Exp> : OneValue<> {
    static double value(double x) { return std::exp(x); }
    static double derivative(double, double value) { return value; }
};

template <>
struct Operation<Op::Log> : OneValue<> {
    static double value(double x) { return std::log(x); }
    static double derivative(double x, double) { return 1.0 / x; }
};

template <>
struct Operation<Op::Log10> : OneValue<> {
    static double value(double x) { return std::log10(x); }
    static double derivative(double x, double) { return 1.0 / (x * 2.302585092994046); }
};

template <>
struct Operation<Op::Abs> : OneValue<> {
    static double value(double x) { return std::fabs(x); }
    static double derivative(double x, double) { return signOf(x); }
};

template <>
struct Operation<Op::Floor> : OneValueStep {
    static double value(double x) { return std::floor(x); }
};

template <>
struct Operation<Op::Ceil> : OneValueStep {
    static double value(double x) { return std::ceil(x); }
};

template <>
struct Operation<Op::Sign> : OneValueStep {
    static double value(double x) { return signOf(x); }
};

template <>
struct Operation<Op::Round> : OneValueStep {
    static double value(double x) { return roundHalfTowardZero(x); }
};

// Operations of two values, a (left) and b. partials gives the derivatives by a and by b at
// the value; the power's only where its operand varies, so that a constant exponent takes no
// logarithm of its base. value takes its operands by reference so that each is read where the
// rule names it: of two NaN operands an x86 instruction passes on one, and the order of the
// reads decides which, so it stays that of the rules as they were written out.
template <class Failure = NeverFails>
struct TwoValues : Failure {
    static constexpr Arity arity = Arity::Two;
    static constexpr bool differentiable = true;
};

template <>
struct Operation<Op::Add> : TwoValues<> {
    static double value(const double& a, const double& b) { return b + a; }
    static void partials(double, double, double, bool, bool, double& da, double& db) { da = 1.0, db = 1.0; }
};

template <>
struct Operation<Op::Subtract> : TwoValues<> {
    static double value(const double& a, const double& b) { return a - b; }
    static void partials(double, double, double, bool, bool, double& da, double& db) { da = 1.0, db = -1.0; }
};

template <>
struct Operation<Op::Multiply> : TwoValues<> {
    static double value(const double& a, const double& b) { return a * b; }
    static void partials(double a, double b, double, bool, bool, double& da, double& db) { da = b, db = a; }
};

template <>
struct Operation<Op::Divide> : TwoValues<FailsOnZero> {
    static double value(const double& a, const double& b) { return a / b; }
    static void partials(double, double b, double value, bool, bool, double& da, double& db) {
        da = 1.0 / b, db = -value / b;
    }
};

// A point whose divisor is zero fails; its value, 0, only keeps the block going.
template <>
struct Operation<Op::Remainder> : TwoValues<FailsOnZero> {
    static constexpr bool differentiable = false;
    static double value(const double& a, const double& b) { return b == 0.0 ? 0.0 : remainderTowardZero(a, b); }
    static void partials(double, double, double, bool, bool, double& da, double& db) { da = 0.0, db = 0.0; }
};

template <>
struct Operation<Op::Power> : TwoValues<> {
    static double value(const double& a, const double& b) { return std::pow(a, b); }
    static void partials(double a, double b, double value, bool aVaries, bool bVaries, double& da, double& db) {
        da = aVaries ? (b == 0.0 ? 0.0 : b * std::pow(a, b - 1.0)) : 0.0;
        db = bVaries ? value * std::log(a) : 0.0;
    }
};

// max and min of `index` values: the first of the best, a later one only when strictly
// better, as the parser picks them. The derivatives are those of the value chosen.
struct Choice {
    static constexpr Arity arity = Arity::Choice;
    static constexpr bool differentiable = true;
};

template <>
struct Operation<Op::Max> : Choice {
    static bool better(double candidate, double best) { return candidate > best; }
};

template <>
struct Operation<Op::Min> : Choice {
    static bool better(double candidate, double best) { return candidate < best; }
};

// Calls visitor(Operation<op>{}): the one place where the operation of an instruction, known
// when the program runs, becomes its description, known when it is compiled.
template <class Visitor>
decltype(auto) visitOperation(Op op, Visitor&& visitor) {
    switch (op) {
        case Op::Number:
            return visitor(Operation<Op::Number>{});
        case Op::Parameter:
            return visitor(Operation<Op::Parameter>{});
        case Op::Input:
            return visitor(Operation<Op::Input>{});
        case Op::Negate:
            return visitor(Operation<Op::Negate>{});
        case Op::Add:
            return visitor(Operation<Op::Add>{});
        case Op::Subtract:
            return visitor(Operation<Op::Subtract>{});
        case Op::Multiply:
            return visitor(Operation<Op::Multiply>{});
        case Op::Divide:
            return visitor(Operation<Op::Divide>{});
        case Op::Remainder:
            return visitor(Operation<Op::Remainder>{});
        case Op::Power:
            return visitor(Operation<Op::Power>{});
        case Op::Inverse:
            return visitor(Operation<Op::Inverse>{});
        case Op::Sin:
            return visitor(Operation<Op::Sin>{});
        case Op::Cos:
            return visitor(Operation<Op::Cos>{});
        case Op::Tan:
            return visitor(Operation<Op::Tan>{});
        case Op::Asin:
            return visitor(Operation<Op::Asin>{});
        case Op::Acos:
            return visitor(Operation<Op::Acos>{});
        case Op::Atan:
            return visitor(Operation<Op::Atan>{});
        case Op::Exp:
            return visitor(Operation<Op::Exp>{});
        case Op::Log:
            return visitor(Operation<Op::Log>{});
        case Op::Log10:
            return visitor(Operation<Op::Log10>{});
        case Op::Floor:
            return visitor(Operation<Op::Floor>{});
        case Op::Ceil:
            return visitor(Operation<Op::Ceil>{});
        case Op::Abs:
            return visitor(Operation<Op::Abs>{});
        case Op::Sign:
            return visitor(Operation<Op::Sign>{});
        case Op::Round:
            return visitor(Operation<Op::Round>{});
        case Op::Max:
            return visitor(Operation<Op::Max>{});
        case Op::Min:
            break;
    }
    return visitor(Operation<Op::Min>{});
}

}  // namespace expr
