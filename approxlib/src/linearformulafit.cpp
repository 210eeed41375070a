#include <vector>

#include "formulasurface.h"
#include "samplechecks.h"

namespace {

const char* const kBuilt = "Polynomial based Response Surface built successfully.";
const char* const kNotBuilt =
    "Unable to build Polynomial based Response Surface. Provided set of sample points is not compatible with "
    "declared number of inputs and outputs or not enough sample points.";
const char* const kInterrupted =
    "Unable to build Polynomial based Response Surface. Regression process has been interrupted as per user-request.";
const char* const kFormulaFails =
    "Unable to build Polynomial based Response Surface. The formula cannot be evaluated at every sample point.";
const char* const kSingular =
    "Unable to build Polynomial based Response Surface. The sample points do not determine every parameter of the "
    "formula (singular regression matrix).";

}  // namespace

UserPolyRspSrf::UserPolyRspSrf(kvRss::IEvaluator* evaluator) : RspSrfWithEvaluator(evaluator, "class UserPolyRspSrf") {}

bool UserPolyRspSrf::canBuild(kvRss::ISamples* samples) {
    return evaluator_ && canBuildWith(samples, evaluator_->getNParameters());
}

unsigned UserPolyRspSrf::build(kvRss::IBuilder* builder, kvRss::ISamples* samples) {
    setBuildStatus(kvRss::BUILD_FAILED);
    if (!canBuild(samples)) return failBuild(builder, kNotBuilt);
    borrowSamples(samples);

    const size_t n = getNInputs(), N = samples->getNPoints(), p = evaluator_->getNParameters();
    mtr::Full<double> points;
    if (!samples->getPoints(points, 0, N, 0) || points.rows() != N || points.cols() != n + 1)
        return failBuild(builder, kNotBuilt);

    // Row i of A is the formula at point i for every unit parameter vector in turn: for a
    // formula linear in its parameters that is exactly its design matrix. The parameters
    // are the evaluator's, so they are put back whenever the build ends without a result.
    const std::vector<double> previous = parameters();
    mtr::Full<double> A(N, p), b(N, 1);
    if (A.rows() != N || b.rows() != N) return failBuild(builder, kNotBuilt);
    for (size_t i = 0; i < N; ++i) {
        if (!isRunning(builder)) {
            setParameters(previous);
            return failBuild(builder, kInterrupted);
        }
        const double* row = points.data() + i * (n + 1);
        b[i] = row[n];
        for (size_t k = 0; k < p; ++k) evaluator_->setParameter(k, 0.0);
        for (size_t k = 0; k < p; ++k) {
            evaluator_->setParameter(k, 1.0);
            if (k > 0) evaluator_->setParameter(k - 1, 0.0);
            A(i, k) = valueAt(row);
        }
    }
    if (!samplecheck::allFinite(A.data(), A.size())) {
        setParameters(previous);
        return failBuild(builder, kFormulaFails);
    }

    mtr::Full<double> At(A);
    At.transpose();
    const mtr::Full<double> beta = mtr::inv(At * A) * (At * b);
    // A singular normal matrix has no inverse (the matrix library gives NaN for it): the
    // parameters are not determined, and a surface of NaN is no result.
    if (beta.size() != p || !samplecheck::allFinite(beta.data(), p)) {
        setParameters(previous);
        return failBuild(builder, kSingular);
    }
    const std::vector<double> fitted(beta.data(), beta.data() + p);
    setParameters(fitted);
    setBuildStatus(kvRss::BUILT);
    if (builder) builder->setResult(kvRss::BUILT, kBuilt);

    if (getStatistics() && builder) {
        const mtr::Full<double> predicted = A * beta;
        std::vector<double> outputs(b.data(), b.data() + N), residuals(N);
        for (size_t i = 0; i < N; ++i) residuals[i] = outputs[i] - predicted[i];
        reportStatistics(builder, outputs, residuals);
    }
    return kvRss::BUILT;
}
