#include "localkriging.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <set>

#include <approxlib/rssamples.h>
#include <cmdlib/typedread.h>
#include <oslib/taskpool.h>

#include "samplechecks.h"
#include "splitmix.h"

namespace {

const char* const kBuilt = "Local Kriging Approximation built successfully";
const char* const kNotBuilt =
    "Unable to build Local Kriging Approximation. Provided sample points are not compatible with declared number "
    "of inputs and outputs.";
const char* const kTooFew =
    "Unable to build Local Kriging Approximation: it needs more distinct sample points than twice its regression "
    "terms.";
const char* const kNoVariance =
    "Unable to build Local Kriging Approximation: leave-one-out gave no usable error scale.";

// A local correlation matrix that does not factor with the nugget on its diagonal (duplicated
// or nearly duplicated neighbours) gets kJitter more, a hundredfold more at each failure up to
// kMostJitter.
constexpr double kJitter = 1e-10;
constexpr double kMostJitter = 1e-2;
// Leave-one-out runs over at most this many samples: enough for the 95 % quantile of the
// standardised residuals to within a few thousandths, and a bounded share of a large fit.
constexpr size_t kMostCalibrationPoints = 100000;
// Points handed to one task.
constexpr size_t kBlock = 256;
// The seed of the subset choice: fits are reproducible.
constexpr uint64_t kSubsetSeed = 20261214;
// 95 % of the standard normal law lies within this many standard deviations.
constexpr double kZ95 = 1.959963984540054;

// In place: the Cholesky factor of the k x k matrix A (row-major, upper triangle read), as U
// with A = U^T U in the upper triangle. Right-looking, so that the inner loop runs along rows
// and vectorises. False when a pivot is not positive.
bool choleskyInPlace(double* A, size_t k) {
    for (size_t j = 0; j < k; ++j) {
        double* rowJ = A + j * k;
        const double d = rowJ[j];
        if (!(d > 0.0) || !std::isfinite(d)) return false;
        const double pivot = std::sqrt(d), inverse = 1.0 / pivot;
        rowJ[j] = pivot;
        for (size_t i = j + 1; i < k; ++i) rowJ[i] *= inverse;
        for (size_t i = j + 1; i < k; ++i) {
            double* rowI = A + i * k;
            const double u = rowJ[i];
            for (size_t m = i; m < k; ++m) rowI[m] -= u * rowJ[m];
        }
    }
    return true;
}

// b := U^-T b for the upper factor U (k x k, row-major): a forward solve down U's columns.
void forwardSolve(const double* U, size_t k, double* b) {
    for (size_t j = 0; j < k; ++j) {
        const double* rowJ = U + j * k;
        b[j] /= rowJ[j];
        const double v = b[j];
        for (size_t i = j + 1; i < k; ++i) b[i] -= v * rowJ[i];
    }
}

}  // namespace

struct LocalKriging::Scratch {
    std::vector<NeighbourTree::Neighbour> neighbours;
    std::vector<double> R, factor, r, e, xs, z, unit;
};

LocalKriging::LocalKriging(correlation::Family family, const char* regression, size_t nInputs, const Options& options)
    : BaseRspSrf(nInputs, "class LocalKriging"), family_(family), regressionName_(regression), options_(options) {}

LocalKriging::~LocalKriging() = default;

std::unique_ptr<Kriging> LocalKriging::newExactModel() const {
    auto exact = std::make_unique<Kriging>(newCorrelationFnc(correlation::nameOf(family_)),
                                           newRegressionFnc(regressionName_.c_str()), options_.thetaLower,
                                           options_.thetaUpper, getNInputs());
    exact->setFitOptions(options_.fit);
    return exact;
}

bool LocalKriging::built() const {
    return exact_ && (getBuildStatus() == kvRss::BUILT || getBuildStatus() == kvRss::BUILT_WITH_WARNINGS);
}

