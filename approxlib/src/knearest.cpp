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
    return BaseRspSrf::canBuild(samples) && samples->getNPoints() >= parameters_.k;
}

unsigned KNearest::build(kvRss::IBuilder* builder, kvRss::ISamples* samples) {
    if (!canBuild(samples) || !prepare(*samples)) return failBuild(builder, kNotBuilt);
    borrowSamples(samples);
    setBuildStatus(kvRss::BUILT);
    if (builder) builder->setResult(kvRss::BUILT, kBuilt);
    return kvRss::BUILT;
}

bool KNearest::prepare(const kvRss::ISamples& samples) {
    const size_t n = getNInputs(), points = samples.getNPoints();
    mtr::Full<double> all;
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
        if (range[j] != 0.0) varying.push_back(j);
    }
    std::vector<double> columns(varying.size() * points), outputs(points);
    for (size_t a = 0; a < varying.size(); ++a) {
        const size_t j = varying[a];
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

// What one evaluation needs besides the model, kept per thread.
struct KNearest::Scratch {
    std::vector<double> query, distance;
    std::vector<std::pair<double, double>> nearest;  // (distance, output), ascending
};

bool KNearest::evaluatePoint(const double* x, double* y, Scratch& s) const {
    const size_t points = outputs_.size();
    const size_t k = parameters_.k;
    s.query.resize(varying_.size());
    for (size_t a = 0; a < varying_.size(); ++a) {
        const size_t j = varying_[a];
        s.query[a] = (x[j] - lo_[j]) / range_[j];
    }
    s.distance.resize(points);
    blockkernel::distances(columns_.data(), points, varying_.size(), s.query.data(), s.distance.data());

    // The k + 1 nearest points, earlier points first among equals. Once k + 1 are kept, a
    // point enters only when nearer than the farthest kept: the next such point is found
    // by a vector search, a few of them per evaluation.
    std::vector<std::pair<double, double>>& nearest = s.nearest;
    nearest.clear();
    // Never more than the points there are: a stored k may claim far more than exist.
    nearest.reserve(std::min(k, points) + 2);
    const auto byDistance = [](const std::pair<double, double>& a, const std::pair<double, double>& b) {
        return a.first < b.first;
    };
    const auto offer = [&](size_t i) {
        const double d = s.distance[i];
        if (nearest.size() <= k) {
            const auto entry = std::make_pair(d, outputs_[i]);
            nearest.insert(std::upper_bound(nearest.begin(), nearest.end(), entry, byDistance), entry);
        } else if (nearest.back().first > d) {
            const auto entry = std::make_pair(d, outputs_[i]);
            nearest.insert(std::upper_bound(nearest.begin(), nearest.end(), entry, byDistance), entry);
            nearest.pop_back();
        }
    };
    size_t i = 0;
    for (; i < points && nearest.size() <= k; ++i) offer(i);
    while (i < points && (i = blockkernel::firstBelow(s.distance.data(), i, points, nearest.back().first)) < points)
        offer(i++);
    if (nearest.size() < k || nearest.empty()) return false;

    if (nearest.front().first == 0.0) {
        *y = nearest.front().second;
        return true;
    }
    double weights = 0.0;
    for (size_t i = 0; i < k; ++i) weights += 1.0 / std::pow(nearest[i].first, parameters_.exponent);
    double value = 0.0;
    for (size_t i = 0; i < k; ++i)
        value += (1.0 / weights) / std::pow(nearest[i].first, parameters_.exponent) * nearest[i].second;
    *y = value;
    return true;
}

void KNearest::evaluateBlock(const double* x, size_t count, double* y, unsigned char* ok) {
    if (!ok) return;
    const size_t n = getNInputs();
    const bool ready = x && y && samples();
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
    parameters->addProperty(newInt32Property("points", static_cast<int32_t>(parameters_.k)));
    return true;
}

bool KNearest::readStatus(ICommand* status) {
    const ICommand* parameters = status->findCommand("PARAMETERS_DATA", 0, false);
    if (!parameters) return false;
    double p = 0.0;
    int32_t k = 0;
    if (!cmd::readDouble(parameters, "exponent", p) || !cmd::readInt(parameters, "points", k)) return false;
    if (k < 2 || !(p > 0.0) || !std::isfinite(p)) return false;
    std::unique_ptr<RsSamples> loaded(RsSamples::load(status, getNInputs(), getNOutputs()));
    if (!loaded || !prepare(*loaded)) return false;

    adoptSamples(loaded.release());
    parameters_ = Parameters{static_cast<size_t>(k), p};
    setBuildStatus(kvRss::BUILT);
    return true;
}
