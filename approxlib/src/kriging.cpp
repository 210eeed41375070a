#include "kriging.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <approxlib/rssamples.h>
#include <cmdlib/typedread.h>
#include <matrix/factorizations.h>
#include <oslib/taskpool.h>

#include "blockkernels.h"
#include "kriginglikelihood.h"
#include "krigingnugget.h"
#include "krigingtrend.h"
#include "samplechecks.h"

#if defined(__linux__)
#endif

namespace {

const char* const kBuilt = "Kriging Approximation built successfully";
const char* const kNotBuilt =
    "Unable to build Kriging Approximation. Provided sample points are not compatible with declared number of "
    "inputs and outputs.";
const char* const kBadConditioned =
    "Kriging Approximation encountered bad-conditioned correlation or regression metrices. Resulting "
    "approximation may be unreliable.";
const char* const kNotPositive =
    "Kriging Approximation encountered not positive defined correlation metrix. Resulting approximation may be "
    "unreliable.";
const char* const kLimitReached =
    "Kriging likelihood search stopped at its evaluation limit; the best correlation parameters found are used.";
const char* const kStopped =
    "Kriging likelihood search was stopped before it finished; the best correlation parameters found so far are "
    "used.";
const char* const kNotEnough =
    "Unable to build Kriging Approximation. Provided sample points are not enough to evaluate correlation and "
    "regression functions.";

// Outcomes of one evaluation of the likelihood criterion.
enum FitCode : int {
    FIT_OK = 0,
    FIT_BAD_CONDITIONED = 1,  // criterion not finite or below the double epsilon
    FIT_TOO_FEW = 2,          // more regression terms than points, or they are not independent
    FIT_NOT_POSITIVE = 3,     // correlation matrix not positive definite
    FIT_LIMIT_REACHED = 4,    // a usable model, from a likelihood search that ran out of evaluations
    FIT_STOPPED = 5,          // a usable model, from a likelihood search the builder stopped
};

constexpr double kEpsilon = 2.220446049250313e-16;

// Where both searches start every theta: seven eighths of the way from the lower to the
// upper bound, on the logarithmic scale.
double startingTheta(double lower, double upper) { return std::pow(std::pow(upper, 7.0) * lower, 1.0 / 8.0); }

mtr::Vector<double> vectorOf(const double* values, size_t n) {
    mtr::Vector<double> v(n);
    for (size_t i = 0; i < v.size(); ++i) v[i] = values[i];
    return v;
}

}  // namespace

// Everything one fit needs, allocated once for all evaluations of the criterion.
struct Kriging::Workspace {
    size_t N = 0, n = 0, p = 0;
    const mtr::Full<double>* S = nullptr;  // scaled inputs, N x n
    mtr::Full<double> y;                   // scaled outputs, N x 1
    mtr::Full<double> F;                   // regression terms of the inputs, N x p
    mtr::Full<double> R;                   // correlations, then their Cholesky factor
    mtr::Full<double> chunk, row;          // differences and correlations of one sample
    krigingtrend::Fit trend;               // of the last evaluation
    mtr::Full<double> gamma;               // of the last evaluation
    double nugget = 0.0;                   // on the diagonal of R; with autoNugget, the one last used
    bool autoNugget = false;               // the smallest nugget that gives a sound factor, per theta
    double autoStart = 0.0;                // where that climb starts
    double psi = 0.0;                      // log of the criterion of the last evaluation
};

namespace {

// R(i, k) for k <= i of the scaled inputs S under theta; the upper triangle is not written.
bool correlationMatrix(const kvRss::ICorrelationFnc& fnc, const mtr::Vector<double>& theta, const mtr::Full<double>& S,
                       mtr::Full<double>& R, mtr::Full<double>& chunk, mtr::Full<double>& row) {
    const size_t N = S.rows(), n = S.cols();
    if (!R.resize(N, N)) return false;
    for (size_t i = 0; i < N; ++i) {
        R(i, i) = 1.0;
        if (i == 0) continue;
        // Differences in the pair order (earlier point minus later point).
        if (!chunk.resize(i, n)) return false;
        const double* si = S.data() + i * n;
        for (size_t k = 0; k < i; ++k)
            for (size_t j = 0; j < n; ++j) chunk(k, j) = S(k, j) - si[j];
        if (!fnc.correlate(row, theta, chunk) || row.size() != i) return false;
        std::copy(row.data(), row.data() + i, R.data() + i * N);
    }
    return true;
}

}  // namespace