bool LocalKriging::readSamples(kvRss::ISamples* samples, mtr::Full<double>& points) const {
    std::unique_ptr<kvRss::IRegressionFnc> regression(newRegressionFnc(regressionName_.c_str()));
    if (!regression || !samples || samples->getNInputs() != getNInputs() || samples->getNOutputs() != getNOutputs() ||
        samples->getNPoints() < 4 || samples->getNPoints() < 2 * regression->getNTerms(getNInputs()))
        return false;
    return samples->getPoints(points, 0, samples->getNPoints(), 0) && points.rows() == samples->getNPoints() &&
           points.cols() == getNInputs() + 1 && samplecheck::allFinite(points.data(), points.size());
}

bool LocalKriging::canBuild(kvRss::ISamples* samples) {
    mtr::Full<double> points;
    return readSamples(samples, points);
}

unsigned LocalKriging::build(kvRss::IBuilder* builder, kvRss::ISamples* samples) {
    setBuildStatus(kvRss::BUILD_FAILED);
    // The samples are read once: at 10^6 of them a copy is tens of megabytes.
    mtr::Full<double> P;
    if (!readSamples(samples, P)) return failBuild(builder, kNotBuilt);
    const size_t N = P.rows(), n = getNInputs();

    // The subset: distinct points in a seeded random order, so that duplicated samples do not
    // make its correlation matrix singular and clusters weigh as they do in the whole set; at
    // most half of the samples, so that leave-one-out has as many left to calibrate on.
    std::vector<size_t> order(N);
    for (size_t i = 0; i < N; ++i) order[i] = i;
    SplitMix random{kSubsetSeed};
    const size_t wanted = std::min(options_.subset, N / 2);
    std::vector<int32_t> chosen;
    std::set<std::vector<double>> seen;
    for (size_t i = 0; i < N && chosen.size() < wanted; ++i) {
        std::swap(order[i], order[i + random.below(N - i)]);
        const double* row = P.data() + order[i] * (n + 1);
        if (seen.insert(std::vector<double>(row, row + n)).second) chosen.push_back(static_cast<int32_t>(order[i]));
    }
    std::sort(chosen.begin(), chosen.end());
    std::unique_ptr<kvRss::IRegressionFnc> regression(newRegressionFnc(regressionName_.c_str()));
    if (chosen.size() < 2 || chosen.size() < regression->getNTerms(n)) return failBuild(builder, kTooFew);
    mtr::Full<double> subsetTable(chosen.size(), n + 1);
    if (subsetTable.rows() != chosen.size()) return failBuild(builder, kNotBuilt);
    for (size_t i = 0; i < chosen.size(); ++i)
        std::copy_n(P.data() + static_cast<size_t>(chosen[i]) * (n + 1), n + 1, subsetTable.data() + i * (n + 1));
    auto subsetSamples = std::make_unique<RsSamples>(std::move(subsetTable), n, 1);
    std::unique_ptr<Kriging> exact = newExactModel();
    const unsigned exactStatus = exact->build(builder, subsetSamples.get());
    if (exactStatus != kvRss::BUILT && exactStatus != kvRss::BUILT_WITH_WARNINGS) {
        const std::string why = "Unable to build Local Kriging Approximation: the exact fit on " +
                                std::to_string(chosen.size()) + " of the samples failed: " +
                                (builder && builder->getResultText() ? builder->getResultText() : "no reason given");
        return failBuild(builder, why.c_str());
    }
    const std::string exactWarning = exactStatus == kvRss::BUILT_WITH_WARNINGS && builder && builder->getResultText()
                                         ? builder->getResultText()
                                         : "";
    subsetSamples_ = std::move(subsetSamples);
    exact_ = std::move(exact);
    subset_ = std::move(chosen);
    borrowSamples(samples);
    size_t regularised = 0;
    if (!prepare(P)) return failBuild(builder, kNotBuilt);
    if (!calibrate(P, regularised)) return failBuild(builder, kNoVariance);

    std::string warning = exactWarning;
    const auto add = [&warning](const std::string& text) { warning += (warning.empty() ? "" : " ") + text; };
    if (merged_ > 0)
        add(std::to_string(merged_) +
            " samples repeat the inputs of another: each point counts once, with the mean of its outputs.");
    if (regularised > 0)
        add(std::to_string(regularised) +
            " neighbourhoods needed more than the nugget on their diagonal to be factored (nearly duplicated "
            "samples); their predictions smooth over those samples.");
    if (!warning.empty()) {
        if (builder) {
            builder->message(1, warning.c_str());
            builder->setResult(kvRss::BUILT_WITH_WARNINGS, warning.c_str());
        }
        setBuildStatus(kvRss::BUILT_WITH_WARNINGS);
        return kvRss::BUILT_WITH_WARNINGS;
    }
    if (builder) builder->setResult(kvRss::BUILT, kBuilt);
    setBuildStatus(kvRss::BUILT);
    return kvRss::BUILT;
}

