/*
 * Predicts by inverse-distance weighting of the k nearest samples. prepare() scales every input
 * that varies among the samples to [0, 1] and stores these column by column, next to the outputs;
 * inputs that are constant are dropped. evaluatePoint() scales a query the same way, gets the
 * distances to every sample from blockkernel, and weights the outputs of the nearest k by
 * 1/d^exponent. A build or a restore must run prepare() before any evaluation. The scratch buffers
 * are per thread, so evaluateBlock works from each thread's own buffers against one prepared
 * model.
 */
#include "knearest.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <approxlib/rssamples.h>
#include <cmdlib/typedread.h>

#include "blockkernels.h"

namespace {

const char* const kBuilt = "K-Nearest Approximation built successfully";
const char* const kNotBuilt =
    "Unable to build K-Nearest Approximation. Provided sample points are not compatible with declared "
    "number of inputs and outputs.";

}  // namespace

KNearest::KNearest(size_t nInputs, double exponent, size_t k)
    : BaseRspSrf(nInputs, "class KNearest"), parameters_{k, exponent} {}

bool KNearest::canBuild(kvRss::ISamples* samples) {
    // Fewer samples than k cannot be built.
    return BaseRspSrf::canBuild(samples) && samples->getNPoints() >= parameters_.k;
}

unsigned KNearest::build(kvRss::IBuilder* builder, kvRss::ISamples* samples) {
    // A failed prepare leaves the previous model's members untouched, because they are replaced
    // only at the end of prepare.
    if (!canBuild(samples) || !prepare(*samples)) return failBuild(builder, kNotBuilt);
    borrowSamples(samples);
    setBuildStatus(kvRss::BUILT);
    if (builder) builder->setResult(kvRss::BUILT, kBuilt);
    return kvRss::BUILT;
}

bool KNearest::prepare(const kvRss::ISamples& samples) {
    const size_t n = getNInputs(), points = samples.getNPoints();
    mtr::Full<double> all;
    // The output is taken from column n; any further columns are ignored.
    if (points > 0 && (!samples.getPoints(all, 0, points, 0) || all.rows() != points || all.cols() < n + 1))
        return false;
    std::vector<double> lo(n, std::numeric_limits<double>::infinity());
    std::vector<double> hi(n, -std::numeric_limits<double>::infinity());
    for (size_t i = 0; i < points; ++i)
        for (size_t j = 0; j < n; ++j) {
            lo[j] = std::min(lo[j], all(i, j));
            hi[j] = std::max(hi[j], all(i, j));
        }
    std::vector<double> range(n);
    std::vector<size_t> varying;
    for (size_t j = 0; j < n; ++j) {
        range[j] = hi[j] - lo[j];
        // Dropping zero ranges keeps the divisions here and in evaluatePoint away from 0/0.
        if (range[j] != 0.0) varying.push_back(j);
    }
    std::vector<double> columns(varying.size() * points), outputs(points);
    for (size_t a = 0; a < varying.size(); ++a) {
        const size_t j = varying[a];
        // Scaled input a fills columns[a·points … a·points + points); for example, inputs 2, 4, 6
        // give lo 2, range 4 and the values 0, 0.5, 1.
        for (size_t i = 0; i < points; ++i) columns[a * points + i] = (all(i, j) - lo[j]) / range[j];
    }
    for (size_t i = 0; i < points; ++i) outputs[i] = all(i, n);
    varying_ = std::move(varying);
    lo_ = std::move(lo);
    range_ = std::move(range);
    columns_ = std::move(columns);
    outputs_ = std::move(outputs);
    return true;
}

namespace {

// Neighbours whose distance powers are kept on the stack; more are computed twice.
constexpr size_t kMaxCachedNeighbours = 64;

}  // namespace

// What one evaluation needs besides the model, kept per thread.
struct KNearest::Scratch {
    std::vector<double> query, distance;
    std::vector<double> nearDistance, nearOutput;  // the nearest points so far, ascending
};

