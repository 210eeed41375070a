#include <designlib/proposals.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <string>

#include <designlib/designerror.h>
#include <modellib/models.h>
#include <studylib/sobolsequence.h>

namespace designlib {

namespace {

constexpr double kLogSqrt2Pi = 0.91893853320467274178;
constexpr double kNever = -std::numeric_limits<double>::infinity();
// The compass search: how many of the best candidates it starts from, its first step as a
// share of the candidates' spacing, and the step (in the unit cube) where it stops.
constexpr size_t kSearchStarts = 3;
// Variance's point need not be exact (a run near it removes nearly as much), an optimum's does.
constexpr double kSmallestStep = 1e-5, kSmallestVarianceStep = 1e-3;
constexpr size_t kMostSearchRounds = 80;
// The points over which Variance averages the variance a run removes.
constexpr size_t kIntegrationPoints = 256;

// log Phi(z), accurate far into the left tail where Phi underflows.
double logNormalCdf(double z) {
    if (z > -37.0) return std::log(0.5 * std::erfc(-z / std::sqrt(2.0)));
    const double w = 1.0 / (z * z);
    return -0.5 * z * z - kLogSqrt2Pi - std::log(-z) + std::log(1.0 - w * (1.0 - 3.0 * w * (1.0 - 5.0 * w)));
}

void checkInputs(int handle, const DesignSpace& space, const char* what) {
    const size_t nIn = space.size();
    if (modellib::getNInputs(handle) != static_cast<int>(nIn))
        throw DesignError(std::string("the inputs given are not the ") + what + "'s");
    for (size_t i = 0; i < nIn; ++i)
        if (space.inputs()[i].name != modellib::getInputName(handle, i))
            throw DesignError("input " + std::to_string(i + 1) + " is '" + space.inputs()[i].name + "' but the " +
                              what + "'s is '" + modellib::getInputName(handle, i) + "'");
}

// The log probability that each of `count` points (rows of values) meets every constraint.
std::vector<double> logFeasibility(const std::vector<OutputConstraint>& constraints, const std::vector<double>& values,
                                   size_t count) {
    std::vector<double> logFeasible(count, 0.0);
    for (const OutputConstraint& constraint : constraints) {
        const auto law = modellib::predictiveLaw(constraint.handle, values.data(), count);
        if (!law) throw DesignError("a constraint's model cannot predict at the proposed points");
        for (size_t c = 0; c < count; ++c) {
            const double sd = std::sqrt(law->variances()[c]), gap = constraint.bound - law->means()[c];
            const double z = constraint.atMost ? gap : -gap;
            logFeasible[c] += sd > 0.0 ? logNormalCdf(z / sd) : (z >= 0.0 ? 0.0 : kNever);
        }
    }
    return logFeasible;
}

// The batch chosen so far, and the factor of its covariance, so that a point's variance
// conditioned on it is its variance less c' C^-1 c.
class Batch {
public:
    Batch(int handle, size_t nInputs) : handle_(handle), nInputs_(nInputs) {}

    size_t size() const { return points_.size() / nInputs_; }
    const double* point(size_t b) const { return &points_[b * nInputs_]; }

    void add(const double* x) {
        points_.insert(points_.end(), x, x + nInputs_);
        const auto law = modellib::predictiveLaw(handle_, points_.data(), size());
        if (!law) throw DesignError("the model cannot predict at the proposed points");
        // The covariance among the batch, factored (it is small: the batch's size squared).
        const size_t k = size();
        factor_.assign(k * k, 0.0);
        std::vector<double> column(k);
        for (size_t b = 0; b < k; ++b) {
            double mean = 0.0, variance = 0.0;
            if (!law->covarianceWith(point(b), column.data(), mean, variance))
                throw DesignError("the model cannot predict at the proposed points");
            for (size_t a = 0; a < k; ++a) factor_[a * k + b] = column[a];
        }
        cholesky(factor_, k);
    }