bool LocalKriging::prepare(const mtr::Full<double>& points) {
    const size_t N = points.rows(), n = getNInputs();
    const Kriging::Parameters fitted = exact_->parameters();
    if (fitted.theta.size() != n || fitted.mean.size() != n + 1 || fitted.std.size() != n + 1) return false;
    theta_ = fitted.theta;
    mean_ = fitted.mean;
    std_ = fitted.std;
    nugget_ = fitted.nugget;
    weights_.assign(n, 0.0);
    for (size_t j = 0; j < n; ++j) {
        if (!(theta_[j] > 0.0) || !std::isfinite(theta_[j])) return false;
        // Unit theta between the weighted points: theta d^2 = (sqrt(theta) d)^2 for the
        // Gaussian family, theta |d| for the others.
        weights_[j] = family_ == correlation::Family::Gaussian ? std::sqrt(theta_[j]) : theta_[j];
    }
    // Samples at one point count once, with the mean of their outputs: copies would fill
    // neighbourhoods with one point and leave them singular.
    std::vector<size_t> order(N);
    for (size_t i = 0; i < N; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        for (size_t j = 0; j < n; ++j)
            if (points(a, j) != points(b, j)) return points(a, j) < points(b, j);
        return a < b;
    });
    std::vector<size_t> kept;          // the first sample of each point
    std::vector<double> meanOutput;    // of all samples there
    std::vector<uint32_t> pointOf(N);  // of every sample, an index into kept
    for (size_t first = 0; first < N;) {
        size_t last = first + 1;
        double sum = points(order[first], n);
        const double* inputs = points.data() + order[first] * (n + 1);
        while (last < N && std::equal(inputs, inputs + n, points.data() + order[last] * (n + 1))) {
            sum += points(order[last], n);
            ++last;
        }
        for (size_t m = first; m < last; ++m) pointOf[order[m]] = static_cast<uint32_t>(kept.size());
        kept.push_back(order[first]);
        meanOutput.push_back(sum / static_cast<double>(last - first));
        first = last;
    }
    merged_ = N - kept.size();
    const size_t K = kept.size();
    std::vector<double> inputs(K * n), weighted(K * n), trend(K);
    for (size_t i = 0; i < K; ++i)
        for (size_t j = 0; j < n; ++j) {
            inputs[i * n + j] = points(kept[i], j);
            weighted[i * n + j] = weights_[j] * samplecheck::scaled(points(kept[i], j), mean_[j], std_[j]);
        }
    if (!samplecheck::allFinite(weighted.data(), weighted.size())) return false;
    std::vector<unsigned char> ok(K, 0);
    exact_->evaluateBlock(inputs.data(), K, trend.data(), ok.data());
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return false;
    tree_.build(weighted.data(), K, n);
    std::vector<uint32_t> positionOfPoint(K);
    residuals_.assign(K, 0.0);
    const double spread = outputSpread();
    for (size_t p = 0; p < K; ++p) {
        const size_t i = tree_.originalIndex(p);
        positionOfPoint[i] = static_cast<uint32_t>(p);
        residuals_[p] = (meanOutput[i] - trend[i]) / spread;
    }
    positionOf_.resize(N);
    for (size_t i = 0; i < N; ++i) positionOf_[i] = positionOfPoint[pointOf[i]];
    inSubset_.assign(K, 0);
    for (int32_t i : subset_) inSubset_[positionOf_[static_cast<size_t>(i)]] = 1;
    return samplecheck::allFinite(residuals_.data(), K);
}

