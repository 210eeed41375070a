/*
 * Evaluates a cleaned formula text straight into matrices by recursive descent. evaluate starts a
 * Tokenizer over the parse text and calls evaluateExpression, which descends through
 * multiplicative, power and signedPrimary to primary; each level fills a target matrix and returns
 * the first non-OK code it meets. A scalar combines with a matrix by scaling or element by
 * element, while matrix division without the element-wise form solves a linear system. Names
 * resolve as parameter, then input, then registered function, and a function reads its own
 * arguments from the shared tokenizer, which also counts nesting depth.
 */
#include "expression/formulaparser.h"

#include "builtins.h"
#include "tokenizer.h"

#include "matrix/decompositions.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>

namespace expr {

// Only ASCII A to Z are folded. Names compare equal when their lengths match and their letters
// agree ignoring case, and a proper prefix sorts first, so "ab" comes before "ABC".
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t k = 0; k < n; ++k) {
        unsigned char x = static_cast<unsigned char>(a[k]), y = static_cast<unsigned char>(b[k]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Matrix = mtr::Full<double>;

void setScalar(Matrix& m, double v) {
    if (!m.isScalar()) m.resize(1, 1);
    m(0, 0) = v;
}

void negate(Matrix& m) {
    for (std::size_t k = 0; k < m.size(); ++k) m[k] = -m[k];
}

// Element-wise operators arrive as their base character plus kElementWise, so both forms share one
// branch.
int baseOperator(int op) { return op >= kElementWise ? op - kElementWise : op; }

// A scalar on either side scales the other operand. Otherwise element-wise needs equal element
// counts, and a matrix product needs L's columns to equal R's rows within withinLimit, so 2x3
// times 3x4 gives 2x4.
unsigned multiply(Matrix& L, const Matrix& R, bool elementWise) {
    if (R.isScalar()) {
        const double b = R(0, 0);
        for (std::size_t k = 0; k < L.size(); ++k) L[k] *= b;
        return OK;
    }
    if (L.isScalar()) {
        const double a = L(0, 0);
        L = R;
        for (std::size_t k = 0; k < L.size(); ++k) L[k] *= a;
        return OK;
    }
    if (elementWise) {
        if (L.size() != R.size()) return INCOMPATIBLE_DIMENSIONS;
        for (std::size_t k = 0; k < L.size(); ++k) L[k] *= R[k];
        return OK;
    }
    if (L.cols() != R.rows() || !withinLimit(L.rows(), R.cols())) return INCOMPATIBLE_DIMENSIONS;
    L = L * R;
    return OK;
}

// X solving X B = A, B square through LU of B^T, otherwise A pinv(B).
unsigned solveRight(const Matrix& A, const Matrix& B, Matrix& X) {
    // Since (X B)^T = B^T X^T = A^T, the problem is solved as a left-hand one on the transposes
    // and the answer is transposed back.
    Matrix at = A, bt = B;
    at.transpose();
    bt.transpose();
    Matrix xt;
    const unsigned code = solveLeft(bt, at, xt);
    if (code != OK) return code;
    X = std::move(xt.transpose());
    return OK;
}

// With two matrices, a backslash needs equal row counts and solves L X = R, while a slash needs
// equal column counts and solves X R = L; L is replaced only when the solver returns OK.
unsigned divide(Matrix& L, const Matrix& R, bool backslash, bool elementWise) {
    if (R.isScalar()) {
        const double b = R(0, 0);
        if (b == 0.0) return DIVISION_BY_ZERO;
        for (std::size_t k = 0; k < L.size(); ++k) L[k] /= b;
        return OK;
    }
    if (L.isScalar()) {
        const double a = L(0, 0);
        L = R;
        if (backslash) {
            // a \ M solves a X = M.
            if (a == 0.0) return DIVISION_BY_ZERO;
            for (std::size_t k = 0; k < L.size(); ++k) L[k] /= a;
        } else {
            // a / M divides the scalar by every element, like a ./ M.
            for (std::size_t k = 0; k < L.size(); ++k) L[k] = a / L[k];
        }
        return OK;
    }
    if (elementWise) {
        if (L.size() != R.size()) return INCOMPATIBLE_DIMENSIONS;
        for (std::size_t k = 0; k < L.size(); ++k) L[k] /= R[k];
        return OK;
    }
    Matrix X;
    unsigned code;
    if (backslash) {
        if (L.rows() != R.rows()) return INCOMPATIBLE_DIMENSIONS;
        code = solveLeft(L, R, X);
    } else {
        if (L.cols() != R.cols()) return INCOMPATIBLE_DIMENSIONS;
        code = solveRight(L, R, X);
    }
    if (code == OK) L = std::move(X);
    return code;
}

// A zero scalar divisor fails before any work. With a matrix divisor every element is still
// computed, and DIVISION_BY_ZERO comes back afterwards if any divisor element was zero. Two
// matrices need identical rows and columns, not just equal counts.
unsigned modulo(Matrix& L, const Matrix& R) {
    if (R.isScalar()) {
        const double b = R(0, 0);
        if (b == 0.0) return DIVISION_BY_ZERO;
        for (std::size_t k = 0; k < L.size(); ++k) L[k] = remainderTowardZero(L[k], b);
        return OK;
    }
    unsigned code = OK;
    if (L.isScalar()) {
        const double a = L(0, 0);
        L = R;
        for (std::size_t k = 0; k < L.size(); ++k) {
            if (R[k] == 0.0) code = DIVISION_BY_ZERO;
            L[k] = remainderTowardZero(a, R[k]);
        }
        return code;
    }
    if (L.rows() != R.rows() || L.cols() != R.cols()) return INCOMPATIBLE_DIMENSIONS;
    for (std::size_t k = 0; k < L.size(); ++k) {
        if (R[k] == 0.0) code = DIVISION_BY_ZERO;
        L[k] = remainderTowardZero(L[k], R[k]);
    }
    return code;
}

// Integer power of a square matrix. Small exponents multiply step by step; large ones square
// repeatedly so that the time stays bounded whatever the exponent.
Matrix matrixPower(const Matrix& base, std::uint64_t k) {
    if (k <= 64) {
        Matrix r = base;
        for (std::uint64_t i = 1; i < k; ++i) r = r * base;
        return r;
    }
    // For k = 100, binary 1100100, result gathers square at the powers 4, 32 and 64, giving
    // base^100; first spares an identity matrix, and k is never 0 since raise handles that.
    Matrix result, square = base;
    bool first = true;
    while (k != 0) {
        if (k & 1u) {
            result = first ? square : result * square;
            first = false;
        }
        k >>= 1;
        if (k != 0) square = square * square;
    }
    return result;
}

// The exponent must be a scalar. A scalar base takes std::pow whatever the operator form, and the
// element-wise form raises each element; only a true matrix power needs a square base and an
// integral exponent.
unsigned raise(Matrix& L, const Matrix& R, bool elementWise) {
    if (!R.isScalar()) return INCOMPATIBLE_DIMENSIONS;
    const double b = R(0, 0);
    if (L.isScalar()) {
        L(0, 0) = std::pow(L(0, 0), b);
        return OK;
    }
    if (elementWise) {
        for (std::size_t k = 0; k < L.size(); ++k) L[k] = std::pow(L[k], b);
        return OK;
    }
    if (L.rows() != L.cols()) return INCOMPATIBLE_DIMENSIONS;
    // The negated range test also rejects NaN, whose comparisons are all false; 2.5 fails the
    // truncation test.
    if (!(b >= -2147483648.0 && b <= 2147483647.0) || b != std::trunc(b)) return WRONG_ARGUMENTS;
    const std::int64_t k = static_cast<std::int64_t>(b);
    const std::size_t n = L.rows();
    if (k == 0) {
        Matrix I(n, n, 0.0);
        for (std::size_t i = 0; i < n; ++i) I(i, i) = 1.0;
        L = std::move(I);
        return OK;
    }
    // A negative exponent inverts first, so A^-3 is inv(A) cubed.
    L = k > 0 ? matrixPower(L, std::uint64_t(k)) : matrixPower(mtr::inv(L), std::uint64_t(-k));
    return OK;
}

// Keeps the nesting count of one full expression.
struct NestingGuard {
    Tokenizer& tokens;
    explicit NestingGuard(Tokenizer& t) : tokens(t) { ++tokens.depth; }
    ~NestingGuard() { --tokens.depth; }
    bool tooDeep() const { return tokens.depth > MtrExprParserSupport::kMaxNesting; }
};

// Indexed by the numeric error code, with entry 0 empty.
const char* const kMessages[] = {"",
                                 "sintax error",
                                 "unbalanced parentheses",
                                 "parenthesis expected",
                                 "division by 0.0",
                                 "parameter expected",
                                 "incompatible matrix dimensions",
                                 "wrong operation arguments",
                                 "undefined function",
                                 "end of expression not reached"};

}  // namespace

// Allocated with new and handed to the caller.
IExpressionParser* newExpressionParser(const char* text) { return new MtrExprParserSupport(text); }

// Cleaning: white space goes, except spaces between single quotes; the parse text then
// loses the quotes themselves.
MtrExprParserSupport::MtrExprParserSupport(const char* text) {
    // For example, a + 'x y' gives the expression a+'x y' and the parse text a+x y. Tabs and line
    // breaks go even inside quotes. Double quotes never toggle quoting but are dropped from the
    // parse text, and a null text reads as empty.
    bool quoted = false;
    for (const char* p = text ? text : ""; *p != '\0'; ++p) {
        const char c = *p;
        if (c == '\'') quoted = !quoted;
        if (c == '\t' || c == '\r' || c == '\n') continue;
        if (c == ' ' && !quoted) continue;
        expression_.push_back(c);
    }
    for (char c : expression_)
        if (c != '\'' && c != '"') parseText_.push_back(c);
    registerBuiltins(functions_);
    valid_ = true;
}

const char* MtrExprParserSupport::getExpression() const { return expression_.c_str(); }

bool MtrExprParserSupport::isValid() const { return valid_; }

const char* MtrExprParserSupport::getErrorMessage(unsigned code) const {
    return code < sizeof kMessages / sizeof kMessages[0] ? kMessages[code] : "";
}

// Runs of letters, digits and '_': a run followed by '(' names a function, a run that
// starts with a digit is (part of) a number; the others are variables.
void MtrExprParserSupport::getVariableNames(std::vector<std::string>& names) const {
    // For sin(x)+2*y1 this gives x and y1, since sin is followed by '(' and 2 starts with a digit.
    // The set sorts case-sensitively and keeps each name once, and the last run is checked after
    // the loop.
    std::set<std::string> found;
    std::string run;
    auto isWordChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    auto startsWithLetter = [](const std::string& s) {
        return !s.empty() && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
    };
    for (char c : parseText_) {
        if (isWordChar(c)) {
            run.push_back(c);
            continue;
        }
        if (c != '(' && startsWithLetter(run)) found.insert(run);
        run.clear();
    }
    if (startsWithLetter(run)) found.insert(run);
    names.assign(found.begin(), found.end());
}

// The code is also stored in the evaluation; text after a complete expression, as in 1)2, gives
// END_NOT_REACHED.
unsigned MtrExprParserSupport::evaluate(IEvaluation& evaluation) const {
    Tokenizer tokens(parseText_.c_str(), evaluation);
    tokens.next();
    unsigned code = evaluateExpression(tokens, evaluation.getResult());
    if (code == OK && tokens.type() != END) code = END_NOT_REACHED;
    // A malformed number ends the token stream like the end of the text; it must not let
    // the text before it pass for a whole formula.
    if (code == OK && tokens.sawMalformedNumber()) code = SYNTAX_ERROR;
    evaluation.setError(code);
    return code;
}

unsigned MtrExprParserSupport::evaluateExpression(Tokenizer& tokens, Matrix& target) const {
    NestingGuard guard(tokens);
    if (guard.tooDeep()) return SYNTAX_ERROR;
    unsigned code = multiplicative(tokens, target);
    if (code != OK) return code;
    while (tokens.isOperator('+') || tokens.isOperator('-')) {
        const bool minus = tokens.op() == '-';
        tokens.next();
        // Starting at NaN means a term whose primary writes nothing, for a delimiter other than
        // ',' or ')', computes with NaN until the caller reports the leftover text.
        Matrix term(1, 1, kNaN);
        code = multiplicative(tokens, term);
        if (code != OK) return code;
        // Only two non-scalars of different shape are rejected; a scalar with a matrix goes on to
        // the matrix operators.
        const bool sameShape = target.rows() == term.rows() && target.cols() == term.cols();
        if (!sameShape && !target.isScalar() && !term.isScalar()) return INCOMPATIBLE_DIMENSIONS;
        if (minus)
            target -= term;
        else
            target += term;
    }
    return OK;
}

unsigned MtrExprParserSupport::multiplicative(Tokenizer& tokens, Matrix& target) const {
    unsigned code = power(tokens, target);
    if (code != OK) return code;
    while (tokens.type() == OPERATOR) {
        const int op = baseOperator(tokens.op());
        if (op != '*' && op != '/' && op != '\\' && op != '%') break;
        // Read before next() moves past the operator.
        const bool elementWise = tokens.op() >= kElementWise;
        tokens.next();
        Matrix factor(1, 1, kNaN);
        code = power(tokens, factor);
        if (code != OK) return code;
        if (op == '*')
            code = multiply(target, factor, elementWise);
        else if (op == '%')
            code = modulo(target, factor);
        else
            code = divide(target, factor, op == '\\', elementWise);
        if (code != OK) return code;
    }
    return OK;
}

unsigned MtrExprParserSupport::power(Tokenizer& tokens, Matrix& target) const {
    unsigned code = signedPrimary(tokens, target);
    if (code != OK) return code;
    // The loop makes ^ left-associative, so 2^3^2 is (2^3)^2 = 64. The exponent is one optionally
    // signed primary or parenthesised expression, so 2^x*3 raises 2 to x before multiplying.
    while (tokens.type() == OPERATOR && baseOperator(tokens.op()) == '^') {
        const bool elementWise = tokens.op() >= kElementWise;
        tokens.next();
        bool negative = false;
        if (tokens.isOperator('+') || tokens.isOperator('-')) {
            negative = tokens.op() == '-';
            tokens.next();
        }
        if (tokens.type() == CLOSE) return UNBALANCED_PARENTHESES;
        Matrix exponent(1, 1, kNaN);
        if (tokens.isDelimiter('(')) {
            tokens.next();
            code = evaluateExpression(tokens, exponent);
            if (code != OK) return code;
            if (tokens.type() != CLOSE) return PARENTHESIS_EXPECTED;
            tokens.next();
        } else {
            code = primary(tokens, exponent);
            if (code != OK) return code;
        }
        // The sign belongs to the exponent, so 2^-3 is 0.125.
        if (negative) negate(exponent);
        code = raise(target, exponent, elementWise);
        if (code != OK) return code;
    }
    return OK;
}

// The sign is applied to the base before power sees any ^, so -2^2 gives 4.
unsigned MtrExprParserSupport::signedPrimary(Tokenizer& tokens, Matrix& target) const {
    bool negative = false;
    if (tokens.isOperator('+') || tokens.isOperator('-')) {
        negative = tokens.op() == '-';
        tokens.next();
    }
    if (tokens.type() == CLOSE) return UNBALANCED_PARENTHESES;
    unsigned code;
    if (tokens.isDelimiter('(')) {
        tokens.next();
        code = evaluateExpression(tokens, target);
        if (code != OK) return code;
        if (tokens.type() != CLOSE) return PARENTHESIS_EXPECTED;
        tokens.next();
    } else {
        code = primary(tokens, target);
        if (code != OK) return code;
    }
    if (negative) negate(target);
    return OK;
}

unsigned MtrExprParserSupport::primary(Tokenizer& tokens, Matrix& target) const {
    switch (tokens.type()) {
        case END:
            return SYNTAX_ERROR;
        case NUMBER:
            setScalar(target, numberValue(tokens.text()));
            tokens.next();
            return OK;
        case IDENTIFIER: {
            const IEvaluation& evaluation = tokens.evaluation();
            // Points into the current token's text, so it is used before next().
            const char* name = tokens.text().c_str();
            // A variable hides a function of the same name. A parameter becomes 1x1, while an
            // input is copied whole and may be a matrix.
            if (evaluation.isParameter(name)) {
                setScalar(target, evaluation.getParameter(name));
            } else if (evaluation.isInput(name)) {
                target = evaluation.getInput(name);
            } else {
                const auto it = functions_.find(tokens.text());
                if (it == functions_.end()) return UNDEFINED_FUNCTION;
                // The function reads its own arguments from the tokenizer and leaves its last
                // token current for the next() below. Its value is kept even when its code is an
                // error.
                FunctionResult result = it->second(*this, tokens);
                target = std::move(result.value);
                if (result.code != OK) return result.code;
            }
            tokens.next();
            return OK;
        }
        case OPERATOR:
            // An operator where a value is expected ("*3", "--1", "2^*3") has no operand to
            // work on; reading on would compute with a value nobody wrote.
            return SYNTAX_ERROR;
        default:
            // An empty argument ("max(,1)") is the same fault; any other delimiter stays
            // unread and the text left over is reported by the caller.
            return tokens.isDelimiter(',') ? SYNTAX_ERROR : OK;
    }
}

}  // namespace expr