    // L^-1 c for a covariance vector c with the batch (C = L L'), so that c' C^-1 c is its
    // squared length and the covariance of two points conditioned on the batch is theirs less
    // the product of their two vectors.
    std::vector<double> solved(std::vector<double> c) const {
        const size_t k = size();
        for (size_t a = 0; a < k; ++a) {
            double v = c[a];
            for (size_t j = 0; j < a; ++j) v -= factor_[a * k + j] * c[j];
            c[a] = factor_[a * k + a] > 0.0 ? v / factor_[a * k + a] : 0.0;
        }
        return c;
    }

private:
    // In place, lower triangle; a pivot that is not positive (a repeated point) is dropped.
    static void cholesky(std::vector<double>& a, size_t k) {
        for (size_t j = 0; j < k; ++j) {
            double d = a[j * k + j];
            for (size_t i = 0; i < j; ++i) d -= a[j * k + i] * a[j * k + i];
            a[j * k + j] = d > 1e-300 ? std::sqrt(d) : 0.0;
            for (size_t r = j + 1; r < k; ++r) {
                double v = a[r * k + j];
                for (size_t i = 0; i < j; ++i) v -= a[r * k + i] * a[j * k + i];
                a[r * k + j] = a[j * k + j] > 0.0 ? v / a[j * k + j] : 0.0;
            }
        }
    }

    int handle_;
    size_t nInputs_;
    std::vector<double> points_;
    std::vector<double> factor_;
};

// The law at a set of points: the model's mean and variance, the variance conditioned on the
// batch (kept up to date as the batch grows) and the log probability of meeting the
// constraints.
class PointSet {
public:
    PointSet(int handle, const std::vector<OutputConstraint>& constraints, std::vector<double> values, size_t nIn)
        : values_(std::move(values)), nIn_(nIn), count_(values_.size() / nIn) {
        law_ = modellib::predictiveLaw(handle, values_.data(), count_);
        if (!law_) throw DesignError("the model has no predicted error to propose from");
        conditioned_.assign(law_->variances(), law_->variances() + count_);
        withBatch_.resize(count_);
        solved_.resize(count_);
        logFeasible_ = logFeasibility(constraints, values_, count_);
    }

    size_t size() const { return count_; }
    const double* values(size_t c) const { return &values_[c * nIn_]; }
    double mean(size_t c) const { return law_->means()[c]; }
    double variance(size_t c) const { return law_->variances()[c]; }
    double conditionedVariance(size_t c) const { return conditioned_[c]; }
    double logFeasible(size_t c) const { return logFeasible_[c]; }

    // Conditions the variances on the batch points not seen yet and, given the integration
    // points (which follow the batch first), finds the variance a run at each point would
    // remove on average over them.
    void follow(const Batch& batch, const PointSet* integration = nullptr) {
        std::vector<double> column(count_);
        for (; seen_ < batch.size(); ++seen_) {
            double mean = 0.0, own = 0.0;
            if (!law_->covarianceWith(batch.point(seen_), column.data(), mean, own))
                throw DesignError("the model cannot predict at the proposed points");
            for (size_t c = 0; c < count_; ++c) withBatch_[c].push_back(column[c]);
        }
        for (size_t c = 0; c < count_; ++c) {
            solved_[c] = batch.solved(withBatch_[c]);
            double square = 0.0;
            for (double v : solved_[c]) square += v * v;
            conditioned_[c] = std::max(0.0, variance(c) - square);
        }
        if (integration) integrate(*integration);
    }

    // The variance a run at the point removes, averaged over the integration points.
    double removedVariance(size_t c) const { return removed_[c]; }
    bool integrated() const { return !removed_.empty(); }
    void weigh(std::vector<double> weights) { weights_ = std::move(weights); }

private:
    void integrate(const PointSet& at) {
        std::vector<double> covariances(at.count_ * count_);
        if (!at.law_->covariancesWith(*law_, covariances.data()))
            throw DesignError("the model cannot predict at the proposed points");
        removed_.assign(count_, 0.0);
        for (size_t z = 0; z < at.count_; ++z) {
            const double weight = at.weights_.empty() ? 1.0 : at.weights_[z];
            for (size_t c = 0; c < count_; ++c) {
                double v = covariances[z * count_ + c];
                for (size_t b = 0; b < solved_[c].size(); ++b) v -= at.solved_[z][b] * solved_[c][b];
                removed_[c] += weight * v * v;
            }
        }
        for (size_t c = 0; c < count_; ++c)
            removed_[c] =
                conditioned_[c] > 0.0 ? removed_[c] / (static_cast<double>(at.count_) * conditioned_[c]) : 0.0;
    }

