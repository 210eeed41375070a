#pragma once
// The expression parser over mtr matrices: cleaning, tokenizer, the five grammar levels
// (additive, multiplicative, power, signed primary, primary) and the built-in functions.

#include "expression/iexpressionparser.h"

#include <map>
#include <string>
#include <vector>

namespace expr {

class Tokenizer;
class MtrExprParserSupport;

// What a built-in function gives back: its value and a code (0 on success).
struct FunctionResult {
    mtr::Full<double> value;
    unsigned code;
};

// A built-in reads its own argument list from the tokenizer, which stands on its name.
using FunctionRoutine = FunctionResult (*)(const MtrExprParserSupport& parser, Tokenizer& tokens);

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const noexcept;
};

class MtrExprParserSupport : public virtual IExpressionParser {
public:
    // Parentheses, signs and function arguments deeper than this end the evaluation with a
    // syntax error instead of exhausting the stack.
    static constexpr int kMaxNesting = 200;
    // Largest matrix (in elements) a formula may create: resize and products beyond it are
    // refused, so that a formula cannot claim unbounded memory or time.
    static constexpr std::size_t kMaxElements = std::size_t(1) << 20;

    explicit MtrExprParserSupport(const char* text);
    ~MtrExprParserSupport() override = default;

    const char* getExpression() const override;
    bool isValid() const override;
    void getVariableNames(std::vector<std::string>& names) const override;
    unsigned evaluate(IEvaluation& evaluation) const override;
    const char* getErrorMessage(unsigned code) const override;

    // The parse text: the cleaned text without quotes.
    const std::string& getParseText() const { return parseText_; }

    // One full expression (the additive level) into `target`, starting at the current token;
    // the built-ins read their arguments with it.
    unsigned evaluateExpression(Tokenizer& tokens, mtr::Full<double>& target) const;

private:
    unsigned multiplicative(Tokenizer& tokens, mtr::Full<double>& target) const;
    unsigned power(Tokenizer& tokens, mtr::Full<double>& target) const;
    unsigned signedPrimary(Tokenizer& tokens, mtr::Full<double>& target) const;
    unsigned primary(Tokenizer& tokens, mtr::Full<double>& target) const;

    std::string expression_;
    std::string parseText_;
    bool valid_ = false;
    std::map<std::string, FunctionRoutine, CaseInsensitiveLess> functions_;
};

}  // namespace expr
