#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "baserspsrf.h"
#include "nonlinearleastsquares.h"

// A surface that is a user's formula: evaluating it is evaluating the formula, building it
// fits the formula's parameters to samples. The formula's evaluator belongs to the caller
// and must outlive the surface; the parameters live in it, so a status command carries
// them and a restore puts them back there.
class RspSrfWithEvaluator : public BaseRspSrf,
                            public virtual kvRss::IWithEvaluator,
                            public virtual kvRss::IWithBlockEvaluation {
public:
    RspSrfWithEvaluator(kvRss::IEvaluator* evaluator, const char* className);

    kvRss::IEvaluator* getEvaluator() override { return evaluator_; }
    bool evaluate(const double* x, double* y) override;
    void evaluateBlock(const double* x, size_t count, double* y, unsigned char* ok) override;

    // With statistics on, a build hands its fit statistics to the builder as "summary".
    void setStatistics(bool on) { statistics_ = on; }
    bool getStatistics() const { return statistics_; }

protected:
    bool writeStatus(ICommand* status) override;
    bool readStatus(ICommand* status) override;

    // The base conditions, and every sample value a number: one NaN or infinity would make
    // every fitted parameter one as well.
    bool canBuildWith(kvRss::ISamples* samples, size_t leastPoints);
    bool isRunning(kvRss::IBuilder* builder) const { return !builder || builder->isRunning(); }

    std::vector<double> parameters() const;
    void setParameters(const std::vector<double>& values);
    // The formula at the inputs of a sample row; NaN when it cannot be evaluated there.
    double valueAt(const double* inputs);

    // Sends the fit statistics to the builder when they are asked for. residuals holds
    // output minus formula at every sample; extra properties (owned) follow the common ones.
    void reportStatistics(kvRss::IBuilder* builder, const std::vector<double>& outputs,
                          const std::vector<double>& residuals, std::vector<IProperty*> extra = {});

    kvRss::IEvaluator* evaluator_;

private:
    bool statistics_ = false;
    // Evaluators that can evaluate without changing themselves serve every thread at once;
    // any other is fed its inputs and evaluated under the lock.
    const kvRss::IConcurrentEvaluator* concurrent_ = nullptr;
    const kvRss::IBatchEvaluator* batch_ = nullptr;  // many points in one call, where it can
    std::mutex evaluatorLock_;
};

// The formula taken as linear in its parameters, fitted by ordinary least squares.
class UserPolyRspSrf : public RspSrfWithEvaluator {
public:
    explicit UserPolyRspSrf(kvRss::IEvaluator* evaluator);

    unsigned build(kvRss::IBuilder* builder, kvRss::ISamples* samples) override;
    bool canBuild(kvRss::ISamples* samples) override;
    const char* getFactoryName() const override { return "UserPolyRspSrf"; }
};

// Any formula, its parameters fitted by nonlinear least squares.
class UserPrmRspSrf : public RspSrfWithEvaluator {
public:
    // When the least-squares fit ends; a definition may set them, these are the defaults.
    struct FitLimits {
        double objectiveTolerance = 1e-4;  // relative decrease still worth an iteration
        double variableTolerance = 1e-4;   // relative change of every parameter
        double residualTolerance = 1e-4;   // largest residual against the start's; 0: no such test
        size_t maxIterations = 0;          // 0: the solver's own, 300 for the trust region, 100 for the line search
        size_t maxEvaluations = 1000;
        // Trust region unless the definition asks for the line search older fits used.
        leastsquare::LstSquare::Method solver = leastsquare::LstSquare::Method::TrustRegion;
    };

    explicit UserPrmRspSrf(kvRss::IEvaluator* evaluator);

    void setFitLimits(const FitLimits& limits) { limits_ = limits; }
    unsigned build(kvRss::IBuilder* builder, kvRss::ISamples* samples) override;
    bool canBuild(kvRss::ISamples* samples) override;
    const char* getFactoryName() const override { return "UserPrmRspSrf"; }

private:
    FitLimits limits_;
};
