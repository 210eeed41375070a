#include <designlib/proposals.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <designlib/designerror.h>
#include <modellib/models.h>
#include <studylib/sobolsequence.h>

namespace designlib {

namespace {

constexpr double kLogSqrt2Pi = 0.91893853320467274178;

// The batch chosen so far: its points' law, and the factor of their covariance, so that a
// point's variance conditioned on them is its variance less c' C^-1 c.
class Batch {
public:
    Batch(int handle, size_t nInputs) : handle_(handle), nInputs_(nInputs) {}

    size_t size() const { return points_.size() / nInputs_; }
    const std::vector<double>& points() const { return points_; }

    void add(const double* x) {
        points_.insert(points_.end(), x, x + nInputs_);
        law_ = modellib::predictiveLaw(handle_, points_.data(), size());
        if (!law_) throw DesignError("the model cannot predict at the proposed points");
        // The covariance among the batch, factored (it is small: the batch's size squared).
        const size_t k = size();
        factor_.assign(k * k, 0.0);
        std::vector<double> column(k);
        for (size_t b = 0; b < k; ++b) {
            double mean = 0.0, variance = 0.0;
            if (!law_->covarianceWith(&points_[b * nInputs_], column.data(), mean, variance))
                throw DesignError("the model cannot predict at the proposed points");
            for (size_t a = 0; a < k; ++a) factor_[a * k + b] = column[a];
        }
        cholesky(factor_, k);
    }

    // c' C^-1 c for a covariance vector c with the batch.
    double solvedSquare(std::vector<double> c) const {
        const size_t k = size();
        double sum = 0.0;
        for (size_t a = 0; a < k; ++a) {
            double v = c[a];
            for (size_t j = 0; j < a; ++j) v -= factor_[a * k + j] * c[j];
            c[a] = factor_[a * k + a] > 0.0 ? v / factor_[a * k + a] : 0.0;
            sum += c[a] * c[a];
        }
        return sum;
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
    std::shared_ptr<const modellib::PredictiveLaw> law_;
    std::vector<double> factor_;
};

// What the search maximises at a point of mean m and sd s.
struct Score {
    const ProposalRequest& request;
    double best;  // Improvement: the best sample (or believed batch value), in minimising terms

    double operator()(double mean, double sd) const {
        const double m = request.maximize ? -mean : mean;
        switch (request.criterion) {
            case ProposalCriterion::Variance:
                return sd;
            case ProposalCriterion::Improvement:
                if (!(sd > 0.0)) return m < best ? std::log(best - m) : -std::numeric_limits<double>::infinity();
                return std::log(sd) + logExpectedImprovement((best - m) / sd);
            default:
                return -(m - request.kappa * sd);
        }
    }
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

Proposals propose(int handle, const DesignSpace& space, const ProposalRequest& request) {
    const size_t nIn = space.size(), dims = space.varying().size();
    if (request.points == 0) throw DesignError("a batch needs at least one point");
    if (modellib::getNInputs(handle) != static_cast<int>(nIn))
        throw DesignError("the inputs given are not the model's");
    for (size_t i = 0; i < nIn; ++i)
        if (space.inputs()[i].name != modellib::getInputName(handle, i))
            throw DesignError("input " + std::to_string(i + 1) + " is '" + space.inputs()[i].name +
                              "' but the model's is '" + modellib::getInputName(handle, i) + "'");
    if (dims == 0) throw DesignError("every input is fixed: there is nothing to propose");
    std::vector<double> sampleInputs, sampleOutputs;
    if (!modellib::getSamples(handle, sampleInputs, sampleOutputs) || modellib::getNOutputs(handle) != 1)
        throw DesignError("proposals need a Kriging model of one output that keeps its samples");
    // Candidates: scrambled Sobol' points over the varying inputs.
    const size_t candidates = std::clamp<size_t>(256 * dims, 1024, 8192);
    std::vector<double> unit(candidates * dims), values(candidates * nIn);
    studylib::SobolSequence(dims, request.seed).generate(0, candidates, unit.data());
    for (size_t c = 0; c < candidates; ++c) space.toInputs(&unit[c * dims], &values[c * nIn]);
    const auto law = modellib::predictiveLaw(handle, values.data(), candidates);
    if (!law) throw DesignError("the model has no predicted error to propose from");

    double best = std::numeric_limits<double>::infinity();
    for (double y : sampleOutputs) best = std::min(best, request.maximize ? -y : y);
    Batch batch(handle, nIn);
    Proposals out;
    std::vector<double> occupied = sampleInputs;  // points a proposal may not sit on
    std::vector<double> variance(law->variances(), law->variances() + candidates);
    // Each candidate's covariance with each batch point, a row per candidate.
    std::vector<std::vector<double>> withBatch(candidates);
    std::vector<double> column(candidates);
    for (size_t q = 0; q < request.points; ++q) {
        const Score score{request, best};
        size_t chosen = candidates;
        double top = -std::numeric_limits<double>::infinity();
        for (size_t c = 0; c < candidates; ++c) {
            bool taken = false;
            for (size_t o = 0; o + nIn <= occupied.size() && !taken; o += nIn)
                taken = std::equal(&values[c * nIn], &values[c * nIn] + nIn, &occupied[o]);
            if (taken) continue;
            const double s = score(law->means()[c], std::sqrt(variance[c]));
            if (s > top) top = s, chosen = c;
        }
        if (chosen == candidates) throw DesignError("every candidate point is taken");
        const double* x = &values[chosen * nIn];
        out.values.insert(out.values.end(), x, x + nIn);
        out.mean.push_back(law->means()[chosen]);
        out.sd.push_back(std::sqrt(law->variances()[chosen]));
        out.criterion.push_back(top);
        ++out.count;
        occupied.insert(occupied.end(), x, x + nIn);
        if (q + 1 == request.points) break;
        // The believer: the point's value is taken as its mean, which may become the best.
        best = std::min(best, request.maximize ? -law->means()[chosen] : law->means()[chosen]);
        batch.add(x);
        double mean = 0.0, own = 0.0;
        if (!law->covarianceWith(x, column.data(), mean, own))
            throw DesignError("the model cannot predict at the proposed points");
        for (size_t c = 0; c < candidates; ++c) {
            withBatch[c].push_back(column[c]);
            variance[c] = std::max(0.0, law->variances()[c] - batch.solvedSquare(withBatch[c]));
        }
    }
    return out;
}

}  // namespace designlib