Kriging::Kriging(kvRss::ICorrelationFnc* correlation, kvRss::IRegressionFnc* regression, double thetaLower,
                 double thetaUpper, size_t nInputs)
    : BaseRspSrf(nInputs, "class Kriging"),
      correlation_(correlation),
      regression_(regression),
      scaler_(nInputs),
      theta_(nInputs),
      thetaLower_(thetaLower),
      thetaUpper_(thetaUpper) {
    for (size_t j = 0; j < theta_.size(); ++j) theta_[j] = 0.0;
    knownFamily_ = correlation_ && correlation::familyOf(correlation_->getName(), family_);
    constantTrend_ = regression_ && std::string(regression_->getName()) == "CONSTANT";
    blockKernel_ = knownFamily_ && correlation::isExponential(family_);
}

Kriging::~Kriging() = default;

bool Kriging::canBuild(kvRss::ISamples* samples) {
    if (!BaseRspSrf::canBuild(samples) || samples->getNPoints() < regression_->getNTerms(getNInputs())) return false;
    // Points with NaN or infinite values would make every number of the fit undefined.
    mtr::Full<double> all;
    return samples->getPoints(all, 0, samples->getNPoints(), 0) && all.rows() == samples->getNPoints() &&
           all.cols() == getNInputs() + 1 && samplecheck::allFinite(all.data(), all.size());
}

unsigned Kriging::warnBuild(kvRss::IBuilder* builder, const char* text) {
    setBuildStatus(kvRss::BUILT_WITH_WARNINGS);
    if (builder) {
        builder->message(1, text);
        builder->setResult(kvRss::BUILT_WITH_WARNINGS, text);
    }
    return kvRss::BUILT_WITH_WARNINGS;
}

unsigned Kriging::build(kvRss::IBuilder* builder, kvRss::ISamples* samples) {
    setBuildStatus(kvRss::BUILD_FAILED);
    if (!canBuild(samples)) return failBuild(builder, kNotBuilt);
    borrowSamples(samples);
    errorModel_.reset();
    const size_t N = samples->getNPoints();
    mtr::Full<double> P;
    if (!samples->getPoints(P, 0, N, 0) || P.rows() != N || P.cols() != getNInputs() + 1)
        return failBuild(builder, kNotBuilt);

    // The likelihood search may ask the builder whether to go on.
    building_ = builder;
    const int code = fit(P);
    building_ = nullptr;
    switch (code) {
        case FIT_OK:
            setBuildStatus(kvRss::BUILT);
            if (builder) builder->setResult(kvRss::BUILT, kBuilt);
            return kvRss::BUILT;
        case FIT_BAD_CONDITIONED:
            return warnBuild(builder, kBadConditioned);
        case FIT_LIMIT_REACHED:
            return warnBuild(builder, kLimitReached);
        case FIT_STOPPED:
            return warnBuild(builder, kStopped);
        case FIT_NOT_POSITIVE:
            return failBuild(builder, kNotPositive);
        default:
            return failBuild(builder, kNotEnough);
    }
}

bool Kriging::prepareCentres(const mtr::Vector<double>& mean, const mtr::Vector<double>& std,
                             const mtr::Full<double>& inputs) {
    const size_t n = getNInputs(), N = inputs.rows();
    mtr::Full<double> centres(N, n);
    if (centres.rows() != N) return false;
    for (size_t i = 0; i < N; ++i)
        for (size_t k = 0; k < n; ++k) centres(i, k) = samplecheck::scaled(inputs(i, k), mean[k], std[k]);
    if (!samplecheck::allFinite(centres.data(), centres.size())) return false;
    scaler_.set("MEAN", mean);
    scaler_.set("STD", std);
    mean_.assign(mean.data(), mean.data() + n + 1);
    std_.assign(std.data(), std.data() + n + 1);
    centres_ = std::move(centres);
    return true;
}

