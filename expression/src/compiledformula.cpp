#include "expression/compiledformula.h"

#include "builtins.h"
#include "tokenizer.h"

#include "expression/mtrexprparsersupport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

namespace expr {

namespace {

using Op = CompiledFormula::Op;
using Instruction = CompiledFormula::Instruction;

// The tokenizer wants an evaluation to hand to the built-ins; the compiler reads no
// variable through it.
class NoVariables : public virtual IEvaluation {
public:
    std::size_t getNParameters() const override { return 0; }
    bool isParameter(const char*) const override { return false; }
    double getParameter(const char*) const override { return 0.0; }
    std::size_t getNInputs() const override { return 0; }
    bool isInput(const char*) const override { return false; }
    const mtr::Full<double>& getInput(const char*) const override { return result_; }
    mtr::Full<double>& getResult() override { return result_; }
    const mtr::Full<double>& getResult() const override { return result_; }
    unsigned getError() const override { return OK; }
    void setError(unsigned) override {}

private:
    mtr::Full<double> result_;
};

// How a built-in reads its arguments: name(), name(x) or name(x, y, ...).
enum class Arguments { None, One, List };

struct Builtin {
    const char* name;
    Arguments arguments;
    Op op;
    double constant;  // the value of a built-in without arguments
    bool identity;    // kv and prm hand their scalar argument on unchanged
    bool differentiable;
};

// The built-ins whose scalar rule the program has; any other name leaves the formula to the
// parser.
const Builtin kBuiltins[] = {
    {"pi", Arguments::None, Op::Number, 3.141592653589793, false, true},
    {"inf", Arguments::None, Op::Number, std::numeric_limits<double>::infinity(), false, true},
    {"sin", Arguments::One, Op::Sin, 0, false, true},
    {"cos", Arguments::One, Op::Cos, 0, false, true},
    {"tan", Arguments::One, Op::Tan, 0, false, true},
    {"asin", Arguments::One, Op::Asin, 0, false, true},
    {"acos", Arguments::One, Op::Acos, 0, false, true},
    {"atan", Arguments::One, Op::Atan, 0, false, true},
    {"exp", Arguments::One, Op::Exp, 0, false, true},
    {"log", Arguments::One, Op::Log, 0, false, true},
    {"log_t", Arguments::One, Op::Log10, 0, false, true},
    {"floor", Arguments::One, Op::Floor, 0, false, false},
    {"ceil", Arguments::One, Op::Ceil, 0, false, false},
    {"abs", Arguments::One, Op::Abs, 0, false, true},
    {"sign", Arguments::One, Op::Sign, 0, false, false},
    {"round", Arguments::One, Op::Round, 0, false, false},
    {"inv", Arguments::One, Op::Inverse, 0, false, true},
    {"max", Arguments::List, Op::Max, 0, false, true},
    {"min", Arguments::List, Op::Min, 0, false, true},
    {"kv", Arguments::One, Op::Number, 0, true, true},
    {"prm", Arguments::One, Op::Number, 0, true, true},
};

bool sameIgnoringCase(const std::string& a, const char* b) {
    const CaseInsensitiveLess less;
    return !less(a, b) && !less(b, a);
}

const Builtin* findBuiltin(const std::string& name) {
    for (const Builtin& builtin : kBuiltins)
        if (sameIgnoringCase(name, builtin.name)) return &builtin;
    return nullptr;
}

// Names to their indices, the first of equal names winning as in the parser's lookups; a
// formula may name tens of thousands of inputs.
std::unordered_map<std::string, std::uint32_t> indexOf(const std::vector<std::string>& names) {
    std::unordered_map<std::string, std::uint32_t> index;
    index.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) index.emplace(names[i], static_cast<std::uint32_t>(i));
    return index;
}

// Reads the formula along the parser's own grammar, token for token, and writes the
// program in postfix order. Any text the parser would answer with an error code, or any
// value that would not be a scalar, ends the translation.
class Compiler {
public:
    Compiler(const std::string& text, const std::vector<std::string>& parameterNames,
             const std::vector<std::string>& inputNames)
        : tokens_(text.c_str(), variables_), parameters_(indexOf(parameterNames)), inputs_(indexOf(inputNames)) {}

    bool run() {
        tokens_.next();
        return expression() && tokens_.type() == END && !tokens_.sawMalformedNumber();
    }

