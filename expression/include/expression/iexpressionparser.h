#pragma once
// The formula language of user-defined surfaces: a parser that evaluates while it parses
// (there is no syntax tree; each evaluation re-reads the text), over values that are dense
// matrices of doubles, a scalar being a 1 x 1 matrix.

#include "matrix/full.h"

#include <string>
#include <vector>

namespace expr {

// Codes returned by IExpressionParser::evaluate and explained by getErrorMessage.
enum ErrorCode : unsigned {
    OK = 0,
    SYNTAX_ERROR = 1,
    UNBALANCED_PARENTHESES = 2,
    PARENTHESIS_EXPECTED = 3,
    DIVISION_BY_ZERO = 4,
    PARAMETER_EXPECTED = 5,
    INCOMPATIBLE_DIMENSIONS = 6,
    WRONG_ARGUMENTS = 7,
    UNDEFINED_FUNCTION = 8,
    END_NOT_REACHED = 9
};

// What one evaluation reads and writes: scalar variables (parameters), matrix variables
// (inputs) and the result. Names compare case-sensitively.
class IEvaluation {
public:
    virtual ~IEvaluation() = default;
    virtual std::size_t getNParameters() const = 0;
    virtual bool isParameter(const char* name) const = 0;
    virtual double getParameter(const char* name) const = 0;
    virtual std::size_t getNInputs() const = 0;
    virtual bool isInput(const char* name) const = 0;
    virtual const mtr::Full<double>& getInput(const char* name) const = 0;
    virtual mtr::Full<double>& getResult() = 0;
    virtual unsigned getError() const = 0;
    virtual void setError(unsigned code) = 0;
    virtual const mtr::Full<double>& getResult() const = 0;
};

class IExpressionParser {
public:
    virtual ~IExpressionParser() = default;
    // The formula after cleaning (quotes kept).
    virtual const char* getExpression() const = 0;
    virtual bool isValid() const = 0;
    // Names the formula uses as variables, sorted, without duplicates; the list is replaced.
    virtual void getVariableNames(std::vector<std::string>& names) const = 0;
    // Evaluates against `evaluation`, stores the code there with setError and returns it.
    virtual unsigned evaluate(IEvaluation& evaluation) const = 0;
    virtual const char* getErrorMessage(unsigned code) const = 0;
};

// A parser for `text` (a null text is an empty formula); the caller owns it.
IExpressionParser* newExpressionParser(const char* text);

}  // namespace expr