bool LocalKriging::standardised(const double* x, Scratch& scratch) const {
    const size_t n = getNInputs();
    scratch.xs.resize(n);
    for (size_t j = 0; j < n; ++j) {
        if (!std::isfinite(x[j])) return false;
        scratch.xs[j] = samplecheck::scaled(x[j], mean_[j], std_[j]);
    }
    return true;
}

bool LocalKriging::correctionAt(const double* xs, size_t skip, Scratch& scratch, Correction& out) const {
    const size_t n = getNInputs();
    scratch.z.resize(n);
    for (size_t j = 0; j < n; ++j) scratch.z[j] = weights_[j] * xs[j];
    tree_.nearest(scratch.z.data(), options_.neighbours, skip, scratch.neighbours);
    const size_t k = scratch.neighbours.size();
    if (k == 0) return false;
    scratch.unit.assign(n, 1.0);
    auto correlationBetween = [&](const double* a, const double* b) {
        if (family_ == correlation::Family::Gaussian) {
            double s = 0.0;
            for (size_t j = 0; j < n; ++j) s += (a[j] - b[j]) * (a[j] - b[j]);
            return std::exp(-s);
        }
        return correlation::correlationOf(family_, scratch.unit.data(), n, [&](size_t j) { return a[j] - b[j]; });
    };
    scratch.R.resize(k * k);
    scratch.r.resize(k);
    scratch.e.resize(k);
    for (size_t a = 0; a < k; ++a) {
        const double* pa = tree_.point(scratch.neighbours[a].position);
        scratch.r[a] = correlationBetween(scratch.z.data(), pa);
        scratch.e[a] = residuals_[scratch.neighbours[a].position];
        for (size_t b = a + 1; b < k; ++b)
            scratch.R[a * k + b] = correlationBetween(pa, tree_.point(scratch.neighbours[b].position));
    }
    out.regularised = false;
    for (double jitter = 0.0;; jitter = jitter > 0.0 ? jitter * 100.0 : kJitter) {
        scratch.factor = scratch.R;
        for (size_t a = 0; a < k; ++a) scratch.factor[a * k + a] = 1.0 + nugget_ + jitter;
        if (choleskyInPlace(scratch.factor.data(), k)) break;
        if (jitter * 100.0 > kMostJitter) return false;
        out.regularised = true;
    }
    forwardSolve(scratch.factor.data(), k, scratch.r.data());
    forwardSolve(scratch.factor.data(), k, scratch.e.data());
    double explained = 0.0, correction = 0.0;
    for (size_t a = 0; a < k; ++a) {
        correction += scratch.r[a] * scratch.e[a];
        explained += scratch.r[a] * scratch.r[a];
    }
    out.mean = correction;
    out.latent = std::max(0.0, 1.0 - explained);
    return std::isfinite(out.mean);
}

// The floor c of the error model e ~ N(0, s^2 (v + c)) that fits the leave-one-out errors e
// best (the likelihood with s^2 at its optimum for each c), over a grid of c from 0 to 100
// times the median v. Where samples are dense and the function smooth, the predicted
// variance v falls below what rounding lets a prediction reach; errors then stop shrinking
// with v, and only a floor keeps the intervals of points close to samples honest.
double LocalKriging::errorFloor(const std::vector<double>& errors, const std::vector<double>& variances) {
    std::vector<double> sorted = variances;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    if (!(median > 0.0) || !std::isfinite(median)) return 0.0;
    double best = 0.0, bestLikelihood = -std::numeric_limits<double>::infinity();
    for (int step = -1; step <= 28; ++step) {
        const double c = step < 0 ? 0.0 : median * std::pow(10.0, -12.0 + 0.5 * step);
        double logs = 0.0, scaled = 0.0;
        size_t used = 0;
        for (size_t i = 0; i < errors.size(); ++i) {
            const double v = variances[i] + c;
            if (!(v > 0.0)) continue;
            logs += std::log(v);
            scaled += errors[i] * errors[i] / v;
            ++used;
        }
        if (used < errors.size() / 2 || !(scaled > 0.0)) continue;
        const double count = static_cast<double>(used);
        // Per point, so that a c that leaves out a few points of zero variance compares fairly.
        const double likelihood = (-0.5 * logs - 0.5 * count * std::log(scaled / count)) / count;
        if (likelihood > bestLikelihood) bestLikelihood = likelihood, best = c;
    }
    return best;
}