int Kriging::fit(mtr::Full<double>& P) {
    const size_t N = P.rows(), n = getNInputs();
    points_ = N;

    // Standardise every column, the output included. One point has no spread.
    mtr::Vector<double> mean(n + 1), std(n + 1);
    for (size_t j = 0; j <= n; ++j) {
        double s = 0.0;
        for (size_t i = 0; i < N; ++i) s += P(i, j);
        mean[j] = s / static_cast<double>(N);
        double ss = 0.0;
        for (size_t i = 0; i < N; ++i) ss += (mean[j] - P(i, j)) * (mean[j] - P(i, j));
        std[j] = N > 1 ? std::sqrt(ss / static_cast<double>(N - 1)) : 0.0;
    }

    Workspace ws;
    ws.N = N;
    ws.n = n;
    if (!ws.y.resize(N, 1)) return FIT_TOO_FEW;
    for (size_t i = 0; i < N; ++i) ws.y[i] = samplecheck::scaled(P(i, n), mean[n], std[n]);
    P.reshape(N, n);
    if (!prepareCentres(mean, std, P) || !samplecheck::allFinite(ws.y.data(), N)) return FIT_TOO_FEW;
    ws.S = &centres_;
    nugget_ = 0.0;
    logLikelihood_ = std::numeric_limits<double>::quiet_NaN();
    limitReached_ = false;
    stopped_ = false;
    using Nugget = FitOptions::Nugget;
    ws.autoNugget = options_.nuggetMode == Nugget::Auto;
    ws.nugget = options_.nuggetMode == Nugget::Fixed ? options_.nugget : 0.0;

    // Two equal points give two equal rows of the correlation matrix for every theta; only
    // a nugget tells them apart.
    if (!ws.autoNugget && ws.nugget == 0.0 && samplecheck::hasDuplicateRows(centres_)) return FIT_NOT_POSITIVE;

    if (!regression_->regress(ws.F, centres_)) return FIT_TOO_FEW;
    ws.p = ws.F.cols();
    if (ws.p > N) return FIT_TOO_FEW;

    if (!options_.theta.empty()) {
        if (options_.theta.size() != n) return FIT_TOO_FEW;
        theta_ = vectorOf(options_.theta.data(), n);
    } else if (options_.likelihood) {
        if (!runLikelihoodSearch(ws)) return FIT_NOT_POSITIVE;
    } else {
        runPatternSearch(ws);
    }
    double value = 0.0;
    int code = objective(ws, theta_, value);
    nugget_ = ws.nugget;
    beta_ = ws.trend.beta;
    gamma_ = ws.gamma;
    // The likelihood search works with the logarithm of the criterion, which does not
    // underflow: a tiny criterion is a well-determined smooth fit there, not a warning.
    if (code == FIT_BAD_CONDITIONED && options_.likelihood && std::isfinite(ws.psi)) code = FIT_OK;
    if (code != FIT_OK && code != FIT_BAD_CONDITIONED) return code;
    // A model that is not made of numbers is no model, whatever the criterion said.
    if (beta_.rows() != ws.p || gamma_.rows() != N || !samplecheck::allFinite(beta_.data(), beta_.size()) ||
        !samplecheck::allFinite(gamma_.data(), gamma_.size()))
        return FIT_TOO_FEW;
    if (std::isfinite(ws.psi))
        logLikelihood_ = -0.5 * static_cast<double>(N) * (ws.psi + 1.0 + std::log(2.0 * 3.141592653589793));
    if (code == FIT_OK && stopped_) return FIT_STOPPED;
    if (code == FIT_OK && limitReached_) return FIT_LIMIT_REACHED;
    return code;
}

bool Kriging::runLikelihoodSearch(Workspace& ws) {
    if (!knownFamily_) return false;
    const size_t N = ws.N, n = ws.n;
    const kriginglikelihood::Samples samples{centres_.data(), ws.y.data(), ws.F.data(), N, n, ws.p};
    kriginglikelihood::MultiStartSettings settings;
    settings.thetaLower = thetaLower_;
    settings.thetaUpper = thetaUpper_;
    settings.freeNugget = ws.autoNugget;
    settings.nugget = ws.autoNugget ? krigingnugget::floorFor(N) : ws.nugget;
    settings.nuggetUpper = krigingnugget::kCeiling;
    settings.starts = options_.starts;
    settings.maxEvaluations = options_.maxEvaluations;
    settings.threads = sys::tasks::concurrency();
    if (auto* control = dynamic_cast<kvRss::IBuildControl*>(building_))
        settings.keepGoing = [control] { return control->keepBuilding(); };
    // The pattern search's start is one of the start points.
    const std::vector<double> start(n, startingTheta(thetaLower_, thetaUpper_));
    if (N < 2) {
        // One point has no likelihood to speak of: the start it is, for a constant surface.
        theta_ = vectorOf(start.data(), n);
        return true;
    }
    const kriginglikelihood::MultiStartResult found =
        kriginglikelihood::multiStartSearch(family_, samples, settings, start);
    if (!found.found) return false;
    theta_ = vectorOf(found.theta.data(), n);
    limitReached_ = found.limitReached;
    stopped_ = found.stopped;
    // The final evaluation takes the nugget found, or the next larger one should its own
    // factorisation round differently at the edge.
    ws.autoNugget = true;
    ws.autoStart = found.nugget;
    return true;
}

