/*
 * Wraps one formula for callers that address parameters and inputs by position. The constructor
 * stores names, bounds and values in index order, then compiles the formula against the same name
 * lists. Evaluation tries the compiled program first and falls back to the text parser, which
 * reads variables by name through the nested Evaluation adapter. statusOf folds the parser's codes
 * into small status numbers, with 1 for success. Gradients come only from the compiled program, so
 * without one those calls return false.
 */
#include "expression/exprevaluator.h"

#include <cstring>
#include <limits>
#include <memory>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Parser code -> evaluation status.
unsigned statusOf(unsigned code) {
    // Several parser codes share a status: PARAMETER_EXPECTED and WRONG_ARGUMENTS both give 6, and
    // any code not listed gives 2. Status 0 never comes from here; evaluate uses it only as the
    // value before a run.
    switch (code) {
        case expr::OK:
            return 1;
        case expr::DIVISION_BY_ZERO:
            return 3;
        case expr::INCOMPATIBLE_DIMENSIONS:
            return 5;
        case expr::PARAMETER_EXPECTED:
        case expr::WRONG_ARGUMENTS:
            return 6;
        case expr::UNDEFINED_FUNCTION:
            return 7;
        default:  // syntax, parentheses, text left over
            return 2;
    }
}

// A linear scan over a map that iterates in index order, so of two equal names the lower index is
// found; a null name or no match gives -1.
int findName(const std::map<std::size_t, std::string>& names, const char* name) {
    if (name == nullptr) return -1;
    for (const auto& [index, n] : names)
        if (std::strcmp(n.c_str(), name) == 0) return static_cast<int>(index);
    return -1;
}

const char* nameAt(const std::map<std::size_t, std::string>& names, std::size_t i) {
    const auto it = names.find(i);
    return it == names.end() ? nullptr : it->second.c_str();
}

}  // namespace

ExprEvaluator::ExprEvaluator(const char* formula, const std::vector<std::string>& inputNames,
                             const std::vector<std::string>& parameterNames)
    : parser_(expr::newExpressionParser(formula)), result_(kNaN) {
    // Each parameter takes the next index, bounds spanning all finite doubles and a starting value
    // of 1.0; each input starts at 0.0.
    for (const std::string& name : parameterNames) {
        parameterNames_[parameters_.size()] = name;
        parameters_.push_back({-std::numeric_limits<double>::max(), std::numeric_limits<double>::max()});
        values_.push_back(1.0);
    }
    for (const std::string& name : inputNames) {
        inputNames_[inputs_.size()] = name;
        inputs_.push_back(0.0);
    }
    // Compiled from the same name lists, so the program's indices are positions in values_ and
    // inputs_; when compile yields nothing, every evaluation goes through the parser.
    compiled_ = expr::CompiledFormula::compile(*parser_, parameterNames, inputNames);
}

std::size_t ExprEvaluator::getNParameters() const { return parameters_.size(); }

// Indices are the callers' to keep in range; one that is not yields NaN or false rather
// than a read or write outside the tables.
double ExprEvaluator::getParameterMin(std::size_t i) const {
    return i < parameters_.size() ? parameters_[i].lower : kNaN;
}
double ExprEvaluator::getParameterMax(std::size_t i) const {
    return i < parameters_.size() ? parameters_[i].upper : kNaN;
}
double ExprEvaluator::getParameter(std::size_t i) const { return i < values_.size() ? values_[i] : kNaN; }
const char* ExprEvaluator::getParameterName(std::size_t i) const { return nameAt(parameterNames_, i); }
int ExprEvaluator::getParameterIndex(const char* name) const { return findName(parameterNames_, name); }

bool ExprEvaluator::setParameterMin(std::size_t i, double value) {
    if (i >= parameters_.size()) return false;
    parameters_[i].lower = value;
    return true;
}

bool ExprEvaluator::setParameterMax(std::size_t i, double value) {
    if (i >= parameters_.size()) return false;
    parameters_[i].upper = value;
    return true;
}

bool ExprEvaluator::setParameter(std::size_t i, double value) {
    if (i >= values_.size()) return false;
    values_[i] = value;
    return true;
}

std::size_t ExprEvaluator::getNInputs() const { return inputs_.size(); }
const char* ExprEvaluator::getInputName(std::size_t i) const { return nameAt(inputNames_, i); }
int ExprEvaluator::getInputIndex(const char* name) const { return findName(inputNames_, name); }

bool ExprEvaluator::setInput(std::size_t i, double value) {
    if (i >= inputs_.size()) return false;
    inputs_[i] = value;
    return true;
}

