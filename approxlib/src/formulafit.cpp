#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "formulasurface.h"
#include "nonlinearleastsquares.h"

namespace {

const char* const kNotBuilt =
    "Unable to build General User Defined Response Surface. Provided set of sample points is not compatible with "
    "declared number of inputs and outputs.";
const char* const kBuilt = "User Defined Approximation built successfully";
const char* const kBuiltWithWarnings = "User Defined Approximation has been built (but with one or more warnings)";
const char* const kStopped =
    "Least Square Procedure to build User Defined Approximation has been terminated by user request. Using existing "
    "status.";
const char* const kFailed = "An error is occurred while building User Defined Approximation. Using existing status.";

// The formula's parameters as a point of the fit. Every point writes its own values into
// the one evaluator before it evaluates, so points may be cloned freely.
class FormulaPoint : public virtual leastsquare::IPoint {
public:
    // samples: one row per point, the inputs then the output; it outlives the points.
    FormulaPoint(kvRss::IEvaluator& evaluator, const mtr::Full<double>& samples, std::vector<double> parameters)
        : evaluator_(evaluator),
          batch_(dynamic_cast<const kvRss::IBatchEvaluator*>(&evaluator)),
          samples_(samples),
          parameters_(std::move(parameters)) {}

    IPoint* clone() const override { return new FormulaPoint(*this); }
    double getParameter(size_t i) const override { return parameters_[i]; }
    void setParameter(size_t i, double value) override {
        if (parameters_[i] != value) stale_ = true;
        parameters_[i] = value;
    }
    size_t getNParameters() const override { return parameters_.size(); }
    size_t getNResiduals() const override { return samples_.rows(); }

    double getSumOfSquares() override {
        update();
        double sum = 0.0;
        for (double r : residuals_) sum += r * r;
        return sum;
    }

    void getResiduals(std::vector<double>& residuals) override {
        update();
        residuals = residuals_;
    }

    double getMaxResidual() override {
        update();
        double largest = 0.0;
        for (double r : residuals_) {
            if (std::isnan(r)) return r;
            largest = std::max(largest, std::fabs(r));
        }
        return largest;
    }

    bool applyStep(const IPoint& base, const std::vector<double>& step) override {
        bool changed = false;
        for (size_t j = 0; j < parameters_.size(); ++j) {
            const double value = base.getParameter(j) + step[j];
            if (!(value == parameters_[j])) changed = true;
            parameters_[j] = value;
        }
        if (changed) stale_ = true;
        return changed;
    }

private:
    // Residual k: the formula at sample k minus its output, NaN where the formula fails.
    void update() {
        if (!stale_) return;
        const size_t n = evaluator_.getNInputs(), columns = samples_.cols(), points = samples_.rows();
        for (size_t j = 0; j < parameters_.size(); ++j) evaluator_.setParameter(j, parameters_[j]);
        residuals_.resize(points);
        if (batch_) {
            batch_->evaluateMany(samples_.data(), columns, points, residuals_.data());
            for (size_t k = 0; k < points; ++k) residuals_[k] -= samples_.data()[k * columns + n];
            stale_ = false;
            return;
        }
        for (size_t k = 0; k < points; ++k) {
            const double* row = samples_.data() + k * columns;
            for (size_t i = 0; i < n; ++i) evaluator_.setInput(i, row[i]);
            residuals_[k] =
                evaluator_.evaluate() == 1 ? evaluator_.getResult() - row[n] : std::numeric_limits<double>::quiet_NaN();
        }
        stale_ = false;
    }

    kvRss::IEvaluator& evaluator_;
    const kvRss::IBatchEvaluator* batch_;  // all samples in one call, where the evaluator can
    const mtr::Full<double>& samples_;
    std::vector<double> parameters_;
    std::vector<double> residuals_;
    bool stale_ = true;
};

// The derivatives of the formula by its parameters where the evaluator can give them,
// differences of the residuals where it cannot (a formula with steps such as floor, or a
// sample where the formula fails).
class FormulaJacobian : public virtual leastsquare::IJacobian {
public:
    FormulaJacobian(kvRss::IEvaluator& evaluator, const mtr::Full<double>& samples)
        : evaluator_(evaluator),
          exact_(dynamic_cast<const kvRss::IDifferentiableEvaluator*>(&evaluator)),
          samples_(samples),
          differences_(evaluator.getNParameters()) {
        if (exact_ && !exact_->hasGradient()) exact_ = nullptr;
    }