int Kriging::objective(Workspace& ws, const mtr::Vector<double>& theta, double& value) const {
    const size_t N = ws.N, p = ws.p;
    value = std::numeric_limits<double>::infinity();
    ws.psi = std::numeric_limits<double>::quiet_NaN();
    // A fixed nugget as it is; an automatic one climbs from none until the factor is sound.
    double nugget = ws.autoNugget ? ws.autoStart : ws.nugget;
    for (;;) {
        if (!correlationMatrix(*correlation_, theta, *ws.S, ws.R, ws.chunk, ws.row)) return FIT_TOO_FEW;
        if (nugget != 0.0)
            for (size_t i = 0; i < N; ++i) ws.R(i, i) += nugget;
        if (mtr::cholesky(ws.R) && krigingnugget::soundFactor(ws.R, nugget)) break;
        if (!ws.autoNugget) return FIT_NOT_POSITIVE;
        nugget = krigingnugget::climbed(nugget, N);
        if (nugget > krigingnugget::kCeiling) return FIT_NOT_POSITIVE;
    }
    ws.nugget = nugget;
    const mtr::Full<double>& L = ws.R;

    if (!krigingtrend::fit(L, ws.F.data(), ws.y.data(), p, ws.trend)) return FIT_TOO_FEW;
    // The criterion sigma^2 det(R)^(1/N) and its logarithm, in the roundings stored fits were
    // chosen with (2/N first, unlike the likelihood's 2 log det / N).
    const double sigma2 = ws.trend.sigma2, logDet = ws.trend.logDetL;
    const double obj = std::exp(2.0 / static_cast<double>(N) * logDet) * sigma2;
    value = obj;
    ws.psi = std::log(sigma2) + 2.0 / static_cast<double>(N) * logDet;

    // The weights are wanted whenever the residual is a number: a criterion below epsilon
    // means the trend alone explains the data (the weights are then close to zero), which
    // is a warning but still a model.
    if (samplecheck::allFinite(ws.trend.rho.data(), N) && ws.gamma.resize(N, 1)) {
        std::copy(ws.trend.rho.data(), ws.trend.rho.data() + N, ws.gamma.data());
        mtr::solveLowerTransposed(L, ws.gamma);
    } else {
        ws.gamma.resize(0, 1);
    }
    if (!std::isfinite(obj) || obj < kEpsilon) return FIT_BAD_CONDITIONED;
    return FIT_OK;
}

// The pattern search for theta within [lower, upper]: steps along one coordinate at a time,
// then moves along the direction they found, growing while they pay. Rounds in which
// nothing moved shrink the steps and turn them to the next coordinate. Only improvements
// on the criterion at the start are ever accepted.
struct Kriging::PatternSearch {
    PatternSearch(const Kriging& kriging, Workspace& workspace)
        : owner(kriging),
          ws(workspace),
          n(workspace.n),
          lo(kriging.thetaLower_),
          up(kriging.thetaUpper_),
          theta(n),
          step(n),
          t(n),
          old(n),
          v(n) {}

    mtr::Vector<double> run() {
        for (size_t j = 0; j < n; ++j) {
            theta[j] = startingTheta(lo, up);
            step[j] = std::pow(4.0, static_cast<double>(j + 1) / static_cast<double>(n + 2));
        }
        owner.objective(ws, theta, f);
        const size_t rounds = std::max<size_t>(n / 2, 4);
        for (size_t round = 0; round < rounds; ++round) {
            old = theta;
            explore();
            if (foundDirection()) {
                patternMove();
            } else {
                shrinkSteps();
            }
        }
        return theta;
    }

private:
    // Takes the trial when it is a valid fit with a lower criterion.
    bool better(const mtr::Vector<double>& trial) {
        double value = 0.0;
        if (owner.objective(ws, trial, value) == FIT_OK && value < f) {
            theta = trial;
            f = value;
            return true;
        }
        return false;
    }

    // One coordinate at a time: up by its step (back in from a bound), else down.
    void explore() {
        for (size_t j = 0; j < n; ++j) {
            t = theta;
            const double tj = theta[j];
            const bool atUpper = tj == up, atLower = tj == lo;
            if (atUpper)
                t[j] = tj / std::sqrt(step[j]);
            else if (atLower)
                t[j] = std::sqrt(step[j]) * tj;
            else
                t[j] = std::min(up, tj * step[j]);
            if (!better(t) && !atUpper && !atLower) {
                t[j] = std::max(lo, tj / step[j]);
                better(t);
            }
        }
    }

    // v = theta / old, the factors the exploration moved by; false when it did not move.
    bool foundDirection() {
        bool moved = false;
        for (size_t j = 0; j < n; ++j) {
            v[j] = theta[j] / old[j];
            if (v[j] != 1.0) moved = true;
        }
        return moved;
    }

    // Along the direction found, squaring the factors while it pays, up to a bound.
    void patternMove() {
        for (;;) {
            bool atBound = false;
            for (size_t j = 0; j < n; ++j) {
                t[j] = std::min(up, std::max(lo, theta[j] * v[j]));
                if (t[j] >= up || t[j] <= lo) atBound = true;
            }
            if (!better(t)) break;
            for (size_t j = 0; j < n; ++j) v[j] *= v[j];
            if (atBound) break;
        }
    }