    std::vector<double> values_;
    size_t nIn_, count_;
    std::shared_ptr<const modellib::PredictiveLaw> law_;
    std::vector<double> conditioned_;
    std::vector<std::vector<double>> withBatch_;  // per point, its covariance with each batch point
    std::vector<std::vector<double>> solved_;     // per point, L^-1 of that (see Batch::solved)
    std::vector<double> logFeasible_;
    std::vector<double> removed_;
    std::vector<double> weights_;  // of the points as integration points (none: all 1)
    size_t seen_ = 0;
};

// What the search maximises at a point of mean m, sd s and log feasibility f.
struct Score {
    const ProposalRequest& request;
    double best;  // Improvement: the best feasible sample (or believed batch value), minimising; inf for none

    double operator()(double mean, double sd, double logFeasible) const {
        const double m = request.maximize ? -mean : mean;
        switch (request.criterion) {
            case ProposalCriterion::Variance:
                return std::log(sd) + logFeasible;  // sd: here the root of the variance a run removes
            case ProposalCriterion::Improvement:
                if (std::isinf(best)) return logFeasible;
                if (!(sd > 0.0)) return (m < best ? std::log(best - m) : kNever) + logFeasible;
                return std::log(sd) + logExpectedImprovement((best - m) / sd) + logFeasible;
            default:
                // The bound ranks the points that more likely than not meet the constraints;
                // the others follow by that likelihood.
                if (logFeasible < std::log(0.5)) return -1e300 + logFeasible;
                return -(m - request.kappa * sd);
        }
    }
    // The criterion as reported: the sd (times the feasibility) rather than its log, and
    // the bound itself in the output's direction.
    double reported(double score, double mean, double believedSd) const {
        if (request.criterion == ProposalCriterion::Variance) return believedSd;
        if (request.criterion == ProposalCriterion::LowerBound)
            return request.maximize ? mean + request.kappa * believedSd : mean - request.kappa * believedSd;
        return score;
    }
};

// The points a proposal may not sit on: the samples and the batch, to a millionth of each
// input's range.
class Occupied {
public:
    // The samples and the points to avoid (rows of every input).
    Occupied(const DesignSpace& space, std::vector<double> points, const std::vector<double>& avoid)
        : space_(space), points_(std::move(points)) {
        points_.insert(points_.end(), avoid.begin(),
                       avoid.end() - static_cast<std::ptrdiff_t>(avoid.size() % space.size()));
    }
    void add(const double* x) { points_.insert(points_.end(), x, x + space_.size()); }
    bool has(const double* x) const {
        const size_t n = space_.size();
        for (size_t o = 0; o + n <= points_.size(); o += n) {
            bool same = true;
            for (size_t i = 0; i < n && same; ++i)
                same = std::abs(x[i] - points_[o + i]) <= 1e-6 * (space_.inputs()[i].hi - space_.inputs()[i].lo);
            if (same) return true;
        }
        return false;
    }

private:
    const DesignSpace& space_;
    std::vector<double> points_;
};

struct Choice {
    std::vector<double> unit, values;
    double score = kNever, mean = 0.0, sd = 0.0, believedSd = 0.0, logFeasible = 0.0;
};

// Everything one proposal needs: the model, the space and the batch so far.
class Proposer {
public:
    Proposer(int handle, const DesignSpace& space, const ProposalRequest& request, const Occupied& occupied,
             const Batch& batch)
        : handle_(handle), space_(space), request_(request), occupied_(occupied), batch_(batch) {}

    // Variance ranks a point by the variance a run there would remove on average over the
    // space (from the integration points), not by its own: the largest own variances lie on
    // the bounds, where a run teaches the model little about the inside.
    void integrateOver(const PointSet* integration) { integration_ = integration; }

    double scoreAt(const PointSet& set, size_t c, const Score& score) const {
        if (occupied_.has(set.values(c))) return kNever;
        const double spread =
            set.integrated() ? std::sqrt(set.removedVariance(c)) : std::sqrt(set.conditionedVariance(c));
        return score(set.mean(c), spread, set.logFeasible(c));
    }