    void setStep(size_t j, double h) override { differences_.setStep(j, h); }

    bool evaluate(leastsquare::IPoint& point, mtr::Full<double>& jacobian) override {
        const size_t P = point.getNParameters(), N = samples_.rows();
        if (exact_ && P == evaluator_.getNParameters() && jacobian.resize(N, P)) {
            for (size_t j = 0; j < P; ++j) evaluator_.setParameter(j, point.getParameter(j));
            values_.resize(N);
            if (exact_->evaluateManyWithGradient(samples_.data(), samples_.cols(), N, values_.data(),
                                                 jacobian.data()) &&
                std::all_of(values_.begin(), values_.end(), [](double v) { return std::isfinite(v); }))
                return true;
        }
        return differences_.evaluate(point, jacobian);
    }

private:
    kvRss::IEvaluator& evaluator_;
    const kvRss::IDifferentiableEvaluator* exact_;
    const mtr::Full<double>& samples_;
    std::vector<double> values_;
    leastsquare::FwdDiffJacobian differences_;
};

// The fit asks the builder whether to go on and keeps the counts it reaches.
class BuilderFit : public leastsquare::LstSquare {
public:
    explicit BuilderFit(kvRss::IBuilder* builder) : builder_(builder) {}
    double isRunning() override { return !builder_ || builder_->isRunning() ? 1.0 : 0.0; }
    void progress(size_t iteration, size_t evaluations) override {
        iterations = iteration;
        this->evaluations = evaluations;
    }
    size_t iterations = 0, evaluations = 0;

private:
    kvRss::IBuilder* builder_;
};

std::string counted(size_t count, const char* what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// The solver's settings for a fit of the samples (one row each, the output in column n).
leastsquare::LstSquare::Settings settingsOf(const UserPrmRspSrf::FitLimits& limits, const mtr::Full<double>& points,
                                            size_t n) {
    leastsquare::LstSquare::Settings settings;
    settings.objectiveTolerance = limits.objectiveTolerance;
    settings.variableTolerance = limits.variableTolerance;
    settings.residualTolerance = limits.residualTolerance;
    settings.maxEvaluations = limits.maxEvaluations;
    settings.method = limits.solver;
    // The line search keeps the limit its fits were made with; the trust region's iterations
    // are cheaper, and starts far off in scale may need a few hundred of them.
    const bool lineSearch = limits.solver == leastsquare::LstSquare::Method::LineSearch;
    settings.maxIterations = limits.maxIterations ? limits.maxIterations : lineSearch ? 100 : 300;
    // The outputs' spread about their mean: the residuals of the best constant.
    const size_t N = points.rows();
    double mean = 0.0, spread = 0.0;
    for (size_t k = 0; k < N; ++k) mean += points(k, n) / static_cast<double>(N);
    for (size_t k = 0; k < N; ++k) spread += (points(k, n) - mean) * (points(k, n) - mean);
    settings.residualReference = N > 0 ? std::sqrt(spread / static_cast<double>(N)) : 0.0;
    return settings;
}

// Why the fit ended, and what it gained; where a limit ended it, which option sets it. The
// trust region's limits hold for each of its two runs, and the counts are of both.
std::string endOfFit(const BuilderFit& fit, unsigned reason, bool converged, double sum) {
    const bool twoRuns = fit.settings.method == leastsquare::LstSquare::Method::TrustRegion;
    const char* const perRun = twoRuns ? " a run" : "";
    std::ostringstream report;
    report << std::setprecision(4) << "Least squares " << (converged ? "converged" : "stopped") << ": "
           << leastsquare::terminationMessage(reason) << "; ";
    if (reason == leastsquare::MAX_ITERATIONS)
        report << "the fit ended on its limit of " << counted(fit.settings.maxIterations, "iteration") << perRun
               << " (option iterations); ";
    if (reason == leastsquare::MAX_EVALUATIONS)
        report << "the fit ended on its limit of " << counted(fit.settings.maxEvaluations, "evaluation") << perRun
               << " (option evaluations); ";
    if (twoRuns) report << "2 runs, ";
    report << counted(fit.iterations, "iteration") << ", " << counted(fit.evaluations, "evaluation")
           << ", sum of squares " << sum << " from " << fit.getStartObjective() << ".";
    return report.str();
}

}  // namespace

UserPrmRspSrf::UserPrmRspSrf(kvRss::IEvaluator* evaluator) : RspSrfWithEvaluator(evaluator, "class UserPrmRspSrf") {}

bool UserPrmRspSrf::canBuild(kvRss::ISamples* samples) { return evaluator_ && canBuildWith(samples, 1); }

unsigned UserPrmRspSrf::build(kvRss::IBuilder* builder, kvRss::ISamples* samples) {
    if (!canBuild(samples)) return failBuild(builder, kNotBuilt);
    borrowSamples(samples);
    const size_t n = getNInputs(), N = samples->getNPoints();
    mtr::Full<double> points;
    if (!samples->getPoints(points, 0, N, 0) || points.rows() != N || points.cols() != n + 1)
        return failBuild(builder, kNotBuilt);

    BuilderFit fit(builder);
    fit.settings = settingsOf(limits_, points, n);
    const std::vector<double> previous = parameters();
    const FormulaPoint start(*evaluator_, points, previous);
    FormulaJacobian jacobian(*evaluator_, points);
    std::unique_ptr<leastsquare::IPoint> solution(fit.solve(start, jacobian));
    unsigned reason = fit.getTermination();
    std::vector<double> fitted(previous.size()), residuals;
    for (size_t j = 0; j < fitted.size(); ++j) fitted[j] = solution->getParameter(j);
    solution->getResiduals(residuals);
    // A solution where the formula fails at a sample, or whose parameters are not numbers,
    // is no fit at all whatever the solver's reason.
    bool usable = residuals.size() == N;
    for (double value : fitted) usable = usable && std::isfinite(value);
    for (double r : residuals) usable = usable && !std::isnan(r);
    if (!usable && reason != leastsquare::USER_TERMINATION) reason = leastsquare::NOT_SOLVED;

    if (reason == leastsquare::USER_TERMINATION || reason > leastsquare::VARIABLES_CONVERGED) {
        setParameters(previous);
        const bool stopped = reason == leastsquare::USER_TERMINATION;
        if (builder) builder->message(stopped ? 1 : 2, stopped ? kStopped : kFailed);
        return getBuildStatus();
    }

    const bool converged = reason == leastsquare::OBJECTIVE_CONVERGED || reason == leastsquare::VARIABLES_CONVERGED;
    const unsigned status = converged ? kvRss::BUILT : kvRss::BUILT_WITH_WARNINGS;
    const char* text = converged ? kBuilt : kBuiltWithWarnings;
    setBuildStatus(status);
    if (builder) {
        // Why the fit ended, and what it gained: a warning where it did not converge.
        double sum = 0.0;
        for (double r : residuals) sum += r * r;
        builder->message(converged ? 0 : 1, endOfFit(fit, reason, converged, sum).c_str());
        builder->message(converged ? 0 : 1, text);
        builder->setResult(status, text);
    }
    setParameters(fitted);

    if (getStatistics() && builder) {
        std::vector<double> outputs(N);
        for (size_t k = 0; k < N; ++k) {
            outputs[k] = points(k, n);
            residuals[k] = -residuals[k];  // output minus formula
        }
        reportStatistics(builder, outputs, residuals,
                         {newInt32Property("lstsqriter", static_cast<int32_t>(fit.iterations)),
                          newStringProperty("lstsqrmsg", leastsquare::terminationMessage(reason))});
    }
    return status;
}
