#include "knearest.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <approxlib/rssamples.h>
#include <cmdlib/typedread.h>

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
    if (!canBuild(samples)) return failBuild(builder, kNotBuilt);
    borrowSamples(samples);
    setBuildStatus(kvRss::BUILT);
    if (builder) builder->setResult(kvRss::BUILT, kBuilt);
    return kvRss::BUILT;
}

bool KNearest::evaluate(const double* x, double* y) {
    const kvRss::ISamples* samples = this->samples();
    if (!samples || !x || !y) return false;
    const size_t n = getNInputs();
    const size_t points = samples->getNPoints();
    const size_t k = parameters_.k;

    // The range of every input over the samples.
    std::vector<double> lo(n, std::numeric_limits<double>::infinity());
    std::vector<double> hi(n, -std::numeric_limits<double>::infinity());
    mtr::Full<double> row;
    for (size_t i = 0; i < points; ++i) {
        if (!samples->getPoints(row, i, 1, 0) || row.cols() < n + 1) continue;
        for (size_t j = 0; j < n; ++j) {
            lo[j] = std::min(lo[j], row(0, j));
            hi[j] = std::max(hi[j], row(0, j));
        }
    }
    std::vector<double> range(n), query(n);
    for (size_t j = 0; j < n; ++j) {
        range[j] = hi[j] - lo[j];
        query[j] = (x[j] - lo[j]) / range[j];
    }

    // The k + 1 nearest points by scaled distance, earlier points first among equals. An
    // input whose samples all share one value has no range: it is left out of the distance
    // (every point is equally near in it) instead of making every distance undefined.
    std::vector<std::pair<double, double>> nearest;  // (distance, output), ascending
    // Never more than the points there are: a stored k may claim far more than exist.
    nearest.reserve(std::min(k, points) + 2);
    for (size_t i = 0; i < points; ++i) {
        if (!samples->getPoints(row, i, 1, 0) || row.cols() < n + 1) continue;
        double sum = 0.0;
        for (size_t j = 0; j < n; ++j) {
            if (!(range[j] != 0.0)) continue;
            const double delta = query[j] - (row(0, j) - lo[j]) / range[j];
            sum += delta * delta;
        }
        const double d = std::sqrt(sum);
        const auto entry = std::make_pair(d, row(0, n));
        const auto byDistance = [](const std::pair<double, double>& a, const std::pair<double, double>& b) {
            return a.first < b.first;
        };
        if (nearest.size() <= k) {
            nearest.insert(std::upper_bound(nearest.begin(), nearest.end(), entry, byDistance), entry);
        } else if (nearest.back().first > d) {
            nearest.insert(std::upper_bound(nearest.begin(), nearest.end(), entry, byDistance), entry);
            nearest.pop_back();
        }
    }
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
    if (!loaded) return false;

    adoptSamples(loaded.release());
    parameters_ = Parameters{static_cast<size_t>(k), p};
    setBuildStatus(kvRss::BUILT);
    return true;
}