    std::vector<Instruction> code;
    std::size_t depth = 0;
    bool differentiable = true;

private:
    void emit(Op op, std::uint32_t index = 0, double number = 0.0) {
        code.push_back({op, index, number});
        switch (op) {
            case Op::Number:
            case Op::Parameter:
            case Op::Input:
                ++height_;
                break;
            case Op::Add:
            case Op::Subtract:
            case Op::Multiply:
            case Op::Divide:
            case Op::Remainder:
            case Op::Power:
                --height_;
                break;
            case Op::Max:
            case Op::Min:
                height_ -= index - 1;
                break;
            default:
                break;
        }
        if (height_ > depth) depth = height_;
        if (op == Op::Remainder) differentiable = false;
    }

    bool expression() {
        struct Nesting {
            Tokenizer& tokens;
            explicit Nesting(Tokenizer& t) : tokens(t) { ++tokens.depth; }
            ~Nesting() { --tokens.depth; }
        } nesting(tokens_);
        if (tokens_.depth > MtrExprParserSupport::kMaxNesting) return false;
        if (!multiplicative()) return false;
        while (tokens_.isOperator('+') || tokens_.isOperator('-')) {
            const bool minus = tokens_.op() == '-';
            tokens_.next();
            if (!multiplicative()) return false;
            emit(minus ? Op::Subtract : Op::Add);
        }
        return true;
    }

    bool multiplicative() {
        if (!power()) return false;
        while (tokens_.type() == OPERATOR) {
            const int op = tokens_.op() >= kElementWise ? tokens_.op() - kElementWise : tokens_.op();
            if (op != '*' && op != '/' && op != '\\' && op != '%') break;
            tokens_.next();
            if (!power()) return false;
            // Between scalars the element-wise and matrix forms agree, and a \ b divides a
            // by b as a / b does.
            emit(op == '*' ? Op::Multiply : op == '%' ? Op::Remainder : Op::Divide);
        }
        return true;
    }

    bool power() {
        if (!signedPrimary()) return false;
        while (tokens_.type() == OPERATOR && (tokens_.op() == '^' || tokens_.op() == '^' + kElementWise)) {
            tokens_.next();
            const bool negative = readSign();
            if (!parenthesisedOrPrimary()) return false;
            if (negative) emit(Op::Negate);
            emit(Op::Power);
        }
        return true;
    }

    // One optional sign; true for a minus.
    bool readSign() {
        if (!tokens_.isOperator('+') && !tokens_.isOperator('-')) return false;
        const bool negative = tokens_.op() == '-';
        tokens_.next();
        return negative;
    }

    bool signedPrimary() {
        const bool negative = readSign();
        if (!parenthesisedOrPrimary()) return false;
        if (negative) emit(Op::Negate);
        return true;
    }

    bool parenthesisedOrPrimary() {
        if (tokens_.type() == CLOSE) return false;
        if (!tokens_.isDelimiter('(')) return primary();
        tokens_.next();
        if (!expression() || tokens_.type() != CLOSE) return false;
        tokens_.next();
        return true;
    }

    bool primary() {
        if (tokens_.type() == NUMBER) {
            emit(Op::Number, 0, numberValue(tokens_.text()));
            tokens_.next();
            return true;
        }
        // The parser reads no value from anything else but a name: an error, or a
        // delimiter left for the caller, which always ends in an error too.
        if (tokens_.type() != IDENTIFIER) return false;
        const std::string name = tokens_.text();
        if (const auto parameter = parameters_.find(name); parameter != parameters_.end()) {
            emit(Op::Parameter, parameter->second);
        } else if (const auto input = inputs_.find(name); input != inputs_.end()) {
            emit(Op::Input, input->second);
        } else {
            const Builtin* builtin = findBuiltin(name);
            if (!builtin || !call(*builtin)) return false;
        }
        tokens_.next();
        return true;
    }