    void shrinkSteps() {
        for (size_t j = 0; j < n; ++j) step[j] = std::pow(step[j], 0.2);
        if (n > 1) std::rotate(step.data(), step.data() + 1, step.data() + n);
    }

    const Kriging& owner;
    Workspace& ws;
    const size_t n;
    const double lo, up;
    mtr::Vector<double> theta, step, t, old, v;
    double f = 0.0;  // the criterion at theta
};

void Kriging::runPatternSearch(Workspace& ws) { theta_ = PatternSearch(*this, ws).run(); }

bool Kriging::usable() const {
    const unsigned status = getBuildStatus();
    return status == kvRss::BUILT || status == kvRss::BUILT_WITH_WARNINGS;
}

// What one point needs on its way through the general path, kept per thread.
struct Kriging::PointTerms {
    mtr::Full<double> query, diff, r, f;
};

bool Kriging::termsAt(const double* x, PointTerms& t) const {
    const size_t n = getNInputs(), N = points_;
    if (!t.query.resize(1, n) || !t.diff.resize(N, n)) return false;
    for (size_t k = 0; k < n; ++k) t.query[k] = samplecheck::scaled(x[k], mean_[k], std_[k]);
    for (size_t i = 0; i < N; ++i)
        for (size_t k = 0; k < n; ++k) t.diff(i, k) = centres_(i, k) - t.query[k];
    return correlation_->correlate(t.r, theta_, t.diff) && t.r.size() == N && regression_->regress(t.f, t.query) &&
           t.f.size() == beta_.size();
}

bool Kriging::trendAt(const double* q, mtr::Full<double>& query, mtr::Full<double>& f, double& trend) const {
    if (constantTrend_) {
        // The one regression term is 1: the sum the general way takes, without its call.
        double s = 0.0;
        s += 1.0 * beta_[0];
        trend = s;
        return true;
    }
    const size_t n = getNInputs();
    if (!query.resize(1, n)) return false;
    std::copy(q, q + n, query.data());
    if (!regression_->regress(f, query) || f.size() != beta_.size()) return false;
    double s = 0.0;
    for (size_t k = 0; k < f.size(); ++k) s += f[k] * beta_[k];
    trend = s;
    return true;
}

void Kriging::evaluateLanes(const double* x, size_t count, double* y, unsigned char* ok) const {
    using blockkernel::kLanes;
    const size_t n = getNInputs();
    thread_local std::vector<double> lanes;
    thread_local mtr::Full<double> query, f;
    lanes.resize(n * kLanes);
    // Lanes past the last point repeat it; their results are not used.
    for (size_t l = 0; l < kLanes; ++l) {
        const double* point = x + std::min(l, count - 1) * n;
        for (size_t k = 0; k < n; ++k) lanes[k * kLanes + l] = samplecheck::scaled(point[k], mean_[k], std_[k]);
    }
    double acc[kLanes] = {};
    thread_local std::vector<double> q;
    q.resize(n);
    for (size_t l = 0; l < count; ++l) {
        for (size_t k = 0; k < n; ++k) q[k] = lanes[k * kLanes + l];
        ok[l] = trendAt(q.data(), query, f, acc[l]);
    }
    blockkernel::addCorrelations(family_, centres_.data(), points_, n, theta_.data(), gamma_.data(), lanes.data(), acc);
    for (size_t l = 0; l < count; ++l)
        if (ok[l]) y[l] = acc[l] * std_[n] + mean_[n];
}