bool LocalKriging::calibrate(const mtr::Full<double>& points, size_t& regularised) {
    const size_t K = tree_.size(), n = getNInputs();
    // Points outside the subset: the exact part never saw them, so each is predicted as a new
    // point would be. All of them, or a seeded spread share.
    std::vector<size_t> positions;
    for (size_t p = 0; p < K; ++p)
        if (!inSubset_[p]) positions.push_back(p);
    if (positions.size() > kMostCalibrationPoints) {
        SplitMix random{kSubsetSeed + 1};
        std::vector<size_t> share;
        for (size_t p : positions)
            if (random.below(positions.size()) < kMostCalibrationPoints) share.push_back(p);
        positions = std::move(share);
    }
    const size_t M = positions.size();
    std::vector<double> errors(M, 0.0), variances(M, 0.0);
    std::vector<unsigned char> usable(M, 0);
    std::atomic<size_t> regularisedCount{0};
    // Not stopped by the builder: it takes a second or two at most, and a model calibrated on
    // part of its samples would not say so.
    sys::tasks::forEach((M + kBlock - 1) / kBlock, [&](size_t block) {
        Scratch scratch;
        std::vector<double> xs(n);
        for (size_t m = block * kBlock; m < std::min(M, (block + 1) * kBlock); ++m) {
            const size_t p = positions[m];
            const double* z = tree_.point(p);
            for (size_t j = 0; j < n; ++j) xs[j] = z[j] / weights_[j];
            Correction correction;
            if (!correctionAt(xs.data(), p, scratch, correction)) continue;
            if (correction.regularised) ++regularisedCount;
            errors[m] = residuals_[p] - correction.mean;
            variances[m] = correction.latent;
            usable[m] = 1;
        }
    });
    regularised = regularisedCount.load();
    std::vector<double> e, v;
    for (size_t m = 0; m < M; ++m)
        if (usable[m]) e.push_back(errors[m]), v.push_back(variances[m]);
    const size_t count = e.size();
    if (count < 2) return false;
    floor_ = errorFloor(e, v);
    std::vector<double> scores(count);
    double squared = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double total = v[i] + floor_;
        scores[i] = total > 0.0   ? std::fabs(e[i]) / std::sqrt(total)
                    : e[i] == 0.0 ? 0.0
                                  : std::numeric_limits<double>::infinity();
        squared += e[i] * e[i];
    }
    std::vector<double> sorted = scores;
    const size_t at = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(count))) - 1;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
    const double q95 = sorted[at];
    if (!std::isfinite(q95)) return false;
    sigma2_ = (q95 / kZ95) * (q95 / kZ95);
    // Q2 against the spread of every sample's output (residuals are in its units).
    double sum = 0.0, sum2 = 0.0;
    for (size_t i = 0; i < points.rows(); ++i) {
        sum += points(i, n);
        sum2 += points(i, n) * points(i, n);
    }
    const double rows = static_cast<double>(points.rows()), spread = outputSpread();
    const double variance = std::max(0.0, sum2 / rows - (sum / rows) * (sum / rows));
    leaveOneOut_.points = count;
    leaveOneOut_.rmse = std::sqrt(squared / static_cast<double>(count)) * spread;
    leaveOneOut_.q2 = variance > 0.0 ? 1.0 - leaveOneOut_.rmse * leaveOneOut_.rmse / variance : 0.0;
    size_t inside = 0;
    for (double score : scores) inside += score <= q95 ? 1 : 0;
    leaveOneOut_.coverage = static_cast<double>(inside) / static_cast<double>(count);
    return true;
}

