#pragma once

// Where a fitted model would have the next simulations run: the points of its design space
// that a criterion of its prediction ranks best, a batch at a time.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <designlib/designspace.h>

namespace designlib {

enum class ProposalCriterion {
    // Accuracy everywhere: where a run would remove the most predicted variance, averaged
    // over the space (which is near where the predicted error is largest, but inside the
    // box rather than on its bounds, where the error is largest and a run teaches least).
    Variance,
    Improvement,  // the expected improvement on the best sample (as its logarithm)
    LowerBound,   // the best value the model deems plausible: mean - kappa sd (minimising)
};

// Another output the proposals must keep within a bound, through its own Kriging model over
// the same inputs: a point counts by its probability of meeting the bound.
struct OutputConstraint {
    int handle = 0;
    double bound = 0.0;
    bool atMost = true;  // output <= bound; false: output >= bound
};

struct ProposalRequest {
    ProposalCriterion criterion = ProposalCriterion::Variance;
    size_t points = 1;      // the batch
    bool maximize = false;  // Improvement and LowerBound: maximise the output instead
    double kappa = 2.0;     // LowerBound's multiple of the predicted sd
    uint64_t seed = 1;
    std::vector<OutputConstraint> constraints;
    std::vector<double> avoid;  // rows of every input where no point may go (runs that failed)
};

struct Proposals {
    size_t count = 0;
    std::vector<double> values;    // count rows over every input of the space
    std::vector<double> mean, sd;  // the model's prediction there, before the batch
    // Each point's criterion when it was chosen, with the batch before it believed: its
    // predicted sd for Variance, log EI for Improvement (plus the log probability of meeting
    // the constraints), mean - kappa sd for LowerBound (+ when maximising).
    std::vector<double> criterion;
    std::vector<double> feasibility;  // that probability (1 without constraints)
};

// A batch from the Kriging model `handle` (one output) over the space, whose inputs are the
// model's, in its order. Each point after the first is chosen as if the earlier ones had been
// simulated and had given the predicted mean (the Kriging believer): its mean stays, its
// variance is conditioned on them. Each point is the best of a scrambled Sobol' set of
// candidates, refined by a compass search from the best few. No point lies on a sample or on
// another point of the batch. Constraints weigh each point by the probability that their
// models (not conditioned on the batch) put it within bounds; the expected improvement is then
// on the best sample that their models deem feasible, or, with none, the probability alone.
// Throws DesignError for a model without a predictive law, inputs that differ from the
// model's, or a batch of 0.
Proposals propose(int handle, const DesignSpace& space, const ProposalRequest& request);

// log(z Phi(z) + phi(z)), the logarithm of the expected improvement of a unit normal over z,
// accurate far into the left tail where the difference underflows.
double logExpectedImprovement(double z);

ProposalCriterion parseProposalCriterion(std::string_view name);

}  // namespace designlib
