#pragma once
// One formula as a function of named inputs and parameters; parser codes are reduced to a
// small evaluation status. A formula of scalars runs as a compiled program, which hands
// over to the parser wherever an operation fails, so that values, statuses and codes are
// the parser's whichever runs.

#include "expression/compiledformula.h"
#include "expression/ievaluator.h"
#include "expression/iexpressionparser.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ExprEvaluator : public virtual kvRss::IEvaluator,
                      public virtual kvRss::IConcurrentEvaluator,
                      public virtual kvRss::IDifferentiableEvaluator,
                      public virtual kvRss::IBatchEvaluator {
public:
    // Binds the evaluator's current values for one evaluation: parameters are the scalar
    // variables of the formula (read when the parser asks), inputs its matrix variables.
    class Evaluation : public virtual expr::IEvaluation {
    public:
        // inputs: the values of the owner's inputs for this evaluation.
        Evaluation(const ExprEvaluator& owner, const double* inputs);
        ~Evaluation() override = default;
        std::size_t getNParameters() const override;
        bool isParameter(const char* name) const override;
        double getParameter(const char* name) const override;
        std::size_t getNInputs() const override;
        bool isInput(const char* name) const override;
        const mtr::Full<double>& getInput(const char* name) const override;
        mtr::Full<double>& getResult() override;
        unsigned getError() const override;
        void setError(unsigned code) override;
        const mtr::Full<double>& getResult() const override;

    private:
        const ExprEvaluator& owner_;
        std::map<std::string, std::size_t, std::less<>> parameters_;
        std::map<std::string, mtr::Full<double>, std::less<>> inputs_;
        mtr::Full<double> result_;
        unsigned error_ = expr::UNDEFINED_FUNCTION;
    };

    ExprEvaluator(const char* formula, const std::vector<std::string>& inputNames,
                  const std::vector<std::string>& parameterNames);
    ~ExprEvaluator() override = default;

    std::size_t getNParameters() const override;
    double getParameterMin(std::size_t i) const override;
    double getParameterMax(std::size_t i) const override;
    const char* getParameterName(std::size_t i) const override;
    double getParameter(std::size_t i) const override;
    int getParameterIndex(const char* name) const override;
    bool setParameterMin(std::size_t i, double value) override;
    bool setParameterMax(std::size_t i, double value) override;
    bool setParameter(std::size_t i, double value) override;
    std::size_t getNInputs() const override;
    const char* getInputName(std::size_t i) const override;
    bool setInput(std::size_t i, double value) override;
    int getInputIndex(const char* name) const override;
    unsigned evaluate() override;
    double getResult() const override;
    unsigned evaluateAt(const double* inputs, double& result) const override;
    bool hasGradient() const override { return compiled_ && compiled_->isDifferentiable(); }
    bool evaluateWithGradient(const double* inputs, double& result, double* gradient) const override;
    bool evaluateManyWithGradient(const double* inputs, std::size_t stride, std::size_t count, double* results,
                                  double* gradients) const override;
    void evaluateMany(const double* inputs, std::size_t stride, std::size_t count, double* results) const override;

    // The parser alone, as evaluateAt would be without the compiled program: the reference
    // the program is held to.
    unsigned evaluateByParsing(const double* inputs, double& result) const;
    // Whether the formula runs as a compiled program.
    bool isCompiled() const { return compiled_ != nullptr; }

    // The parser's code behind the last status (0 before the first evaluation), and the
    // parser itself for its messages.
    unsigned getLastCode() const { return lastCode_; }
    const expr::IExpressionParser& getParser() const { return *parser_; }

private:
    struct Parameter {
        double lower;
        double upper;
    };

    std::vector<Parameter> parameters_;
    std::vector<double> values_;  // of the parameters, in one array for the compiled program
    std::map<std::size_t, std::string> parameterNames_;
    std::vector<double> inputs_;
    std::map<std::size_t, std::string> inputNames_;
    std::unique_ptr<expr::IExpressionParser> parser_;
    std::unique_ptr<expr::CompiledFormula> compiled_;
    unsigned status_ = 0;
    double result_;
    unsigned lastCode_ = 0;
};