    // The argument list of a built-in, leaving the closing parenthesis as the current
    // token, as the parser's built-ins do.
    bool call(const Builtin& builtin) {
        tokens_.next();
        if (!tokens_.isDelimiter('(')) return false;
        std::uint32_t count = 0;
        switch (builtin.arguments) {
            case Arguments::None:
                tokens_.next();
                if (tokens_.type() != CLOSE) return false;
                emit(Op::Number, 0, builtin.constant);
                return true;
            case Arguments::One:
                tokens_.next();
                if (!expression() || tokens_.type() != CLOSE) return false;
                break;
            case Arguments::List:
                do {
                    tokens_.next();
                    if (!expression()) return false;
                    ++count;
                } while (tokens_.isDelimiter(','));
                if (tokens_.type() != CLOSE) return false;
                break;
        }
        if (!builtin.differentiable) differentiable = false;
        if (!builtin.identity) emit(builtin.op, count);
        return true;
    }

    NoVariables variables_;
    Tokenizer tokens_;
    const std::unordered_map<std::string, std::uint32_t> parameters_, inputs_;
    std::size_t height_ = 0;
};

// Values (and gradients) of a program's stack: on the machine stack while small.
template <std::size_t Small>
class Workspace {
public:
    explicit Workspace(std::size_t size) : data_(size <= Small ? local_ : (heap_.resize(size), heap_.data())) {}
    double* data() { return data_; }

private:
    double local_[Small];
    std::vector<double> heap_;
    double* data_;
};

bool extremeIsBetter(Op op, double candidate, double best) {
    return op == Op::Max ? candidate > best : candidate < best;
}

// A function of one value and its derivative, as the gradient programs take them; false for
// the operations without one.
bool valueAndDerivative(Op op, double x, double& value, double& derivative) {
    switch (op) {
        case Op::Inverse:
            value = 1.0 / x, derivative = -value * value;
            return true;
        case Op::Sin:
            value = std::sin(x), derivative = std::cos(x);
            return true;
        case Op::Cos:
            value = std::cos(x), derivative = -std::sin(x);
            return true;
        case Op::Tan: {
            const double c = std::cos(x);
            value = std::tan(x), derivative = 1.0 / (c * c);
            return true;
        }
        case Op::Asin:
            value = std::asin(x), derivative = 1.0 / std::sqrt(1.0 - x * x);
            return true;
        case Op::Acos:
            value = std::acos(x), derivative = -1.0 / std::sqrt(1.0 - x * x);
            return true;
        case Op::Atan:
            value = std::atan(x), derivative = 1.0 / (1.0 + x * x);
            return true;
        case Op::Exp:
            value = std::exp(x), derivative = value;
            return true;
        case Op::Log:
            value = std::log(x), derivative = 1.0 / x;
            return true;
        case Op::Log10:
            value = std::log10(x), derivative = 1.0 / (x * 2.302585092994046);
            return true;
        case Op::Abs:
            value = std::fabs(x), derivative = signOf(x);
            return true;
        default:
            return false;
    }
}

// An operation of two values a (left) and b, with its derivatives by a and by b; those of
// the power only where its operand varies.
void valueAndPartials(Op op, double a, double b, bool aVaries, bool bVaries, double& value, double& da, double& db) {
    switch (op) {
        case Op::Add:
            value = b + a, da = 1.0, db = 1.0;
            break;
        case Op::Subtract:
            value = a - b, da = 1.0, db = -1.0;
            break;
        case Op::Multiply:
            value = a * b, da = b, db = a;
            break;
        case Op::Divide:
            value = a / b, da = 1.0 / b, db = -value / b;
            break;
        default:
            value = std::pow(a, b);
            da = aVaries ? (b == 0.0 ? 0.0 : b * std::pow(a, b - 1.0)) : 0.0;
            db = bVaries ? value * std::log(a) : 0.0;
            break;
    }
}

}  // namespace

std::unique_ptr<CompiledFormula> CompiledFormula::compile(const IExpressionParser& parser,
                                                          const std::vector<std::string>& parameterNames,
                                                          const std::vector<std::string>& inputNames) {
    const auto* grammar = dynamic_cast<const MtrExprParserSupport*>(&parser);
    if (!grammar || !grammar->isValid()) return nullptr;
    Compiler compiler(grammar->getParseText(), parameterNames, inputNames);
    if (!compiler.run() || compiler.code.empty()) return nullptr;
    std::unique_ptr<CompiledFormula> formula(new CompiledFormula);
    formula->code_ = std::move(compiler.code);
    formula->depth_ = compiler.depth;
    formula->nParameters_ = parameterNames.size();
    formula->differentiable_ = compiler.differentiable;
    for (const Instruction& in : formula->code_)
        if (in.op == Op::Max || in.op == Op::Min) formula->choosesOperands_ = true;
    return formula;
}

