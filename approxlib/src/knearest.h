#pragma once

#include "baserspsrf.h"

// Answers with the inverse-distance-weighted mean of the outputs of the k sample points
// nearest to the query, each input scaled to the range of its samples. Nothing is fitted:
// building checks and keeps the samples.
class KNearest : public BaseRspSrf {
public:
    KNearest(size_t nInputs, double exponent, size_t k);

    bool evaluate(const double* x, double* y) override;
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
    Parameters parameters_;
};
