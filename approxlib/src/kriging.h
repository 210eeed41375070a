#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "baserspsrf.h"
#include "krigingfunctions.h"
#include "scalers.h"

// Gaussian-process surface: a regression trend plus correlated deviations,
// y(x) = f(x) . beta + r(x) . gamma, in standardised inputs and output. The correlation
// parameters theta are chosen by a bounded pattern search on the likelihood criterion
// sigma^2 det(R)^(1/N).
class Kriging : public BaseRspSrf,
                public virtual kvRss::IWithErrorPredictor,
                public virtual kvRss::IWithBlockEvaluation {
public:
    // Takes ownership of both functions.
    Kriging(kvRss::ICorrelationFnc* correlation, kvRss::IRegressionFnc* regression, double thetaLower,
            double thetaUpper, size_t nInputs);
    ~Kriging() override;

    bool evaluate(const double* x, double* y) override;
    void evaluateBlock(const double* x, size_t count, double* y, unsigned char* ok) override;
    unsigned build(kvRss::IBuilder* builder, kvRss::ISamples* samples) override;
    bool canBuild(kvRss::ISamples* samples) override;
    const char* getFactoryName() const override { return "Kriging"; }

    // The mean squared error of the prediction at x, in squared output units:
    // sigma^2 (1 + v.v - rt.rt). +infinity and false when the surface is not usable.
    bool predictError(const double* x, double* error) override;

protected:
    bool writeStatus(ICommand* status) override;
    bool readStatus(ICommand* status) override;

private:
    struct Workspace;
    struct ErrorModel;
    struct ThetaSearch;
    struct PointTerms;

    int fit(mtr::Full<double>& P);
    int objective(Workspace& ws, const mtr::Vector<double>& theta, double& value) const;
    void search(Workspace& ws);
    // Caches MEAN, STD and the samples' inputs scaled with them; false (nothing changed)
    // when a scaled input is not a finite number.
    bool prepareCentres(const mtr::Vector<double>& mean, const mtr::Vector<double>& std,
                        const mtr::Full<double>& inputs);
    // The correlations of x with every sample and its regression terms.
    bool termsAt(const double* x, PointTerms& terms) const;
    // The trend f(q).beta of the scaled point q; false when its terms do not fit beta.
    bool trendAt(const double* q, mtr::Full<double>& query, mtr::Full<double>& f, double& trend) const;
    // Points first .. first+count-1 (at most kLanes of them) through the vector kernel.
    void evaluateLanes(const double* x, size_t count, double* y, unsigned char* ok) const;
    bool usable() const;

    std::unique_ptr<kvRss::ICorrelationFnc> correlation_;
    std::unique_ptr<kvRss::IRegressionFnc> regression_;
    // Correlations with a vector kernel are evaluated in blocks of points.
    bool blockKernel_ = false;
    bool gaussian_ = false;
    bool constantTrend_ = false;  // the regression is the constant term alone
    StdScaler scaler_;
    mtr::Vector<double> theta_;
    mtr::Full<double> beta_;
    mtr::Full<double> gamma_;
    double thetaLower_;
    double thetaUpper_;
    size_t points_ = 0;

    std::vector<double> mean_, std_;  // nInputs + 1, copies of the scaler's vectors
    mtr::Full<double> centres_;       // points_ x nInputs, scaled sample inputs
    // Factors behind the error prediction, made on its first use after a build or restore
    // (under the lock: two threads may ask for it first at once).
    std::unique_ptr<ErrorModel> errorModel_;
    std::mutex errorModelLock_;
};
