#pragma once

#include <vector>

#include "baserspsrf.h"

// Answers with the inverse-distance-weighted mean of the outputs of the k sample points
// nearest to the query, each input scaled to the range of its samples. Nothing is fitted:
// building checks and keeps the samples.
class KNearest : public BaseRspSrf, public virtual kvRss::IWithBlockEvaluation {
public:
    KNearest(size_t nInputs, double exponent, size_t k);

    bool evaluate(const double* x, double* y) override;
    void evaluateBlock(const double* x, size_t count, double* y, unsigned char* ok) override;
    unsigned build(kvRss::IBuilder* builder, kvRss::ISamples* samples) override;
    bool canBuild(kvRss::ISamples* samples) override;
    const char* getFactoryName() const override { return "KNearest"; }

protected:
    bool writeStatus(ICommand* status) override;
    bool readStatus(ICommand* status) override;

private:
    struct Parameters {
        size_t k;
        double exponent;
    };
    // Scales the samples once for all evaluations; false when they cannot all be read.
    bool prepare(const kvRss::ISamples& samples);
    struct Scratch;
    bool evaluatePoint(const double* x, double* y, Scratch& scratch) const;

    Parameters parameters_;
    // The samples as every evaluation sees them: the inputs that vary (an input whose
    // samples all share one value is the same distance from every point and is left out),
    // their offsets and ranges, the scaled inputs input by input, and the outputs.
    std::vector<size_t> varying_;
    std::vector<double> lo_, range_;
    std::vector<double> columns_;  // varying_.size() x points
    std::vector<double> outputs_;
};