// Every operation is the parser's scalar rule, written the same way, so that the results
// agree to the bit: a + b is computed as b + a, as the parser adds a term to the sum.
bool CompiledFormula::evaluate(const double* parameters, const double* inputs, double& result) const {
    Workspace<32> workspace(depth_);
    double* s = workspace.data();
    std::size_t top = 0;  // values on the stack
    for (const Instruction& in : code_) {
        switch (in.op) {
            case Op::Number:
                s[top++] = in.number;
                break;
            case Op::Parameter:
                s[top++] = parameters[in.index];
                break;
            case Op::Input:
                s[top++] = inputs[in.index];
                break;
            case Op::Negate:
                s[top - 1] = -s[top - 1];
                break;
            case Op::Add:
                --top;
                s[top - 1] = s[top] + s[top - 1];
                break;
            case Op::Subtract:
                --top;
                s[top - 1] = s[top - 1] - s[top];
                break;
            case Op::Multiply:
                --top;
                s[top - 1] = s[top - 1] * s[top];
                break;
            case Op::Divide:
                --top;
                if (s[top] == 0.0) return false;
                s[top - 1] = s[top - 1] / s[top];
                break;
            case Op::Remainder:
                --top;
                if (s[top] == 0.0) return false;
                s[top - 1] = remainderTowardZero(s[top - 1], s[top]);
                break;
            case Op::Power:
                --top;
                s[top - 1] = std::pow(s[top - 1], s[top]);
                break;
            case Op::Inverse:
                if (s[top - 1] == 0.0) return false;
                s[top - 1] = 1.0 / s[top - 1];
                break;
            case Op::Sin:
                s[top - 1] = std::sin(s[top - 1]);
                break;
            case Op::Cos:
                s[top - 1] = std::cos(s[top - 1]);
                break;
            case Op::Tan:
                s[top - 1] = std::tan(s[top - 1]);
                break;
            case Op::Asin:
                s[top - 1] = std::asin(s[top - 1]);
                break;
            case Op::Acos:
                s[top - 1] = std::acos(s[top - 1]);
                break;
            case Op::Atan:
                s[top - 1] = std::atan(s[top - 1]);
                break;
            case Op::Exp:
                s[top - 1] = std::exp(s[top - 1]);
                break;
            case Op::Log:
                s[top - 1] = std::log(s[top - 1]);
                break;
            case Op::Log10:
                s[top - 1] = std::log10(s[top - 1]);
                break;
            case Op::Floor:
                s[top - 1] = std::floor(s[top - 1]);
                break;
            case Op::Ceil:
                s[top - 1] = std::ceil(s[top - 1]);
                break;
            case Op::Abs:
                s[top - 1] = std::fabs(s[top - 1]);
                break;
            case Op::Sign:
                s[top - 1] = signOf(s[top - 1]);
                break;
            case Op::Round:
                s[top - 1] = roundHalfTowardZero(s[top - 1]);
                break;
            case Op::Max:
            case Op::Min: {
                top -= in.index;
                double best = s[top];
                for (std::size_t k = 1; k < in.index; ++k)
                    if (extremeIsBetter(in.op, s[top + k], best)) best = s[top + k];
                s[top++] = best;
                break;
            }
        }
    }
    result = s[0];
    return true;
}

