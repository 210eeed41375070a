#pragma once
// A formula as a function of named inputs and named, bounded parameters: what the
// user-defined response surfaces evaluate and fit.

#include <cstddef>

namespace kvRss {

class IEvaluator {
public:
    virtual ~IEvaluator() = default;
    virtual std::size_t getNParameters() const = 0;
    virtual double getParameterMin(std::size_t i) const = 0;
    virtual double getParameterMax(std::size_t i) const = 0;
    // Null for an index that is not there.
    virtual const char* getParameterName(std::size_t i) const = 0;
    virtual double getParameter(std::size_t i) const = 0;
    // -1 for a name that is not there; names compare case-sensitively.
    virtual int getParameterIndex(const char* name) const = 0;
    virtual bool setParameterMin(std::size_t i, double value) = 0;
    virtual bool setParameterMax(std::size_t i, double value) = 0;
    virtual bool setParameter(std::size_t i, double value) = 0;
    virtual std::size_t getNInputs() const = 0;
    virtual const char* getInputName(std::size_t i) const = 0;
    virtual bool setInput(std::size_t i, double value) = 0;
    virtual int getInputIndex(const char* name) const = 0;
    // Status of the evaluation: 1 success, 2 syntax, 3 division by zero, 5 incompatible
    // dimensions, 6 wrong arguments, 7 undefined function (0: not evaluated yet).
    virtual unsigned evaluate() = 0;
    // Value of the last evaluation; NaN unless it succeeded.
    virtual double getResult() const = 0;
};

// An evaluator that evaluates at inputs it is given without changing itself: any number of
// threads may use one at once, as long as none changes its parameters meanwhile.
class IConcurrentEvaluator {
public:
    virtual ~IConcurrentEvaluator() = default;
    // inputs holds getNInputs values. The status as evaluate gives it; result receives the
    // value, NaN unless the status is 1.
    virtual unsigned evaluateAt(const double* inputs, double& result) const = 0;
};

// An evaluator that also gives the derivatives of the formula by its parameters.
class IDifferentiableEvaluator {
public:
    virtual ~IDifferentiableEvaluator() = default;
    // Whether evaluateWithGradient can succeed at all.
    virtual bool hasGradient() const = 0;
    // The value at inputs (getNInputs values) with the current parameters, and gradient[j]
    // its derivative by parameter j (getNParameters values). False where either cannot be
    // given; the caller then differentiates some other way. Safe from several threads as
    // evaluateAt is.
    virtual bool evaluateWithGradient(const double* inputs, double& result, double* gradient) const = 0;
    // evaluateWithGradient at `count` points, the inputs of point k at inputs + k * stride,
    // its gradient at gradients + k * getNParameters(); false where it would be false at any.
    virtual bool evaluateManyWithGradient(const double* inputs, std::size_t stride, std::size_t count, double* results,
                                          double* gradients) const = 0;
};

// An evaluator that evaluates many points in one call, as evaluateAt would one by one.
class IBatchEvaluator {
public:
    virtual ~IBatchEvaluator() = default;
    // results[k]: the value at the inputs at inputs + k * stride (getNInputs values), NaN
    // where evaluateAt's status would not be 1. Safe from several threads as evaluateAt is.
    virtual void evaluateMany(const double* inputs, std::size_t stride, std::size_t count, double* results) const = 0;
};

}  // namespace kvRss
