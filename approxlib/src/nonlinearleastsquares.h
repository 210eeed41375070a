#pragma once

#include <cstddef>
#include <vector>

#include <matrix/mtr.h>

// Nonlinear least squares, by either of two iterations: a trust-region Levenberg-Marquardt
// iteration (parameters scaled by their Jacobian columns, the damping chosen so that the step
// meets the trust radius), or a damped Gauss-Newton iteration with a line search along every
// step (the matrix library's). The solver sees its problem only through a point (parameters
// and residuals) and a Jacobian.
namespace leastsquare {

// Why a solve ended. 2 and 8 are converged ends, 1 a stop on request; the others leave a
// usable but possibly unconverged point.
enum Termination : unsigned {
    NO_IMPROVEMENT = 0,
    USER_TERMINATION = 1,
    OBJECTIVE_CONVERGED = 2,
    MAX_EVALUATIONS = 3,
    MAX_ITERATIONS = 4,
    TOO_MANY_UPHILL = 5,
    STEP_TOO_SMALL = 6,
    LINE_SEARCH_LIMIT = 7,
    VARIABLES_CONVERGED = 8,
    NOT_SOLVED = 9,
};

// The fixed text of a termination reason; an empty text for a code that is none.
const char* terminationMessage(unsigned reason);

// A point of the parameter space together with the residuals of the problem there.
class IPoint {
public:
    virtual ~IPoint() = default;
    virtual IPoint* clone() const = 0;
    virtual double getParameter(size_t i) const = 0;
    virtual void setParameter(size_t i, double value) = 0;
    virtual size_t getNParameters() const = 0;
    // Sum of the squared residuals, recomputed at the point's current parameters.
    virtual double getSumOfSquares() = 0;
    virtual void getResiduals(std::vector<double>& residuals) = 0;
    // Largest residual magnitude at the current parameters.
    virtual double getMaxResidual() = 0;
    virtual size_t getNResiduals() const = 0;
    // Sets every parameter to base + step; true when any parameter changed by it.
    virtual bool applyStep(const IPoint& base, const std::vector<double>& step) = 0;
};

// The residuals' derivatives: one row per residual, one column per parameter.
class IJacobian {
public:
    virtual ~IJacobian() = default;
    // The finite-difference step of parameter j.
    virtual void setStep(size_t j, double h) = 0;
    virtual bool evaluate(IPoint& point, mtr::Full<double>& jacobian) = 0;
};

// Forward differences. A step is taken relative to the parameter's magnitude (at least
// one), so that large parameters still move by more than their rounding.
class FwdDiffJacobian : public virtual IJacobian {
public:
    explicit FwdDiffJacobian(size_t nParameters) : steps_(nParameters, 1e-8) {}
    void setStep(size_t j, double h) override;
    bool evaluate(IPoint& point, mtr::Full<double>& jacobian) override;

private:
    std::vector<double> steps_;
};

class LstSquare {
public:
    enum class Method {
        TrustRegion,  // reaches the minimum from far starts far more often
        LineSearch,   // the iteration every formula fit used before; kept to repeat such fits
    };

    // The limits of a solve. The line search only reads tolerance, maxUphill and
    // maxLineSearch; both read the rest alike.
    struct Settings {
        double tolerance = 1e-12;  // scales the first step length
        double objectiveTolerance = 1e-4;
        double variableTolerance = 1e-4;
        double residualTolerance = 1e-4;  // of the largest residual against the start's root
                                          // mean square; <= 0: a small residual alone is no
                                          // convergence
        size_t maxEvaluations = 1000;
        size_t maxIterations = 100;
        size_t maxUphill = 3;       // consecutive up-hill iterations
        size_t maxLineSearch = 20;  // trials per line search
        Method method = Method::LineSearch;
        // The trust region takes the residual tolerance of the smaller of the start's root
        // mean square and this (when above 0): from a start far off in scale, a share of its
        // residuals is no small residual at all.
        double residualReference = 0.0;
    };

    LstSquare() = default;
    virtual ~LstSquare() = default;
    LstSquare(const LstSquare&) = delete;
    LstSquare& operator=(const LstSquare&) = delete;

    // Nonzero lets the solve go on; asked between iterations and line-search trials.
    virtual double isRunning() { return 1.0; }
    // The counts after every iteration and at the end.
    virtual void progress(size_t /*iteration*/, size_t /*evaluations*/) {}
    virtual bool isConvergedOnVariables(const IPoint& next, const IPoint& previous) const;

    // The point reached, owned by the caller; getTermination tells why the solve ended.
    IPoint* solve(const IPoint& start, IJacobian& jacobian);

    unsigned getTermination() const { return termination_; }
    size_t getIterations() const { return iterations_; }
    size_t getEvaluations() const { return evaluations_; }
    // The sum of squares at the start of the last solve.
    double getStartObjective() const { return startObjective_; }

    Settings settings;

private:
    struct Run;
    struct TrustRegionRun;

    unsigned termination_ = NOT_SOLVED;
    size_t iterations_ = 0;
    size_t evaluations_ = 0;
    double startObjective_ = 0.0;
};

}  // namespace leastsquare
