#include "formulacompiler.h"

#include "operations.h"
#include "tokenizer.h"

#include "expression/formulaparser.h"

#include <limits>
#include <unordered_map>

namespace expr {

namespace {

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
};

// The built-ins whose scalar rule the program has; any other name leaves the formula to the
// parser.
const Builtin kBuiltins[] = {
    {"pi", Arguments::None, Op::Number, 3.141592653589793, false},
    {"inf", Arguments::None, Op::Number, std::numeric_limits<double>::infinity(), false},
    {"sin", Arguments::One, Op::Sin, 0, false},
    {"cos", Arguments::One, Op::Cos, 0, false},
    {"tan", Arguments::One, Op::Tan, 0, false},
    {"asin", Arguments::One, Op::Asin, 0, false},
    {"acos", Arguments::One, Op::Acos, 0, false},
    {"atan", Arguments::One, Op::Atan, 0, false},
    {"exp", Arguments::One, Op::Exp, 0, false},
    {"log", Arguments::One, Op::Log, 0, false},
    {"log_t", Arguments::One, Op::Log10, 0, false},
    {"floor", Arguments::One, Op::Floor, 0, false},
    {"ceil", Arguments::One, Op::Ceil, 0, false},
    {"abs", Arguments::One, Op::Abs, 0, false},
    {"sign", Arguments::One, Op::Sign, 0, false},
    {"round", Arguments::One, Op::Round, 0, false},
    {"inv", Arguments::One, Op::Inverse, 0, false},
    {"max", Arguments::List, Op::Max, 0, false},
    {"min", Arguments::List, Op::Min, 0, false},
    {"kv", Arguments::One, Op::Number, 0, true},
    {"prm", Arguments::One, Op::Number, 0, true},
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
        visitOperation(op, [&](auto operation) {
            using Described = decltype(operation);
            if constexpr (Described::arity == Arity::Load)
                ++height_;
            else if constexpr (Described::arity == Arity::Two)
                --height_;
            else if constexpr (Described::arity == Arity::Choice)
                height_ -= index - 1;
            if constexpr (!Described::differentiable) differentiable = false;
        });
        if (height_ > depth) depth = height_;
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
        if (!builtin.identity) emit(builtin.op, count);
        return true;
    }

    NoVariables variables_;
    Tokenizer tokens_;
    const std::unordered_map<std::string, std::uint32_t> parameters_, inputs_;
    std::size_t height_ = 0;
};

}  // namespace

bool translateFormula(const std::string& parseText, const std::vector<std::string>& parameterNames,
                      const std::vector<std::string>& inputNames, Program& program) {
    Compiler compiler(parseText, parameterNames, inputNames);
    if (!compiler.run() || compiler.code.empty()) return false;
    program.code = std::move(compiler.code);
    program.depth = compiler.depth;
    program.differentiable = compiler.differentiable;
    return true;
}

}  // namespace expr