// Up to kLanes rows of a pick-freeze design, row by row in the lanes: as evaluateLanes for
// every point of every row, with each term of a row's a and b computed once (and the
// kernel's own exponential: the values are evaluate's up to rounding). weights and centres
// are the kernel's (see blockkernel::addPickFreezeCorrelations).
void Kriging::pickFreezeLanes(const PickFreezeWeights& weighted, const double* a, const double* b, size_t count,
                              const size_t* columns, size_t nColumns, double* y, unsigned char* ok) const {
    using blockkernel::kLanes;
    const size_t n = getNInputs(), perRow = 2 + nColumns;
    thread_local std::vector<double> qa, qb, scratch, acc, q;
    thread_local mtr::Full<double> query, f;
    qa.resize(n * kLanes);
    qb.resize(n * kLanes);
    scratch.resize(3 * n * kLanes);
    acc.assign(perRow * kLanes, 0.0);
    q.resize(n);
    // Lanes past the last row repeat it; their results are not used.
    for (size_t l = 0; l < kLanes; ++l) {
        const size_t row = std::min(l, count - 1);
        for (size_t k = 0; k < n; ++k) {
            qa[k * kLanes + l] = samplecheck::scaled(a[row * n + k], mean_[k], std_[k]);
            qb[k * kLanes + l] = samplecheck::scaled(b[row * n + k], mean_[k], std_[k]);
        }
    }
    for (size_t l = 0; l < count; ++l)
        for (size_t p = 0; p < perRow; ++p) {
            if (!constantTrend_) {
                const std::vector<double>& from = p == 1 ? qb : qa;
                for (size_t k = 0; k < n; ++k) q[k] = from[k * kLanes + l];
                if (p >= 2) q[columns[p - 2]] = qb[columns[p - 2] * kLanes + l];
            }
            ok[l * perRow + p] = trendAt(q.data(), query, f, acc[p * kLanes + l]);
        }
    for (size_t k = 0; k < n; ++k)
        for (size_t l = 0; l < kLanes; ++l) {
            qa[k * kLanes + l] *= weighted.weights[k];
            qb[k * kLanes + l] *= weighted.weights[k];
        }
    blockkernel::addPickFreezeCorrelations(family_, weighted.centres.data(), points_, n, gamma_.data(), qa.data(),
                                           qb.data(), columns, nColumns, scratch.data(), acc.data());
    for (size_t l = 0; l < count; ++l)
        for (size_t p = 0; p < perRow; ++p)
            if (ok[l * perRow + p]) y[l * perRow + p] = acc[p * kLanes + l] * std_[n] + mean_[n];
}

bool Kriging::evaluatePickFreeze(const double* a, const double* b, size_t count, const size_t* columns, size_t nColumns,
                                 double* y, unsigned char* ok) {
    const size_t n = getNInputs();
    if (!blockKernel_ || !usable() || !a || !b || !y || !ok || (nColumns > 0 && !columns)) return false;
    for (size_t c = 0; c < nColumns; ++c)
        if (columns[c] >= n) return false;
    // A term theta (c - q)^2 is (w c - w q)^2 with w = sqrt(theta), and theta |c - q| is
    // |w c - w q| with w = theta: one product or none a term instead of two.
    thread_local PickFreezeWeights weighted;
    weighted.weights.resize(n);
    for (size_t k = 0; k < n; ++k)
        weighted.weights[k] = family_ == correlation::Family::Gaussian ? std::sqrt(theta_[k]) : theta_[k];
    weighted.centres.resize(points_ * n);
    for (size_t i = 0; i < points_; ++i)
        for (size_t k = 0; k < n; ++k) weighted.centres[i * n + k] = centres_(i, k) * weighted.weights[k];
    const size_t perRow = 2 + nColumns;
    for (size_t first = 0; first < count; first += blockkernel::kLanes)
        pickFreezeLanes(weighted, a + first * n, b + first * n, std::min(blockkernel::kLanes, count - first), columns,
                        nColumns, y + first * perRow, ok + first * perRow);
    return true;
}

void Kriging::evaluateBlock(const double* x, size_t count, double* y, unsigned char* ok) {
    if (!ok) return;
    if (!x || !y || !usable()) {
        std::fill(ok, ok + count, 0);
        return;
    }
    const size_t n = getNInputs();
    if (blockKernel_) {
        for (size_t first = 0; first < count; first += blockkernel::kLanes) {
            const size_t lanes = std::min(blockkernel::kLanes, count - first);
            evaluateLanes(x + first * n, lanes, y + first, ok + first);
        }
        return;
    }
    thread_local PointTerms terms;
    for (size_t p = 0; p < count; ++p) {
        ok[p] = termsAt(x + p * n, terms);
        if (!ok[p]) continue;
        double s = 0.0;
        for (size_t k = 0; k < terms.f.size(); ++k) s += terms.f[k] * beta_[k];
        for (size_t i = 0; i < points_; ++i) s += terms.r[i] * gamma_[i];
        y[p] = s * std_[n] + mean_[n];
    }
}

bool Kriging::evaluate(const double* x, double* y) {
    unsigned char ok = 0;
    evaluateBlock(x, 1, y, &ok);
    return ok != 0;
}