// evaluate's rules lane by lane. A lane whose operation fails goes on with whatever value
// it has (no operation here traps on one) and is marked; the others are unaffected.
void CompiledFormula::evaluateMany(const double* parameters, const double* inputs, std::size_t stride,
                                   std::size_t count, double* results, bool* failed) const {
    constexpr std::size_t kBlock = 64;
    std::vector<double> stack(std::max<std::size_t>(depth_, 1) * kBlock);
    bool fails[kBlock];
    for (std::size_t k0 = 0; k0 < count; k0 += kBlock) {
        const std::size_t n = std::min(kBlock, count - k0);
        std::fill(fails, fails + n, false);
        std::size_t top = 0;  // values on the stack
        const auto slot = [&](std::size_t i) { return stack.data() + i * kBlock; };
        for (const Instruction& in : code_) {
            double* a = top > 0 ? slot(top - 1) : nullptr;  // the value on top
            double* b = top > 1 ? slot(top - 2) : nullptr;  // the one below it
            switch (in.op) {
                case Op::Number:
                    std::fill(slot(top), slot(top) + n, in.number);
                    ++top;
                    break;
                case Op::Parameter:
                    std::fill(slot(top), slot(top) + n, parameters[in.index]);
                    ++top;
                    break;
                case Op::Input: {
                    double* v = slot(top++);
                    for (std::size_t l = 0; l < n; ++l) v[l] = inputs[(k0 + l) * stride + in.index];
                    break;
                }
                case Op::Negate:
                    for (std::size_t l = 0; l < n; ++l) a[l] = -a[l];
                    break;
                case Op::Add:
                    for (std::size_t l = 0; l < n; ++l) b[l] = a[l] + b[l];
                    --top;
                    break;
                case Op::Subtract:
                    for (std::size_t l = 0; l < n; ++l) b[l] = b[l] - a[l];
                    --top;
                    break;
                case Op::Multiply:
                    for (std::size_t l = 0; l < n; ++l) b[l] = b[l] * a[l];
                    --top;
                    break;
                case Op::Divide:
                    for (std::size_t l = 0; l < n; ++l) {
                        fails[l] = fails[l] || a[l] == 0.0;
                        b[l] = b[l] / a[l];
                    }
                    --top;
                    break;
                case Op::Remainder:
                    for (std::size_t l = 0; l < n; ++l) {
                        fails[l] = fails[l] || a[l] == 0.0;
                        b[l] = a[l] == 0.0 ? 0.0 : remainderTowardZero(b[l], a[l]);
                    }
                    --top;
                    break;
                case Op::Power:
                    for (std::size_t l = 0; l < n; ++l) b[l] = std::pow(b[l], a[l]);
                    --top;
                    break;
                case Op::Inverse:
                    for (std::size_t l = 0; l < n; ++l) {
                        fails[l] = fails[l] || a[l] == 0.0;
                        a[l] = 1.0 / a[l];
                    }
                    break;
                case Op::Sin:
                    for (std::size_t l = 0; l < n; ++l) a[l] = std::sin(a[l]);
                    break;
                case Op::Cos:
                    for (std::size_t l = 0; l < n; ++l) a[l] = std::cos(a[l]);
                    break;
                case Op::Tan:
                    for (std::size_t l = 0; l < n; ++l) a[l] = std::tan(a[l]);
                    break;
                case Op::Asin:
                    for (std::size_t l = 0; l < n; ++l) a[l] = std::asin(a[l]);
                    break;
                case Op::Acos:
                    for (std::size_t l = 0; l < n; ++l) a[l] = std::acos(a[l]);
                    break;
                case Op::Atan:
                    for (std::size_t l = 0; l < n; ++l) a[l] = std::atan(a[l]);
                    break;
                case Op::Exp:
                    for (std::size_t l = 0; l < n; ++l) a[l] = std::exp(a[l]);
                    break;
                case Op::Log:
                    for (std::size_t l = 0; l < n; ++l) a[l] = std::log(a[l]);
                    break;
                case Op::Log10:
                    for (std::size_t l = 0; l < n; ++l) a[l] = std::log10(a[l]);
                    break;
                case Op::Floor:
                    for (std::size_t l = 0; l < n; ++l) a[l] = std::floor(a[l]);
                    break;
                case Op::Ceil:
                    for (std::size_t l = 0; l < n; ++l) a[l] = std::ceil(a[l]);
                    break;
                case Op::Abs:
                    for (std::size_t l = 0; l < n; ++l) a[l] = std::fabs(a[l]);
                    break;
                case Op::Sign:
                    for (std::size_t l = 0; l < n; ++l) a[l] = signOf(a[l]);
                    break;
                case Op::Round:
                    for (std::size_t l = 0; l < n; ++l) a[l] = roundHalfTowardZero(a[l]);
                    break;
                case Op::Max:
                case Op::Min: {
                    top -= in.index;
                    double* first = slot(top);
                    for (std::size_t k = 1; k < in.index; ++k) {
                        const double* other = slot(top + k);
                        for (std::size_t l = 0; l < n; ++l)
                            if (extremeIsBetter(in.op, other[l], first[l])) first[l] = other[l];
                    }
                    ++top;
                    break;
                }
            }
        }
        const double* value = slot(0);
        for (std::size_t l = 0; l < n; ++l) {
            failed[k0 + l] = fails[l];
            results[k0 + l] = fails[l] ? std::numeric_limits<double>::quiet_NaN() : value[l];
        }
    }
}