// Unlike evaluateAt, this updates result_, status_ and lastCode_. A compiled success counts as OK
// without consulting the parser; otherwise the parser's code decides the status, so
// UNDEFINED_FUNCTION gives 7.
unsigned ExprEvaluator::evaluate() {
    status_ = 0;
    result_ = kNaN;
    if (compiled_ && compiled_->evaluate(values_.data(), inputs_.data(), result_)) {
        lastCode_ = expr::OK;
        status_ = 1;
        return status_;
    }
    Evaluation evaluation(*this, inputs_.data());
    lastCode_ = parser_->evaluate(evaluation);
    status_ = statusOf(lastCode_);
    if (lastCode_ == expr::OK) {
        const mtr::Full<double>& r = static_cast<const Evaluation&>(evaluation).getResult();
        // A formula whose value is an empty matrix has no first element.
        result_ = r.size() != 0 ? r[0] : kNaN;
    }
    return status_;
}

// Reads only the given inputs and the stored parameter values and leaves result_ and status_
// alone; 1 when the program succeeds, else the parser's status for that point.
unsigned ExprEvaluator::evaluateAt(const double* inputs, double& result) const {
    if (compiled_ && compiled_->evaluate(values_.data(), inputs, result)) return 1;
    return evaluateByParsing(inputs, result);
}

// No parser fallback: false when there is no program or the program declines, and result and
// gradient may then be left unwritten.
bool ExprEvaluator::evaluateWithGradient(const double* inputs, double& result, double* gradient) const {
    return compiled_ && compiled_->evaluateWithGradient(values_.data(), inputs, result, gradient);
}

bool ExprEvaluator::evaluateManyWithGradient(const double* inputs, std::size_t stride, std::size_t count,
                                             double* results, double* gradients) const {
    return compiled_ && compiled_->evaluateManyWithGradient(values_.data(), inputs, stride, count, results, gradients);
}

// The program for all points at once; a point where it fails is evaluated alone, which
// leaves it to the parser as evaluateAt does.
void ExprEvaluator::evaluateMany(const double* inputs, std::size_t stride, std::size_t count, double* results) const {
    if (!compiled_) {
        for (std::size_t k = 0; k < count; ++k) evaluateAt(inputs + k * stride, results[k]);
        return;
    }
    // The compiled run marks in this array the points it could not evaluate.
    std::unique_ptr<bool[]> failed(new bool[count]);
    compiled_->evaluateMany(values_.data(), inputs, stride, count, results, failed.get());
    for (std::size_t k = 0; k < count; ++k)
        if (failed[k]) evaluateAt(inputs + k * stride, results[k]);
}

// The fallback of evaluateAt: the result stays NaN for any code but OK, and the return is that
// code's status.
unsigned ExprEvaluator::evaluateByParsing(const double* inputs, double& result) const {
    result = kNaN;
    Evaluation evaluation(*this, inputs);
    const unsigned code = parser_->evaluate(evaluation);
    if (code == expr::OK) {
        const mtr::Full<double>& r = static_cast<const Evaluation&>(evaluation).getResult();
        result = r.size() != 0 ? r[0] : kNaN;
    }
    return statusOf(code);
}

double ExprEvaluator::getResult() const { return result_; }

// inputs must hold a value for every input index, since each is read here once into a 1x1 matrix
// keyed by name.
ExprEvaluator::Evaluation::Evaluation(const ExprEvaluator& owner, const double* inputs)
    : owner_(owner), result_(1, 1, kNaN) {
    // The first of two equal names wins, as in the evaluator's own lookups.
    for (const auto& [index, name] : owner.parameterNames_) parameters_.emplace(name, index);
    for (const auto& [index, name] : owner.inputNames_) inputs_.emplace(name, mtr::Full<double>(1, 1, inputs[index]));
}

std::size_t ExprEvaluator::Evaluation::getNParameters() const { return parameters_.size(); }

bool ExprEvaluator::Evaluation::isParameter(const char* name) const {
    return name != nullptr && parameters_.find(name) != parameters_.end();
}

// Reads the owner's current value at the name's index, so a setParameter before evaluation is
// seen; a null or unknown name gives NaN.
double ExprEvaluator::Evaluation::getParameter(const char* name) const {
    const auto it = name ? parameters_.find(name) : parameters_.end();
    return it == parameters_.end() ? kNaN : owner_.values_[it->second];
}

std::size_t ExprEvaluator::Evaluation::getNInputs() const { return inputs_.size(); }

bool ExprEvaluator::Evaluation::isInput(const char* name) const {
    return name != nullptr && inputs_.find(name) != inputs_.end();
}

const mtr::Full<double>& ExprEvaluator::Evaluation::getInput(const char* name) const {
    // One shared 1x1 NaN matrix is returned for a null or unknown name, so the reference never
    // dangles.
    static const mtr::Full<double> missing(1, 1, kNaN);
    const auto it = name ? inputs_.find(name) : inputs_.end();
    return it == inputs_.end() ? missing : it->second;
}

mtr::Full<double>& ExprEvaluator::Evaluation::getResult() { return result_; }
const mtr::Full<double>& ExprEvaluator::Evaluation::getResult() const { return result_; }
unsigned ExprEvaluator::Evaluation::getError() const { return error_; }
void ExprEvaluator::Evaluation::setError(unsigned code) { error_ = code; }