const Kriging::ErrorModel* Kriging::errorModel() {
    std::lock_guard lock(errorModelLock_);
    if (errorModel_) return errorModel_.get();
    // The factors of the fit at the kept theta, rebuilt from the samples, so that a restored
    // surface predicts its error as the one that was saved.
    const size_t N = points_;
    auto model = std::make_unique<ErrorModel>();
    mtr::Full<double> chunk, row, F;
    if (!correlationMatrix(*correlation_, theta_, centres_, model->L, chunk, row)) return nullptr;
    for (size_t i = 0; i < N; ++i) model->L(i, i) += nugget_;
    if (!mtr::cholesky(model->L) || !regression_->regress(F, centres_)) return nullptr;
    const size_t p = F.cols();
    mtr::solveLower(model->L, F);
    if (!model->ft.resize(p, N)) return nullptr;
    for (size_t i = 0; i < N; ++i)
        for (size_t k = 0; k < p; ++k) model->ft(k, i) = F(i, k);
    model->qt = model->ft;
    if (model->qt.rows() != p || !mtr::qrTransposed(model->qt, model->rdiag)) return nullptr;
    // The residual of the fit is L^T gamma.
    double sigma2 = 0.0;
    for (size_t i = 0; i < N; ++i) {
        double rho = 0.0;
        for (size_t k = i; k < N; ++k) rho += model->L(k, i) * gamma_[k];
        sigma2 += rho * rho;
    }
    model->sigma2 = sigma2 / static_cast<double>(N);
    errorModel_ = std::move(model);
    return errorModel_.get();
}

bool Kriging::leaveOneOutPredictions(std::vector<double>& predictions) {
    if (!usable()) return false;
    const size_t N = points_, n = getNInputs();
    const ErrorModel* model = errorModel();
    mtr::Full<double> outputs;
    if (!model || !samples() || !samples()->getPoints(outputs, 0, N, 2) || outputs.rows() != N) return false;
    // (R^-1)_ii is the squared norm of column i of L^-1.
    mtr::Full<double> inverse(N, N);
    if (inverse.rows() != N || model->L.rows() != N) return false;
    std::vector<double> rows;
    mtr::invertLower(model->L.data(), N, inverse.data(), rows);
    predictions.assign(N, 0.0);
    for (size_t i = 0; i < N; ++i) {
        double diagonal = 0.0;
        for (size_t k = i; k < N; ++k) diagonal += inverse(k, i) * inverse(k, i);
        if (!(diagonal > 0.0)) return false;
        predictions[i] = outputs(i, 0) - gamma_[i] / diagonal * std_[n];
    }
    return samplecheck::allFinite(predictions.data(), N);
}

bool Kriging::predictError(const double* x, double* error) {
    if (error) *error = std::numeric_limits<double>::infinity();
    if (!x || !error || !usable()) return false;
    const size_t N = points_, n = getNInputs();
    const ErrorModel* model = errorModel();
    if (!model) return false;
    const ErrorModel& m = *model;
    thread_local PointTerms terms;
    if (!termsAt(x, terms)) return false;
    const mtr::Full<double>& f = terms.f;
    const size_t p = m.ft.rows();

    // rt = L^-1 r; u = Ft^T rt - f; v = R^-T u.
    mtr::Full<double> rt(terms.r);
    mtr::solveLower(m.L, rt);
    double rtr = 0.0;
    for (size_t i = 0; i < N; ++i) rtr += rt[i] * rt[i];
    std::vector<double> v(p);
    double vv = 0.0;
    for (size_t k = 0; k < p; ++k) {
        double u = -f[k];
        for (size_t i = 0; i < N; ++i) u += m.ft(k, i) * rt[i];
        for (size_t j = 0; j < k; ++j) u -= m.qt(k, j) * v[j];
        v[k] = u / m.rdiag[k];
        vv += v[k] * v[k];
    }
    const double a = 1.0 + vv - rtr;
    const double spread = std_[n];
    // Rounding can take the value a hair below zero at a sample point.
    *error = std::max(0.0, m.sigma2 * spread * spread * a);
    return std::isfinite(*error);
}

Kriging::Parameters Kriging::parameters() const {
    Parameters fitted;
    fitted.theta.assign(theta_.data(), theta_.data() + theta_.size());
    fitted.beta.assign(beta_.data(), beta_.data() + beta_.size());
    fitted.mean = mean_;
    fitted.std = std_;
    fitted.nugget = nugget_;
    return fitted;
}

bool Kriging::writeStatus(ICommand* status) {
    RsSamples::save(status, samples());
    ICommand* parameters = status->findCommand("PARAMETERS_DATA", 0, false);
    if (!parameters) {
        parameters = newCommand("PARAMETERS_DATA", nullptr);
        status->addCommand(parameters);
    }
    mtr::Vector<double> mean, std;
    scaler_.get("MEAN", mean);
    scaler_.get("STD", std);
    parameters->addProperty(newInt32Property("points", static_cast<int32_t>(points_)));
    parameters->addProperty(newDoubleSetProperty("theta", theta_.size(), theta_.data()));
    parameters->addProperty(newDoubleSetProperty("beta", beta_.size(), beta_.data()));
    parameters->addProperty(newInt32Property("lbeta", static_cast<int32_t>(beta_.rows())));
    parameters->addProperty(newInt32Property("cbeta", static_cast<int32_t>(beta_.cols())));
    parameters->addProperty(newDoubleSetProperty("gamma", gamma_.size(), gamma_.data()));
    parameters->addProperty(newInt32Property("lgamma", static_cast<int32_t>(gamma_.rows())));
    parameters->addProperty(newInt32Property("cgamma", static_cast<int32_t>(gamma_.cols())));
    parameters->addProperty(newDoubleSetProperty("meanscale", mean.size(), mean.data()));
    parameters->addProperty(newDoubleSetProperty("stdscale", std.size(), std.data()));
    // Optional entries after the ten every reader knows, which readers without them skip.
    if (nugget_ > 0.0) parameters->addProperty(newDoubleProperty("nugget", nugget_));
    if (options_.recordLikelihood && std::isfinite(logLikelihood_))
        parameters->addProperty(newDoubleProperty("likelihood", logLikelihood_));
    return true;
}

