#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "baserspsrf.h"
#include "correlationfamilies.h"
#include "kriging.h"
#include "methoddefaults.h"
#include "neighbourtree.h"

// Kriging for sample sets too large for one correlation matrix, in two parts:
// - an exact Kriging fitted on a spread subset of the samples (at most half of them), which
//   gives the correlation parameters, the nugget and the global shape of the function;
// - at every point, the Kriging predictor of what that model leaves over (its residuals at the
//   samples) conditioned on the samples nearest to the point, nearest in the metric of the
//   correlation, so that inputs the correlation ignores do not choose neighbours.
// Smooth functions owe most to the first part, functions with local features to the second.
// The predicted error is the local Kriging variance v, calibrated by leave-one-out over the
// samples outside the subset (each predicted without itself, by a model that never saw it): a
// floor c under v fitted to those errors by likelihood (see errorFloor), and the variance s^2
// chosen so that 95 % of them fall within 1.96 sqrt(s^2 (v + c)). The errors are those of new
// samples: with a nugget for noisy outputs, the intervals include the noise.
// Memory and time are linear in the samples (times log N for the neighbour search).
class LocalKriging : public BaseRspSrf,
                     public virtual kvRss::IWithErrorPredictor,
                     public virtual kvRss::IWithBlockEvaluation,
                     public virtual kvRss::IWithLeaveOneOut {
public:
    struct Options {
        Kriging::FitOptions fit;  // of the subset's exact fit
        double thetaLower = approxdefaults::kThetaLowerPattern, thetaUpper = approxdefaults::kThetaUpper;
        size_t neighbours = approxdefaults::kLocalKrigingNeighbours;  // each prediction conditions on these
        size_t subset = approxdefaults::kLocalKrigingSubset;          // samples of the exact fit, at most
    };
    // What leave-one-out found in the last build, in output units.
    struct LeaveOneOut {
        size_t points = 0;      // samples predicted without themselves
        double rmse = 0.0;      // of their residuals
        double q2 = 0.0;        // 1 - mean squared residual / variance of their outputs
        double coverage = 0.0;  // share within the calibrated 95 % interval (0.95 by design)
    };

    LocalKriging(correlation::Family family, const char* regression, size_t nInputs, const Options& options);
    ~LocalKriging() override;

    bool evaluate(const double* x, double* y) override;
    void evaluateBlock(const double* x, size_t count, double* y, unsigned char* ok) override;
    unsigned build(kvRss::IBuilder* builder, kvRss::ISamples* samples) override;
    bool canBuild(kvRss::ISamples* samples) override;
    const char* getFactoryName() const override { return "LocalKriging"; }
    // The calibrated mean squared error of the prediction at x, in squared output units.
    bool predictError(const double* x, double* error) override;
    // Each sample as the model would predict it without that sample (and its copies: samples
    // at the same inputs count as one point), with the parameters of this fit: the samples of
    // the subset by the exact fit's closed form, the others by their neighbours alone.
    bool predictLeftOut(double* values) override;

    const LeaveOneOut& leaveOneOut() const { return leaveOneOut_; }

protected:
    bool writeStatus(ICommand* status) override;
    bool readStatus(ICommand* status) override;

private:
    struct Scratch;
    struct Correction {
        double mean = 0.0;    // of the residual, in units of the output's spread
        double latent = 0.0;  // its variance, in units of the process variance
        bool regularised = false;
    };
    std::unique_ptr<Kriging> newExactModel() const;
    // The neighbour tree and residuals from the samples and the exact model; false when a
    // number is not usable. The tree holds each distinct input point once.
    // All samples into points when they suit the model (counts, shape, finite values).
    bool readSamples(kvRss::ISamples* samples, mtr::Full<double>& points) const;
    bool prepare(const mtr::Full<double>& points);
    // The local correction at the standardised point xs, leaving out the point at tree
    // position skip (NeighbourTree::kNone: none).
    bool correctionAt(const double* xs, size_t skip, Scratch& scratch, Correction& out) const;
    bool standardised(const double* x, Scratch& scratch) const;
    // What a unit of the scaled output is in the output's own units (1 for a constant output).
    double outputSpread() const { return std_.back() != 0.0 ? std_.back() : 1.0; }
    // Leave-one-out over (a spread share of) the samples outside the subset: the calibrated
    // variance and the statistics. False when no variance can be had.
    bool calibrate(const mtr::Full<double>& points, size_t& regularised);
    static double errorFloor(const std::vector<double>& errors, const std::vector<double>& variances);
    bool built() const;

    correlation::Family family_;
    std::string regressionName_;
    Options options_;
    std::unique_ptr<kvRss::ISamples> subsetSamples_;  // what exact_ was fitted to, while it borrows them
    std::unique_ptr<Kriging> exact_;                  // on the subset
    std::vector<int32_t> subset_;                     // its samples, ascending

    std::vector<double> theta_, mean_, std_;  // the exact model's
    double nugget_ = 0.0;
    double sigma2_ = 0.0;  // calibrated variance of the residual process, in the output's spread
    double floor_ = 0.0;   // added to every predicted variance, in units of sigma2_
    LeaveOneOut leaveOneOut_;

    // The standardised inputs times the metric weights (so that the correlation of two points
    // is that of unit theta between them), in the tree; the residuals of the exact model in its
    // order, in units of the output's spread.
    std::vector<double> weights_;
    NeighbourTree tree_;
    std::vector<double> residuals_;
    std::vector<uint32_t> positionOf_;     // of every sample's point in the tree
    std::vector<unsigned char> inSubset_;  // by tree position: a point of the exact fit
    size_t merged_ = 0;                    // samples that repeat another's inputs
};