    PointSet lawAt(const std::vector<double>& unit) const {
        const size_t dims = space_.varying().size(), count = unit.size() / dims, nIn = space_.size();
        std::vector<double> values(count * nIn);
        for (size_t c = 0; c < count; ++c) space_.toInputs(&unit[c * dims], &values[c * nIn]);
        PointSet set(handle_, request_.constraints, std::move(values), nIn);
        set.follow(batch_, integration_);
        return set;
    }

    Choice describe(const PointSet& set, size_t c, const std::vector<double>& unit, double score) const {
        const size_t dims = space_.varying().size();
        Choice choice;
        choice.unit.assign(unit.begin() + c * dims, unit.begin() + (c + 1) * dims);
        choice.values.assign(set.values(c), set.values(c) + space_.size());
        choice.score = score;
        choice.mean = set.mean(c);
        choice.sd = std::sqrt(set.variance(c));
        choice.believedSd = std::sqrt(set.conditionedVariance(c));
        choice.logFeasible = set.logFeasible(c);
        return choice;
    }

    // A compass search from each start at once: each round tries a step either way along every
    // input from each start, moves a start to its best trial when that is better and halves
    // its step when none is.
    Choice refine(std::vector<Choice> starts, double step, const Score& score) const {
        const size_t dims = space_.varying().size();
        std::vector<double> steps(starts.size(), step);
        const double smallest =
            request_.criterion == ProposalCriterion::Variance ? kSmallestVarianceStep : kSmallestStep;
        for (size_t round = 0; round < kMostSearchRounds; ++round) {
            std::vector<double> trials;
            std::vector<size_t> owner;
            for (size_t s = 0; s < starts.size(); ++s) {
                if (steps[s] < smallest) continue;
                for (size_t j = 0; j < 2 * dims; ++j) {
                    std::vector<double> u = starts[s].unit;
                    u[j / 2] = std::clamp(u[j / 2] + (j % 2 ? -steps[s] : steps[s]), 0.0, 1.0);
                    trials.insert(trials.end(), u.begin(), u.end());
                    owner.push_back(s);
                }
            }
            if (owner.empty()) break;
            const PointSet set = lawAt(trials);
            std::vector<Choice> bestTrial(starts.size());
            for (size_t t = 0; t < owner.size(); ++t) {
                const double value = scoreAt(set, t, score);
                if (value > bestTrial[owner[t]].score) bestTrial[owner[t]] = describe(set, t, trials, value);
            }
            for (size_t s = 0; s < starts.size(); ++s) {
                if (steps[s] < smallest) continue;
                if (bestTrial[s].score > starts[s].score)
                    starts[s] = std::move(bestTrial[s]);
                else
                    steps[s] *= 0.5;
            }
        }
        return *std::max_element(starts.begin(), starts.end(),
                                 [](const Choice& a, const Choice& b) { return a.score < b.score; });
    }

private:
    int handle_;
    const DesignSpace& space_;
    const ProposalRequest& request_;
    const Occupied& occupied_;
    const Batch& batch_;
    const PointSet* integration_ = nullptr;
};

}  // namespace

double logExpectedImprovement(double z) {
    if (z > -37.0) {
        // phi(z) + z Phi(z), Phi from erfc: accurate to ~z^2 ulps where the two nearly cancel.
        const double phi = std::exp(-0.5 * z * z - kLogSqrt2Pi);
        const double Phi = 0.5 * std::erfc(-z / std::sqrt(2.0));
        const double h = phi + z * Phi;
        if (h > 0.0) return std::log(h);
    }
    // Far in the left tail: phi(z) (1/z^2 - 3/z^4 + 15/z^6 - 105/z^8), as logarithms.
    const double w = 1.0 / (z * z);
    return -0.5 * z * z - kLogSqrt2Pi + std::log(w * (1.0 - 3.0 * w * (1.0 - 5.0 * w * (1.0 - 7.0 * w))));
}

ProposalCriterion parseProposalCriterion(std::string_view name) {
    if (name == "variance") return ProposalCriterion::Variance;
    if (name == "ei") return ProposalCriterion::Improvement;
    if (name == "lcb") return ProposalCriterion::LowerBound;
    throw DesignError("unknown criterion '" + std::string(name) + "' (variance, ei or lcb)");
}

namespace {

// The best sample in minimising terms among those the constraints' models deem feasible;
// infinity when none is.
double bestFeasibleSample(const ProposalRequest& request, const std::vector<double>& inputs,
                          const std::vector<double>& outputs) {
    std::vector<unsigned char> feasible(outputs.size(), 1);
    for (const OutputConstraint& constraint : request.constraints) {
        const auto law = modellib::predictiveLaw(constraint.handle, inputs.data(), outputs.size());
        if (!law) throw DesignError("a constraint's model cannot predict at the samples");
        for (size_t s = 0; s < outputs.size(); ++s) {
            const double value = law->means()[s];
            if (constraint.atMost ? !(value <= constraint.bound) : !(value >= constraint.bound)) feasible[s] = 0;
        }
    }
    double best = std::numeric_limits<double>::infinity();
    for (size_t s = 0; s < outputs.size(); ++s)
        if (feasible[s]) best = std::min(best, request.maximize ? -outputs[s] : outputs[s]);
    return best;
}

// How much the model's mean moves around each point (rows of the unit cube): 1 plus its
// squared gradient over the mean of that over the points. Variance weighs the error a run
// removes by it, so that runs go where the response is busy as well as where the model is
// unsure: on bumpy responses that beats the plain average clearly and costs nothing on
// smooth ones.
std::vector<double> activity(int handle, const DesignSpace& space, const std::vector<double>& unit) {
    const size_t dims = space.varying().size(), nIn = space.size(), count = unit.size() / dims;
    constexpr double kStep = 1e-4;
    std::vector<double> values(count * 2 * dims * nIn), spans(count * dims);
    for (size_t z = 0; z < count; ++z)
        for (size_t k = 0; k < dims; ++k) {
            std::vector<double> up(&unit[z * dims], &unit[(z + 1) * dims]), down = up;
            up[k] = std::min(1.0, up[k] + kStep);
            down[k] = std::max(0.0, down[k] - kStep);
            spans[z * dims + k] = up[k] - down[k];
            space.toInputs(up.data(), &values[((z * dims + k) * 2) * nIn]);
            space.toInputs(down.data(), &values[((z * dims + k) * 2 + 1) * nIn]);
        }
    std::vector<double> means(count * 2 * dims);
    std::vector<double> weights(count, 1.0);
    if (modellib::evaluateMany(handle, values.data(), count * 2 * dims, means.data(), nullptr, 0) != 0) return weights;
    std::vector<double> squares(count, 0.0);
    for (size_t z = 0; z < count; ++z)
        for (size_t k = 0; k < dims; ++k) {
            const double slope = (means[(z * dims + k) * 2] - means[(z * dims + k) * 2 + 1]) / spans[z * dims + k];
            squares[z] += slope * slope;
        }
    const double mean = std::accumulate(squares.begin(), squares.end(), 0.0) / static_cast<double>(count);
    if (mean > 0.0 && std::isfinite(mean))
        for (size_t z = 0; z < count; ++z) weights[z] = 1.0 + squares[z] / mean;
    return weights;
}

// The best few candidates, as starts of the search: the best first, then the best of the
// rest, each farther than `apart` (in the unit cube) from those already taken.
std::vector<size_t> searchStarts(const std::vector<double>& scores, const std::vector<double>& unit, size_t dims,
                                 double apart) {
    std::vector<size_t> order(scores.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
    std::vector<size_t> starts;
    for (size_t c : order) {
        if (starts.size() == kSearchStarts || scores[c] == kNever) break;
        bool far = true;
        for (size_t s : starts) {
            double d2 = 0.0;
            for (size_t j = 0; j < dims; ++j)
                d2 += (unit[c * dims + j] - unit[s * dims + j]) * (unit[c * dims + j] - unit[s * dims + j]);
            far = far && d2 > apart * apart;
        }
        if (far) starts.push_back(c);
    }
    return starts;
}

// A model without a predicted error (radial basis, k-nearest, network) proposes with a stand-in
// for it: the cross-validated error of the nearest sample (the model's own method refitted on
// 5 folds), times the distance to that sample over the samples' typical spacing. It is zero on
// a sample and grows with the distance from the samples, fastest around those the model
// predicts worst. The batch's points count as samples with their nearest sample's error.
class CrossValidationSpread {
public:
    CrossValidationSpread(int handle, const DesignSpace& space) : space_(space) {
        std::vector<double> inputs, outputs, predicted;
        std::string why;
        if (!modellib::crossValidatedSamples(handle, 5, inputs, outputs, predicted, why))
            throw DesignError("the model has no predicted error, and cross-validating it failed: " + why);
        const size_t nIn = space.size();
        for (size_t i = 0; i < outputs.size(); ++i) add(&inputs[i * nIn], std::abs(outputs[i] - predicted[i]));
        // The typical spacing: the mean distance from a sample to its nearest other sample.
        double sum = 0.0;
        const size_t n = errors_.size();
        for (size_t i = 0; i < n; ++i) sum += std::sqrt(nearest(&unit_[i * dims()], i).first);
        spacing_ = n > 1 && sum > 0.0 ? sum / static_cast<double>(n) : 1.0;
    }

    size_t dims() const { return space_.varying().size(); }

    // The stand-in sd at a point of every input.
    double at(const double* x) const {
        const std::vector<double> u = unitOf(x);
        const auto [d2, e] = nearest(u.data(), SIZE_MAX);
        return e * std::sqrt(d2) / spacing_;
    }
    // A point of the batch, with its nearest sample's error.
    void believe(const double* x) {
        const std::vector<double> u = unitOf(x);
        add(x, nearest(u.data(), SIZE_MAX).second);
    }

private:
    std::vector<double> unitOf(const double* x) const {
        std::vector<double> u;
        for (size_t i : space_.varying()) {
            const InputRange& in = space_.inputs()[i];
            u.push_back((x[i] - in.lo) / (in.hi - in.lo));
        }
        return u;
    }
    void add(const double* x, double error) {
        const std::vector<double> u = unitOf(x);
        unit_.insert(unit_.end(), u.begin(), u.end());
        errors_.push_back(error);
    }
    // The squared distance to the nearest point but `skip`, and its error.
    std::pair<double, double> nearest(const double* u, size_t skip) const {
        double best = std::numeric_limits<double>::infinity(), error = 0.0;
        for (size_t p = 0; p < errors_.size(); ++p) {
            if (p == skip) continue;
            double d2 = 0.0;
            for (size_t k = 0; k < dims(); ++k) d2 += (u[k] - unit_[p * dims() + k]) * (u[k] - unit_[p * dims() + k]);
            if (d2 < best) best = d2, error = errors_[p];
        }
        return {best, error};
    }

    const DesignSpace& space_;
    std::vector<double> unit_;    // the points over the varying inputs, scaled to [0, 1]
    std::vector<double> errors_;  // each point's cross-validated error
    double spacing_ = 1.0;
};

Proposals proposeByCrossValidation(int handle, const DesignSpace& space, const ProposalRequest& request) {
    const size_t nIn = space.size(), dims = space.varying().size();
    std::vector<double> sampleInputs, sampleOutputs;
    modellib::getSamples(handle, sampleInputs, sampleOutputs);
    CrossValidationSpread spread(handle, space);
    const size_t candidates = std::clamp<size_t>(1024 * dims, 4096, 32768);
    std::vector<double> unit(candidates * dims), values(candidates * nIn), means(candidates);
    studylib::SobolSequence(dims, request.seed).generate(0, candidates, unit.data());
    for (size_t c = 0; c < candidates; ++c) space.toInputs(&unit[c * dims], &values[c * nIn]);
    std::vector<unsigned char> ok(candidates);
    modellib::evaluateMany(handle, values.data(), candidates, means.data(), ok.data(), 0);
    const std::vector<double> logFeasible = logFeasibility(request.constraints, values, candidates);
    double best = bestFeasibleSample(request, sampleInputs, sampleOutputs);
    Occupied occupied(space, sampleInputs, request.avoid);
    Proposals out;
    for (size_t q = 0; q < request.points; ++q) {
        const Score score{request, best};
        size_t chosen = candidates;
        double top = kNever, sd = 0.0;
        for (size_t c = 0; c < candidates; ++c) {
            if (!ok[c] || occupied.has(&values[c * nIn])) continue;
            const double s = spread.at(&values[c * nIn]), value = score(means[c], s, logFeasible[c]);
            if (value > top || chosen == candidates) top = value, chosen = c, sd = s;
        }
        if (chosen == candidates) throw DesignError("every candidate point is taken");
        const double* x = &values[chosen * nIn];
        out.values.insert(out.values.end(), x, x + nIn);
        out.mean.push_back(means[chosen]);
        out.sd.push_back(sd);
        out.criterion.push_back(score.reported(top, means[chosen], sd));
        out.feasibility.push_back(std::exp(logFeasible[chosen]));
        ++out.count;
        occupied.add(x);
        spread.believe(x);
        if (logFeasible[chosen] >= std::log(0.5))
            best = std::min(best, request.maximize ? -means[chosen] : means[chosen]);
    }
    return out;
}

}  // namespace

Proposals propose(int handle, const DesignSpace& space, const ProposalRequest& request) {
    const size_t nIn = space.size(), dims = space.varying().size();
    if (request.points == 0) throw DesignError("a batch needs at least one point");
    checkInputs(handle, space, "model");
    for (const OutputConstraint& constraint : request.constraints)
        checkInputs(constraint.handle, space, "constraint's model");
    if (dims == 0) throw DesignError("every input is fixed: there is nothing to propose");
    std::vector<double> sampleInputs, sampleOutputs;
    if (!modellib::getSamples(handle, sampleInputs, sampleOutputs) || modellib::getNOutputs(handle) != 1)
        throw DesignError("proposals need a model of one output that keeps its samples");
    if (!modellib::predictiveLaw(handle, nullptr, 0)) return proposeByCrossValidation(handle, space, request);
    // Candidates: scrambled Sobol' points over the varying inputs.
    const size_t candidates = std::clamp<size_t>(256 * dims, 1024, 8192);
    std::vector<double> unit(candidates * dims);
    studylib::SobolSequence(dims, request.seed).generate(0, candidates, unit.data());
    const double spacing = std::pow(static_cast<double>(candidates), -1.0 / static_cast<double>(dims));

    double best = bestFeasibleSample(request, sampleInputs, sampleOutputs);
    Batch batch(handle, nIn);
    Occupied occupied(space, sampleInputs, request.avoid);
    Proposer proposer(handle, space, request, occupied, batch);
    PointSet pool = proposer.lawAt(unit);
    std::optional<PointSet> integration;
    if (request.criterion == ProposalCriterion::Variance) {
        std::vector<double> at(kIntegrationPoints * dims);
        studylib::SobolSequence(dims, request.seed + 1).generate(0, kIntegrationPoints, at.data());
        integration.emplace(proposer.lawAt(at));
        integration->weigh(activity(handle, space, at));
        proposer.integrateOver(&*integration);
        pool.follow(batch, &*integration);
    }
    Proposals out;
    std::vector<double> scores(candidates);
    for (size_t q = 0; q < request.points; ++q) {
        const Score score{request, best};
        if (integration) integration->follow(batch);
        pool.follow(batch, integration ? &*integration : nullptr);
        for (size_t c = 0; c < candidates; ++c) scores[c] = proposer.scoreAt(pool, c, score);
        std::vector<Choice> starts;
        for (size_t c : searchStarts(scores, unit, dims, spacing))
            starts.push_back(proposer.describe(pool, c, unit, scores[c]));
        if (starts.empty()) throw DesignError("every candidate point is taken");
        const Choice chosen = proposer.refine(std::move(starts), 0.5 * spacing, score);
        out.values.insert(out.values.end(), chosen.values.begin(), chosen.values.end());
        out.mean.push_back(chosen.mean);
        out.sd.push_back(chosen.sd);
        out.criterion.push_back(score.reported(chosen.score, chosen.mean, chosen.believedSd));
        out.feasibility.push_back(std::exp(chosen.logFeasible));
        ++out.count;
        occupied.add(chosen.values.data());
        if (q + 1 == request.points) break;
        // The believer: the point's value is taken as its mean, which may become the best.
        if (chosen.logFeasible >= std::log(0.5)) best = std::min(best, request.maximize ? -chosen.mean : chosen.mean);
        batch.add(chosen.values.data());
    }
    return out;
}

}  // namespace designlib