bool Kriging::readStatus(ICommand* status) {
    const ICommand* parameters = status->findCommand("PARAMETERS_DATA", 0, false);
    if (!parameters) return false;
    int32_t N = 0, lbeta = 0, cbeta = 0, lgamma = 0, cgamma = 0;
    const IProperty* theta = cmd::typedProperty(parameters, "theta", PT_VDOUBLE);
    const IProperty* beta = cmd::typedProperty(parameters, "beta", PT_VDOUBLE);
    const IProperty* gamma = cmd::typedProperty(parameters, "gamma", PT_VDOUBLE);
    const IProperty* meanscale = cmd::typedProperty(parameters, "meanscale", PT_VDOUBLE);
    const IProperty* stdscale = cmd::typedProperty(parameters, "stdscale", PT_VDOUBLE);
    if (!cmd::readInt(parameters, "points", N) || !cmd::readInt(parameters, "lbeta", lbeta) ||
        !cmd::readInt(parameters, "cbeta", cbeta) || !cmd::readInt(parameters, "lgamma", lgamma) ||
        !cmd::readInt(parameters, "cgamma", cgamma) || !theta || !beta || !gamma || !meanscale || !stdscale)
        return false;

    // Shapes must be those this surface predicts with, so that nothing is read beyond the
    // stored numbers, and every number must be one.
    const size_t n = getNInputs(), p = regression_->getNTerms(n);
    if (N < 1 || theta->getSize() != n || lbeta < 0 || static_cast<size_t>(lbeta) != p || cbeta != 1 ||
        beta->getSize() != p || lgamma != N || cgamma != 1 || gamma->getSize() != static_cast<size_t>(N) ||
        meanscale->getSize() != n + 1 || stdscale->getSize() != n + 1)
        return false;
    const double* thetas = cmd::valuesOf<double>(theta);
    const double* betas = cmd::valuesOf<double>(beta);
    const double* gammas = cmd::valuesOf<double>(gamma);
    const double* means = cmd::valuesOf<double>(meanscale);
    const double* stds = cmd::valuesOf<double>(stdscale);
    if (!samplecheck::allFinite(thetas, n) || !samplecheck::allFinite(betas, p) || !samplecheck::allFinite(gammas, N) ||
        !samplecheck::allFinite(means, n + 1) || !samplecheck::allFinite(stds, n + 1))
        return false;
    // The nugget is part of the model's error prediction; a stored one must be usable.
    double nugget = 0.0, logLikelihood = std::numeric_limits<double>::quiet_NaN();
    if (parameters->findProperty("nugget", 0, false) &&
        (!cmd::readDouble(parameters, "nugget", nugget) || !std::isfinite(nugget) || nugget < 0.0))
        return false;
    if (cmd::readDouble(parameters, "likelihood", logLikelihood))
        options_.recordLikelihood = true;
    else
        logLikelihood = std::numeric_limits<double>::quiet_NaN();
    std::unique_ptr<RsSamples> loaded(RsSamples::load(status, n, getNOutputs()));
    mtr::Full<double> inputs;
    if (!loaded || loaded->getNPoints() != static_cast<size_t>(N) || !loaded->getPoints(inputs, 0, N, 1)) return false;
    if (!prepareCentres(vectorOf(means, n + 1), vectorOf(stds, n + 1), inputs)) return false;

    theta_ = vectorOf(thetas, n);
    mtr::Full<double> b(p, 1), g(N, 1);
    std::copy(betas, betas + p, b.data());
    std::copy(gammas, gammas + N, g.data());
    beta_ = std::move(b);
    gamma_ = std::move(g);
    points_ = static_cast<size_t>(N);
    nugget_ = nugget;
    logLikelihood_ = logLikelihood;
    errorModel_.reset();
    adoptSamples(loaded.release());
    setBuildStatus(kvRss::BUILT);
    return true;
}
