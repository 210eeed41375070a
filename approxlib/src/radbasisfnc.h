#pragma once

#include <vector>

#include "baserspsrf.h"
#include "scalers.h"

// Interpolates the samples with one radial function centred on each of them; the weights
// make the surface pass through every sample. Inputs and output live in [0, 1], scaled by
// the ranges of the samples.
class RadBasisFnc : public BaseRspSrf, public virtual kvRss::IWithBlockEvaluation {
public:
    // Radial functions by their stored code; any other code behaves as LINEAR.
    enum Basis : unsigned { LINEAR = 0, CUBIC = 1, THIN = 2, GAUSS = 3 };

    RadBasisFnc(size_t nInputs, unsigned basis);

    bool evaluate(const double* x, double* y) override;
    void evaluateBlock(const double* x, size_t count, double* y, unsigned char* ok) override;
    unsigned build(kvRss::IBuilder* builder, kvRss::ISamples* samples) override;
    bool canBuild(kvRss::ISamples* samples) override;
    const char* getFactoryName() const override { return "RadBasisFnc"; }

protected:
    bool writeStatus(ICommand* status) override;
    bool readStatus(ICommand* status) override;

private:
    double phiOfDistance(double r) const;
    double phiOfSquare(double r2) const;
    // Caches the scaling of MIN and MAX and the support points' inputs scaled with it;
    // false (nothing changed) when a scaled input is not a finite number.
    bool prepareCentres(const mtr::Vector<double>& lo, const mtr::Vector<double>& hi, const mtr::Full<double>& inputs);

    size_t points_ = 0;
    LinScaler scaler_;
    unsigned basis_;
    mtr::Full<double> lambda_;
    double c_;

    // Copies of what every evaluation needs, so that one does not fetch and rescale the
    // samples point by point.
    std::vector<double> offset_, spread_;  // nInputs + 1: MIN and MAX - MIN
    mtr::Full<double> centres_;            // points_ x nInputs, scaled
};
