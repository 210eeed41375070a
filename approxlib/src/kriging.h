#pragma once

#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "baserspsrf.h"
#include "correlationfamilies.h"
#include "krigingfunctions.h"
#include "methoddefaults.h"
#include "scalers.h"

// Gaussian-process surface: a regression trend plus correlated deviations,
// y(x) = f(x) . beta + r(x) . gamma, in standardised inputs and output. The correlation
// parameters theta are chosen by a bounded pattern search on the likelihood criterion
// sigma^2 det(R)^(1/N), or on request by a multi-start quasi-Newton search of the likelihood
// with its gradient. A nugget on the diagonal of R makes the surface a regression: it no
// longer passes through the samples, but it builds on dense or duplicated designs and
// smooths noisy outputs.
class Kriging : public BaseRspSrf,
                public virtual kvRss::IWithErrorPredictor,
                public virtual kvRss::IWithBlockEvaluation,
                public virtual kvRss::IWithPickFreezeEvaluation,
                public virtual kvRss::IWithPathSampling,
                public virtual kvRss::IWithPredictiveLaw {
public:
    // How theta is found and what is added to the diagonal of R.
    struct FitOptions {
        bool likelihood = false;                           // the likelihood search instead of the pattern search
        unsigned starts = approxdefaults::kKrigingStarts;  // its local searches
        size_t maxEvaluations = approxdefaults::kKrigingEvaluations;  // of each local search
        enum class Nugget { None, Fixed, Auto } nuggetMode = Nugget::None;
        double nugget = 0.0;  // the fixed nugget
        // Correlation parameters taken as they are, one per input (on standardised inputs):
        // no search. Empty: searched.
        std::vector<double> theta;
        // Status with the likelihood of the fit: asked for by definitions that name any of
        // these options, so that the status of any other has the layout it always had.
        bool recordLikelihood = false;
    };

    // Takes ownership of both functions.
    Kriging(kvRss::ICorrelationFnc* correlation, kvRss::IRegressionFnc* regression, double thetaLower,
            double thetaUpper, size_t nInputs);
    ~Kriging() override;

    bool evaluate(const double* x, double* y) override;
    void evaluateBlock(const double* x, size_t count, double* y, unsigned char* ok) override;
    bool evaluatePickFreeze(const double* a, const double* b, size_t count, const size_t* columns, size_t nColumns,
                            double* y, unsigned char* ok) override;
    unsigned build(kvRss::IBuilder* builder, kvRss::ISamples* samples) override;
    bool canBuild(kvRss::ISamples* samples) override;
    const char* getFactoryName() const override { return "Kriging"; }

    // The mean squared error of the prediction at x, in squared output units:
    // sigma^2 (1 + v.v - rt.rt). +infinity and false when the surface is not usable.
    bool predictError(const double* x, double* error) override;

    // The predictive law at points (krigingpaths.cpp).
    std::unique_ptr<kvRss::IPredictiveLaw> predictiveLaw(const double* x, size_t m) override;

    // Paths of the fitted process (krigingpaths.cpp).
    std::unique_ptr<kvRss::IPathSample> samplePaths(const double* support, size_t m, size_t paths,
                                                    uint64_t seed) override;

    void setFitOptions(const FitOptions& options) { options_ = options; }
    // After a build or restore: the nugget of the model (0 without one) and the concentrated
    // log-likelihood of its standardised samples (NaN when not known).
    double nugget() const { return nugget_; }
    double logLikelihood() const { return logLikelihood_; }
    // What a fit found, as a model over neighbourhoods of a larger sample set takes it over:
    // theta and beta for the standardised inputs and output, and the means and spreads that
    // standardise them (inputs, then the output).
    struct Parameters {
        std::vector<double> theta, beta, mean, std;
        double nugget = 0.0;
    };
    Parameters parameters() const;
    // Every sample predicted by the model without it, with the parameters of this fit (theta,
    // beta and the nugget kept): y_i - gamma_i / (R^-1)_ii. In output units, sample order;
    // false when the factors cannot be had.
    bool leaveOneOutPredictions(std::vector<double>& predictions);
    // The likelihood search stopped at its evaluation limit in the last build.
    bool evaluationLimitReached() const { return limitReached_; }

protected:
    bool writeStatus(ICommand* status) override;
    bool readStatus(ICommand* status) override;

private:
    struct Workspace;
    struct ErrorModel {
        mtr::Full<double> L;   // Cholesky factor of the correlation matrix
        mtr::Full<double> ft;  // (L^-1 F)^T, p x N
        mtr::Full<double> qt;  // its QR factors
        mtr::Vector<double> rdiag;
        double sigma2 = 0.0;  // process variance in scaled output units
    };
    struct PatternSearch;
    struct PointTerms;

    int fit(mtr::Full<double>& P);
    // The factors behind the error prediction, made on first use; null when they cannot be.
    const ErrorModel* errorModel();
    // A usable surface with a warning: status 2, the text as message and result.
    unsigned warnBuild(kvRss::IBuilder* builder, const char* text);
    int objective(Workspace& ws, const mtr::Vector<double>& theta, double& value) const;
    void runPatternSearch(Workspace& ws);
    // The likelihood search; false when the likelihood was not defined at any start.
    bool runLikelihoodSearch(Workspace& ws);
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
    struct PickFreezeWeights {
        std::vector<double> weights, centres;
    };
    void pickFreezeLanes(const PickFreezeWeights& weighted, const double* a, const double* b, size_t count,
                         const size_t* columns, size_t nColumns, double* y, unsigned char* ok) const;
    bool usable() const;

    std::unique_ptr<kvRss::ICorrelationFnc> correlation_;
    std::unique_ptr<kvRss::IRegressionFnc> regression_;
    // Correlations with a vector kernel are evaluated in blocks of points.
    bool blockKernel_ = false;
    // The family of the correlation function, when it is one of correlationfamilies.h.
    correlation::Family family_ = correlation::Family::Gaussian;
    bool knownFamily_ = false;
    bool constantTrend_ = false;  // the regression is the constant term alone
    StdScaler scaler_;
    mtr::Vector<double> theta_;
    mtr::Full<double> beta_;
    mtr::Full<double> gamma_;
    double thetaLower_;
    double thetaUpper_;
    size_t points_ = 0;
    FitOptions options_;
    double nugget_ = 0.0;
    double logLikelihood_ = std::numeric_limits<double>::quiet_NaN();
    bool limitReached_ = false;
    bool stopped_ = false;
    kvRss::IBuilder* building_ = nullptr;  // during build only

    std::vector<double> mean_, std_;  // nInputs + 1, copies of the scaler's vectors
    mtr::Full<double> centres_;       // points_ x nInputs, scaled sample inputs
    // Factors behind the error prediction, made on its first use after a build or restore
    // (under the lock: two threads may ask for it first at once).
    std::unique_ptr<ErrorModel> errorModel_;
    std::mutex errorModelLock_;
};