// Forward derivatives: every stack value carries its gradient, and a flag says whether
// that gradient can be other than zero, so that constant parts of a formula cost nothing
// and a constant exponent takes no logarithm of its base.
bool CompiledFormula::evaluateWithGradient(const double* parameters, const double* inputs, double& result,
                                           double* gradient) const {
    if (!differentiable_) return false;
    const std::size_t P = nParameters_;
    Workspace<32> values(depth_);
    Workspace<256> gradients(depth_ * P);
    Workspace<32> flags(depth_);
    double* s = values.data();
    double* g = gradients.data();
    double* varies = flags.data();
    auto G = [&](std::size_t slot) { return g + slot * P; };
    auto scale = [&](std::size_t slot, double factor) {
        if (!varies[slot]) return;
        double* d = G(slot);
        for (std::size_t j = 0; j < P; ++j) d[j] *= factor;
    };
    std::size_t top = 0;
    for (const Instruction& in : code_) {
        switch (in.op) {
            case Op::Number:
            case Op::Input:
                s[top] = in.op == Op::Number ? in.number : inputs[in.index];
                varies[top++] = 0.0;
                break;
            case Op::Parameter: {
                s[top] = parameters[in.index];
                double* d = G(top);
                for (std::size_t j = 0; j < P; ++j) d[j] = 0.0;
                d[in.index] = 1.0;
                varies[top++] = 1.0;
                break;
            }
            case Op::Negate:
                s[top - 1] = -s[top - 1];
                scale(top - 1, -1.0);
                break;
            case Op::Add:
            case Op::Subtract:
            case Op::Multiply:
            case Op::Divide:
            case Op::Power: {
                --top;
                const std::size_t l = top - 1, r = top;
                const double a = s[l], b = s[r];
                if (in.op == Op::Divide && b == 0.0) return false;
                double value, da, db;  // the value and its derivatives by a and by b
                valueAndPartials(in.op, a, b, varies[l] != 0.0, varies[r] != 0.0, value, da, db);
                s[l] = value;
                double* dl = G(l);
                const double* dr = G(r);
                if (varies[l] && varies[r])
                    for (std::size_t j = 0; j < P; ++j) dl[j] = da * dl[j] + db * dr[j];
                else if (varies[l])
                    for (std::size_t j = 0; j < P; ++j) dl[j] *= da;
                else if (varies[r])
                    for (std::size_t j = 0; j < P; ++j) dl[j] = db * dr[j];
                varies[l] = varies[l] || varies[r] ? 1.0 : 0.0;
                break;
            }
            case Op::Max:
            case Op::Min: {
                top -= in.index;
                std::size_t chosen = top;
                for (std::size_t k = 1; k < in.index; ++k)
                    if (extremeIsBetter(in.op, s[top + k], s[chosen])) chosen = top + k;
                if (chosen != top) {
                    s[top] = s[chosen];
                    varies[top] = varies[chosen];
                    if (varies[chosen])
                        for (std::size_t j = 0; j < P; ++j) G(top)[j] = G(chosen)[j];
                }
                ++top;
                break;
            }
            default: {
                // Functions of one value: the value, then the gradient times its derivative.
                const double x = s[top - 1];
                double value, derivative;
                if ((in.op == Op::Inverse && x == 0.0) || !valueAndDerivative(in.op, x, value, derivative))
                    return false;  // the operations without a derivative make the formula not differentiable
                s[top - 1] = value;
                scale(top - 1, derivative);
                break;
            }
        }
    }
    result = s[0];
    if (varies[0])
        for (std::size_t j = 0; j < P; ++j) gradient[j] = G(0)[j];
    else
        for (std::size_t j = 0; j < P; ++j) gradient[j] = 0.0;
    return true;
}

