#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include <matrix/mtr.h>

#include "correlationfamilies.h"
#include "krigingtrend.h"
#include "methoddefaults.h"

// The likelihood of a Kriging fit as a function of its correlation parameters, with its
// gradient, and the multi-start search that maximises it.
namespace kriginglikelihood {

using correlation::Family;

// The samples of a fit in scaled units, borrowed.
struct Samples {
    const double* inputs = nullptr;   // N x n, row-major
    const double* outputs = nullptr;  // N
    const double* terms = nullptr;    // N x p regression terms of the inputs
    size_t N = 0, n = 0, p = 0;
};

// psi = log(sigma^2) + log(det R) / N, where R is the correlation matrix plus the nugget on
// its diagonal and sigma^2 the generalised-least-squares residual variance: the concentrated
// log-likelihood is -N/2 (psi + 1 + log 2 pi). The parameters are the logarithms of the n
// correlation parameters, followed by the logarithm of the nugget when it is free; otherwise
// the nugget is the fixed one.
class Likelihood {
public:
    Likelihood(Family family, const Samples& samples, bool freeNugget, double fixedNugget);

    size_t parameters() const { return samples_.n + (freeNugget_ ? 1 : 0); }
    // psi at eta, and its gradient when gradient is not null. False when the matrix is not
    // numerically positive definite there (with a nugget: a pivot below half of it) or psi
    // is not a finite number.
    bool evaluate(const double* eta, double& psi, double* gradient);

private:
    // R with the nugget on its diagonal into the lower triangle of L_ (zeros above), and the
    // correlations of the pairs i > k, row by row, into correlations_.
    template <class FamilyConstant>
    void correlationRows(FamilyConstant family);
    bool factorise(const double* eta, double& psi);
    void addGradient(double* gradient);
    template <class FamilyConstant>
    void addPairSlopes(FamilyConstant family, std::vector<double>& acc) const;

    Family family_;
    Samples samples_;
    bool freeNugget_;
    double fixedNugget_;
    std::vector<double> theta_;
    double nugget_ = 0.0;
    mtr::Full<double> L_, work_, inverse_;
    krigingtrend::Fit trend_;
    std::vector<double> correlations_;  // of the pairs i > k, row by row
    std::vector<double> gamma_;
    std::vector<double> panel_, rows_;
    // The point whose factorisation L_ holds, while it does.
    std::vector<double> factoredAt_;
    double factoredPsi_ = 0.0;
    bool factored_ = false;
    double sigma2_ = 0.0;
};

struct MultiStartSettings {
    double thetaLower = approxdefaults::kThetaLowerPattern, thetaUpper = approxdefaults::kThetaUpper;
    bool freeNugget = false;
    double nugget = 0.0;  // the fixed nugget, or with a free one its lower bound
    double nuggetUpper = 1.0;
    unsigned starts = 1;                                          // local searches
    size_t maxEvaluations = approxdefaults::kKrigingEvaluations;  // of each local search
    unsigned threads = 1;
    // Asked before every step, from the search's threads at once when set: false ends the
    // search with the best point found so far.
    std::function<bool()> keepGoing;
};

struct MultiStartResult {
    bool found = false;  // false: psi was not finite anywhere the search looked
    std::vector<double> theta;
    double nugget = 0.0;
    double psi = 0.0;
    bool limitReached = false;  // the search that gave the result stopped at its limit
    bool stopped = false;       // keepGoing ended the search before it was done
    size_t evaluations = 0;     // all of them, every start counted
};

// Maximises the likelihood over theta within the bounds (and the nugget, when free) by local
// quasi-Newton searches from the best of many start points spread over the box, the given
// start among them. Large sample sets are searched on a spread subset first; the best
// result is then refined on all samples. The result does not depend on the thread count.
MultiStartResult multiStartSearch(Family family, const Samples& samples, const MultiStartSettings& settings,
                                  const std::vector<double>& start);

}  // namespace kriginglikelihood
