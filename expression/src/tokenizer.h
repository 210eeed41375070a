#pragma once
// Tokenizer of the parse text, one per evaluation. The token types keep the numbers the
// grammar compares; element-wise operators carry their character plus 128.

#include "expression/iexpressionparser.h"

#include <string>

namespace expr {

enum TokenType : int { DELIMITER = 0, CLOSE = 1, IDENTIFIER = 2, NUMBER = 4, END = 7, OPERATOR = 8 };

constexpr int kElementWise = 128;

// The value of a number token as the C library's atof would read it, independent of the locale.
double numberValue(const std::string& text);

class Tokenizer {
public:
    Tokenizer(const char* text, IEvaluation& evaluation) : text_(text), evaluation_(evaluation) {}

    // Reads the next token into type(), text() and op().
    void next();

    TokenType type() const { return type_; }
    const std::string& text() const { return token_; }
    // Operator byte: '+', '-', '*', '/', '\\', '%', '^', plus kElementWise for the dotted forms.
    int op() const { return op_; }
    bool isOperator(int op) const { return type_ == OPERATOR && op_ == op; }
    bool isDelimiter(char c) const { return type_ == DELIMITER && token_.size() == 1 && token_[0] == c; }
    // A number that could not be read ended the text early.
    bool sawMalformedNumber() const { return malformed_; }

    IEvaluation& evaluation() const { return evaluation_; }

    // Nesting depth of full expressions, guarded by the parser.
    int depth = 0;

private:
    void readNumber();

    const char* text_;
    std::size_t pos_ = 0;
    TokenType type_ = DELIMITER;
    std::string token_;
    int op_ = 0;
    bool malformed_ = false;
    IEvaluation& evaluation_;
};

}  // namespace expr