bool KNearest::evaluatePoint(const double* x, double* y, Scratch& s) const {
    const size_t points = outputs_.size();
    const size_t k = parameters_.k;
    s.query.resize(varying_.size());
    for (size_t a = 0; a < varying_.size(); ++a) {
        const size_t j = varying_[a];
        // Queries outside the sample range land outside [0, 1]: with lo 2 and range 4, an input of
        // 8 becomes 1.5.
        s.query[a] = (x[j] - lo_[j]) / range_[j];
    }
    s.distance.resize(points);
    blockkernel::distances(columns_.data(), points, varying_.size(), s.query.data(), s.distance.data());

    // The k + 1 nearest points in order of distance, earlier points first among equals.
    const size_t kept = std::min(k + 1, points);
    // Both buffers hold at least one slot, so data() gives a usable pointer even when no point is
    // kept.
    s.nearDistance.resize(std::max<size_t>(kept, 1));
    s.nearOutput.resize(std::max<size_t>(kept, 1));
    double* nearDistance = s.nearDistance.data();
    double* nearOutput = s.nearOutput.data();
    const size_t count =
        kept == 0 ? 0
                  : blockkernel::nearest(s.distance.data(), outputs_.data(), points, kept, nearDistance, nearOutput);
    // Fewer than k neighbours found is a failed evaluation.
    if (count < k || count == 0) return false;

    // An exact hit returns that sample's output, which avoids dividing by a zero distance.
    if (nearDistance[0] == 0.0) {
        *y = nearOutput[0];
        return true;
    }
    // Each neighbour's power of its distance, taken once (d itself for the exponent 1, which
    // the power function returns exactly).
    double powers[kMaxCachedNeighbours];
    // Beyond 64 neighbours nothing is cached, and power() recomputes each distance in both loops.
    const bool cached = k <= kMaxCachedNeighbours;
    const double exponent = parameters_.exponent;
    const auto power = [&](size_t i) {
        if (cached) return powers[i];
        return exponent == 1.0 ? nearDistance[i] : std::pow(nearDistance[i], exponent);
    };
    if (cached)
        for (size_t i = 0; i < k; ++i)
            powers[i] = exponent == 1.0 ? nearDistance[i] : std::pow(nearDistance[i], exponent);
    double weights = 0.0;
    for (size_t i = 0; i < k; ++i) weights += 1.0 / power(i);
    double value = 0.0;
    // For example, k = 2, exponent 1, distances 1 and 3 with outputs 10 and 20: the weights sum to
    // 4/3, giving 0.75·10 + 0.25·20 = 12.5.
    for (size_t i = 0; i < k; ++i) value += (1.0 / weights) / power(i) * nearOutput[i];
    *y = value;
    return true;
}

void KNearest::evaluateBlock(const double* x, size_t count, double* y, unsigned char* ok) {
    if (!ok) return;
    const size_t n = getNInputs();
    // Missing buffers or no samples mark every point as failed; a null ok writes nothing at all.
    const bool ready = x && y && samples();
    // thread_local lets each thread reuse its own buffers from call to call.
    thread_local Scratch scratch;
    Scratch& s = scratch;
    for (size_t p = 0; p < count; ++p) ok[p] = ready && evaluatePoint(x + p * n, y + p, s);
}

bool KNearest::evaluate(const double* x, double* y) {
    unsigned char ok = 0;
    evaluateBlock(x, 1, y, &ok);
    return ok != 0;
}

bool KNearest::writeStatus(ICommand* status) {
    RsSamples::save(status, samples());
    ICommand* parameters = status->findCommand("PARAMETERS_DATA", 0, false);
    if (!parameters) {
        parameters = newCommand("PARAMETERS_DATA", nullptr);
        status->addCommand(parameters);
    }
    parameters->addProperty(newDoubleProperty("exponent", parameters_.exponent));
    // k is narrowed to int32 when it is stored.
    parameters->addProperty(newInt32Property("points", static_cast<int32_t>(parameters_.k)));
    return true;
}

bool KNearest::readStatus(ICommand* status) {
    const ICommand* parameters = status->findCommand("PARAMETERS_DATA", 0, false);
    if (!parameters) return false;
    double p = 0.0;
    int32_t k = 0;
    if (!cmd::readDouble(parameters, "exponent", p) || !cmd::readInt(parameters, "points", k)) return false;
    // The negated test rejects a NaN exponent as well as one that is not positive, and k must be
    // at least 2.
    if (k < 2 || !(p > 0.0) || !std::isfinite(p)) return false;
    std::unique_ptr<RsSamples> loaded(RsSamples::load(status, getNInputs(), getNOutputs()));
    // The loaded samples are prepared before they are adopted; on failure unique_ptr frees them,
    // and the model and parameters stay as they were.
    if (!loaded || !prepare(*loaded)) return false;

    adoptSamples(loaded.release());
    parameters_ = Parameters{static_cast<size_t>(k), p};
    setBuildStatus(kvRss::BUILT);
    return true;
}