// evaluateWithGradient's rules lane by lane. Which slots carry a gradient depends on the
// program alone, except after max and min, whose formulas go point by point. A lane whose
// operation fails goes on with whatever value it has and makes the whole call fail, as the
// first failing point does point by point.
bool CompiledFormula::evaluateManyWithGradient(const double* parameters, const double* inputs, std::size_t stride,
                                               std::size_t count, double* results, double* gradients) const {
    if (!differentiable_) return false;
    const std::size_t P = nParameters_;
    if (choosesOperands_) {
        for (std::size_t k = 0; k < count; ++k)
            if (!evaluateWithGradient(parameters, inputs + k * stride, results[k], gradients + k * P)) return false;
        return true;
    }
    constexpr std::size_t kBlock = 32;
    const std::size_t depth = std::max<std::size_t>(depth_, 1);
    std::vector<double> values(depth * kBlock), slopes(depth * P * kBlock), da(kBlock), db(kBlock);
    std::vector<char> varies(depth);
    bool failed = false;
    for (std::size_t k0 = 0; k0 < count && !failed; k0 += kBlock) {
        const std::size_t n = std::min(kBlock, count - k0);
        const auto V = [&](std::size_t slot) { return values.data() + slot * kBlock; };
        // The derivatives of a slot's values by parameter j, lane by lane.
        const auto G = [&](std::size_t slot, std::size_t j) { return slopes.data() + (slot * P + j) * kBlock; };
        const auto scale = [&](std::size_t slot, const double* factor) {
            if (!varies[slot]) return;
            for (std::size_t j = 0; j < P; ++j) {
                double* d = G(slot, j);
                for (std::size_t l = 0; l < n; ++l) d[l] *= factor[l];
            }
        };
        std::size_t top = 0;
        for (const Instruction& in : code_) {
            switch (in.op) {
                case Op::Number:
                    std::fill(V(top), V(top) + n, in.number);
                    varies[top++] = 0;
                    break;
                case Op::Input: {
                    double* v = V(top);
                    for (std::size_t l = 0; l < n; ++l) v[l] = inputs[(k0 + l) * stride + in.index];
                    varies[top++] = 0;
                    break;
                }
                case Op::Parameter:
                    std::fill(V(top), V(top) + n, parameters[in.index]);
                    for (std::size_t j = 0; j < P; ++j) std::fill(G(top, j), G(top, j) + n, j == in.index ? 1.0 : 0.0);
                    varies[top++] = 1;
                    break;
                case Op::Negate: {
                    double* v = V(top - 1);
                    for (std::size_t l = 0; l < n; ++l) v[l] = -v[l];
                    std::fill(da.begin(), da.begin() + n, -1.0);
                    scale(top - 1, da.data());
                    break;
                }
                case Op::Add:
                case Op::Subtract:
                case Op::Multiply:
                case Op::Divide:
                case Op::Power: {
                    --top;
                    const std::size_t left = top - 1, right = top;
                    double* a = V(left);
                    const double* b = V(right);
                    for (std::size_t l = 0; l < n; ++l) {
                        failed = failed || (in.op == Op::Divide && b[l] == 0.0);
                        valueAndPartials(in.op, a[l], b[l], varies[left], varies[right], a[l], da[l], db[l]);
                    }
                    for (std::size_t j = 0; j < P && (varies[left] || varies[right]); ++j) {
                        double* dl = G(left, j);
                        const double* dr = G(right, j);
                        if (varies[left] && varies[right])
                            for (std::size_t l = 0; l < n; ++l) dl[l] = da[l] * dl[l] + db[l] * dr[l];
                        else if (varies[left])
                            for (std::size_t l = 0; l < n; ++l) dl[l] *= da[l];
                        else
                            for (std::size_t l = 0; l < n; ++l) dl[l] = db[l] * dr[l];
                    }
                    varies[left] = varies[left] || varies[right];
                    break;
                }
                default: {
                    // Functions of one value: the values, then the gradient times the derivatives.
                    double* v = V(top - 1);
                    for (std::size_t l = 0; l < n; ++l) {
                        const double x = v[l];
                        failed = failed || (in.op == Op::Inverse && x == 0.0);
                        if (!valueAndDerivative(in.op, x, v[l], da[l])) return false;  // not differentiable
                    }
                    scale(top - 1, da.data());
                    break;
                }
            }
        }
        const double* value = V(0);
        for (std::size_t l = 0; l < n; ++l) {
            results[k0 + l] = value[l];
            double* gradient = gradients + (k0 + l) * P;
            for (std::size_t j = 0; j < P; ++j) gradient[j] = varies[0] ? G(0, j)[l] : 0.0;
        }
    }
    return !failed;
}

}  // namespace expr