bool LocalKriging::evaluate(const double* x, double* y) {
    *y = std::numeric_limits<double>::quiet_NaN();
    if (!built()) return false;
    Scratch scratch;
    Correction correction;
    double trend = 0.0;
    if (!standardised(x, scratch) || !exact_->evaluate(x, &trend) ||
        !correctionAt(scratch.xs.data(), NeighbourTree::kNone, scratch, correction))
        return false;
    *y = trend + correction.mean * outputSpread();
    return std::isfinite(*y);
}

void LocalKriging::evaluateBlock(const double* x, size_t count, double* y, unsigned char* ok) {
    std::fill(ok, ok + count, 0);
    if (!built()) return;
    const size_t n = getNInputs();
    const double spread = outputSpread();
    // The exact part in its vector kernels for the whole block, then each point's correction.
    exact_->evaluateBlock(x, count, y, ok);
    thread_local Scratch scratch;
    for (size_t i = 0; i < count; ++i) {
        Correction correction;
        if (!ok[i] || !standardised(x + i * n, scratch) ||
            !correctionAt(scratch.xs.data(), NeighbourTree::kNone, scratch, correction)) {
            ok[i] = 0;
            y[i] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        y[i] += correction.mean * spread;
        if (!std::isfinite(y[i])) ok[i] = 0;
    }
}

bool LocalKriging::predictError(const double* x, double* error) {
    *error = std::numeric_limits<double>::infinity();
    if (!built()) return false;
    Scratch scratch;
    Correction correction;
    if (!standardised(x, scratch) || !correctionAt(scratch.xs.data(), NeighbourTree::kNone, scratch, correction))
        return false;
    const double spread = outputSpread();
    *error = sigma2_ * (correction.latent + floor_) * spread * spread;
    return std::isfinite(*error);
}

bool LocalKriging::predictLeftOut(double* values) {
    if (!built() || !samples()) return false;
    const size_t N = positionOf_.size(), n = getNInputs();
    mtr::Full<double> points;
    std::vector<double> exactLeftOut;
    if (!samples()->getPoints(points, 0, N, 0) || points.rows() != N || points.cols() != n + 1 ||
        !exact_->leaveOneOutPredictions(exactLeftOut) || exactLeftOut.size() != subset_.size())
        return false;
    // The exact part without each point of the subset, in closed form (for every copy of it too).
    std::vector<double> subsetValue(tree_.size(), std::numeric_limits<double>::quiet_NaN());
    for (size_t s = 0; s < subset_.size(); ++s)
        subsetValue[positionOf_[static_cast<size_t>(subset_[s])]] = exactLeftOut[s];
    std::vector<double> inputs(N * n);
    for (size_t i = 0; i < N; ++i) std::copy_n(points.data() + i * (n + 1), n, inputs.data() + i * n);
    const double spread = outputSpread();
    std::atomic<bool> failed{false};
    sys::tasks::forEach((N + kBlock - 1) / kBlock, [&](size_t block) {
        Scratch scratch;
        const size_t first = block * kBlock, last = std::min(N, (block + 1) * kBlock);
        std::vector<unsigned char> ok(last - first, 0);
        exact_->evaluateBlock(inputs.data() + first * n, last - first, values + first, ok.data());
        for (size_t i = first; i < last; ++i) {
            const size_t p = positionOf_[i];
            // A point of the subset: the exact part without it, plus the correction of its
            // neighbours (whose residuals are those of the exact part with it: close enough
            // where they matter, away from the point).
            if (inSubset_[p]) values[i] = subsetValue[p];
            Correction correction;
            if (!ok[i - first] || !standardised(inputs.data() + i * n, scratch) ||
                !correctionAt(scratch.xs.data(), p, scratch, correction)) {
                failed = true;
                values[i] = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            values[i] += correction.mean * spread;
        }
    });
    return !failed.load();
}

bool LocalKriging::writeStatus(ICommand* status) {
    if (!exact_) return false;
    RsSamples::save(status, samples());
    ICommand* parameters = status->findCommand("PARAMETERS_DATA", 0, false);
    if (!parameters) {
        parameters = newCommand("PARAMETERS_DATA", nullptr);
        status->addCommand(parameters);
    }
    parameters->addProperty(newInt32Property("points", static_cast<int32_t>(samples()->getNPoints())));
    parameters->addProperty(newInt32Property("neighbours", static_cast<int32_t>(options_.neighbours)));
    parameters->addProperty(newInt32SetProperty("subset", subset_.size(), subset_.data()));
    parameters->addProperty(newDoubleProperty("sigma2", sigma2_));
    parameters->addProperty(newDoubleProperty("floor", floor_));
    const double loo[] = {static_cast<double>(leaveOneOut_.points), leaveOneOut_.rmse, leaveOneOut_.q2,
                          leaveOneOut_.coverage};
    parameters->addProperty(newDoubleSetProperty("leaveoneout", 4, loo));
    ICommand* exact = exact_->getStatus();
    if (!exact) return false;
    ICommand* holder = newCommand("EXACT_MODEL", nullptr);
    holder->addCommand(exact);
    status->addCommand(holder);
    return true;
}

bool LocalKriging::readStatus(ICommand* status) {
    const ICommand* parameters = status->findCommand("PARAMETERS_DATA", 0, false);
    ICommand* holder = status->findCommand("EXACT_MODEL", 0, false);
    ICommand* exactStatus = holder ? holder->findCommand("RSPSRF_STATUS", 0, false) : nullptr;
    if (!parameters || !exactStatus) return false;
    int32_t N = 0, neighbours = 0;
    double sigma2 = 0.0, floor = 0.0;
    const IProperty* subset = cmd::typedProperty(parameters, "subset", PT_VINT);
    const IProperty* loo = cmd::typedProperty(parameters, "leaveoneout", PT_VDOUBLE);
    if (!cmd::readInt(parameters, "points", N) || !cmd::readInt(parameters, "neighbours", neighbours) ||
        !cmd::readDouble(parameters, "sigma2", sigma2) || !cmd::readDouble(parameters, "floor", floor) || !subset ||
        N < 2 || neighbours < 1 || !std::isfinite(sigma2) || sigma2 < 0.0 || !std::isfinite(floor) || floor < 0.0)
        return false;
    // The subset: ascending sample indices, as many as the exact model's samples.
    const int32_t* indices = cmd::valuesOf<int32_t>(subset);
    std::vector<int32_t> chosen(indices, indices + subset->getSize());
    for (size_t s = 0; s < chosen.size(); ++s)
        if (chosen[s] < 0 || chosen[s] >= N || (s > 0 && chosen[s] <= chosen[s - 1])) return false;
    std::unique_ptr<Kriging> exact = newExactModel();
    int32_t exactPoints = 0;
    if (!exact->setStatus(exactStatus) ||
        !cmd::readInt(exactStatus->findCommand("PARAMETERS_DATA", 0, false), "points", exactPoints) ||
        static_cast<size_t>(exactPoints) != chosen.size())
        return false;
    std::unique_ptr<RsSamples> loaded(RsSamples::load(status, getNInputs(), getNOutputs()));
    mtr::Full<double> points;
    if (chosen.empty() || !loaded || loaded->getNPoints() != static_cast<size_t>(N) ||
        !loaded->getPoints(points, 0, N, 0) || !samplecheck::allFinite(points.data(), points.size()))
        return false;
    // Everything checked: take it over. A failure from here on leaves the model unbuilt.
    exact_ = std::move(exact);
    subset_ = std::move(chosen);
    sigma2_ = sigma2;
    floor_ = floor;
    options_.neighbours = static_cast<size_t>(neighbours);
    leaveOneOut_ = {};
    if (loo && loo->getSize() == 4) {
        // What the fit reported of itself: shown, never computed with; a count that is no count
        // of these samples is left out.
        const double* values = cmd::valuesOf<double>(loo);
        if (values[0] >= 0.0 && values[0] <= static_cast<double>(N))
            leaveOneOut_ = {static_cast<size_t>(values[0]), values[1], values[2], values[3]};
    }
    if (!prepare(points)) {
        exact_.reset();
        setBuildStatus(kvRss::NOT_BUILT);
        return false;
    }
    adoptSamples(loaded.release());
    setBuildStatus(kvRss::BUILT);
    return true;
}
