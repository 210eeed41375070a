#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <cmdlib/command.h>
#include <expression/ievaluator.h>
#include <kvbase/kvexport.h>
#include <matrix/mtr.h>

// The interfaces through which the model library creates, builds, saves, restores and
// evaluates response surfaces. A surface has nInputs inputs and one output.
namespace kvRss {

// Build status of a surface.
enum BuildStatus : unsigned {
    NOT_BUILT = 0,
    BUILT = 1,
    BUILT_WITH_WARNINGS = 2,
    BUILD_FAILED = 3,
};

// What a surface samples from: rows of nInputs input values followed by nOutputs outputs.
class ISamples {
public:
    virtual ~ISamples() = default;
    virtual size_t getNInputs() const = 0;
    virtual size_t getNOutputs() const = 0;
    virtual size_t getNPoints() const = 0;
    // Rows first .. first+count-1 into out; which: 0 all columns, 1 inputs, 2 outputs.
    // False (out untouched) when the rows are not all there.
    virtual bool getPoints(mtr::Full<double>& out, size_t first, size_t count, unsigned which) const = 0;
};

// Column-wise scaling of a matrix whose columns are variables.
class IScaler {
public:
    virtual ~IScaler() = default;
    virtual bool set(const char* name, const mtr::Vector<double>& values) = 0;
    virtual bool get(const char* name, mtr::Vector<double>& values) const = 0;
    virtual bool scale(mtr::Full<double>& m) const = 0;
    virtual bool unscale(mtr::Full<double>& m) const = 0;
};

// Where methods send their messages: level 0 information, 1 warning, 2 error.
class IMessanger {
public:
    virtual ~IMessanger() = default;
    virtual bool message(int level, const char* text) = 0;
};

// Drives a build and records its outcome.
class IBuilder : public virtual IMessanger {
public:
    // False asks a long fit to stop.
    virtual bool isRunning() = 0;
    // A named result of a build (the caller destroys data afterwards).
    virtual bool reportResult(const char* name, ICommand* data) = 0;
    virtual void setResult(unsigned code, const char* text) = 0;
    virtual const char* getResultText() const = 0;
    virtual unsigned getResultCode() const = 0;
};

// A builder that may also stop the searches of methods that do not ask isRunning (Kriging's
// likelihood search), which builders answering false by convention must not cut short.
// Asked often and from several threads of one build at once: false ends the search with the
// best it has found.
class IBuildControl {
public:
    virtual ~IBuildControl() = default;
    virtual bool keepBuilding() = 0;
};

// Any number of threads may evaluate one surface at once (evaluate, predictError,
// evaluateBlock); building or restoring it must wait until none does.
class IRspSrf {
public:
    virtual ~IRspSrf() = default;
    virtual size_t getNInputs() const = 0;
    virtual size_t getNOutputs() const = 0;
    // x holds nInputs values; y receives one value per output. False leaves y untouched.
    virtual bool evaluate(const double* x, double* y) = 0;
    virtual unsigned build(IBuilder* builder, ISamples* samples) = 0;
    virtual bool canBuild(ISamples* samples) = 0;
    virtual unsigned getBuildStatus() const = 0;
    // The registry name of the method.
    virtual const char* getFactoryName() const = 0;
    // A new RSPSRF_STATUS command owned by the caller, or null.
    virtual ICommand* getStatus() = 0;
    // Restores the surface from a RSPSRF_STATUS command; false changes nothing.
    virtual bool setStatus(ICommand* status) = 0;
};

// A user-defined surface: a formula with parameters.
class IWithEvaluator : public virtual IRspSrf {
public:
    virtual IEvaluator* getEvaluator() = 0;
};

// A surface that can also predict its own error at a point.
class IWithErrorPredictor : public virtual IRspSrf {
public:
    virtual bool predictError(const double* x, double* error) = 0;
};

// Functions drawn from the predictive law of a surface that is a fitted random process
// (Kriging): each path is a plausible true response given the samples, so an answer computed
// on every path shows how much of it the surface's own uncertainty can move.
class IPathSample {
public:
    virtual ~IPathSample() = default;
    virtual size_t paths() const = 0;
    // x holds count rows of nInputs values; values receives count rows of paths() values. ok[i]
    // becomes 1 when point i was computed. Safe on many threads at once.
    virtual void evaluate(const double* x, size_t count, double* values, unsigned char* ok) const = 0;
};

class IWithPathSampling {
public:
    virtual ~IWithPathSampling() = default;
    // Paths drawn jointly at the surface's samples and at m support points (rows of nInputs
    // values), each completed between them by the surface's own interpolation; seeded, so the
    // same call gives the same paths. Null when the surface is not built or the draw fails.
    // The paths use the surface, which must outlive them.
    virtual std::unique_ptr<IPathSample> samplePaths(const double* support, size_t m, size_t paths, uint64_t seed) = 0;
};

// The predictive law of a surface that is a Gaussian process given its samples (Kriging) at
// a set of points: their predicted means and variances, and their covariances with any other
// point. Batches of new points are chosen with it, each as if the earlier ones had been
// simulated already.
class IPredictiveLaw {
public:
    virtual ~IPredictiveLaw() = default;
    virtual size_t size() const = 0;
    // Output units, one value per point of the set.
    virtual const double* means() const = 0;
    virtual const double* variances() const = 0;
    // The predictive covariance of each point of the set with the point y (size() values),
    // and y's own mean and variance. False when y cannot be predicted. Safe on many threads.
    virtual bool covarianceWith(const double* y, double* covariance, double& mean, double& variance) const = 0;
    // The predictive covariances of the points of this set with those of another law of the
    // same surface: size() rows of other.size() values, in one matrix product. False for a
    // law of another surface or when memory runs out.
    virtual bool covariancesWith(const IPredictiveLaw& other, double* covariances) const = 0;
};

class IWithPredictiveLaw {
public:
    virtual ~IWithPredictiveLaw() = default;
    // The law at the m points x (rows of nInputs values); null when the surface is not built
    // or the points cannot be predicted. The law uses the surface, which must outlive it.
    virtual std::unique_ptr<IPredictiveLaw> predictiveLaw(const double* x, size_t m) = 0;
};

// A surface that evaluates many points in one call, faster than point by point: every
// point's values are bit for bit those evaluate gives it.
class IWithBlockEvaluation {
public:
    virtual ~IWithBlockEvaluation() = default;
    // x holds count rows of nInputs values, y receives count rows of nOutputs values; ok[i]
    // becomes 1 when point i was computed, else 0 (its row of y is then left as it was).
    virtual void evaluateBlock(const double* x, size_t count, double* y, unsigned char* ok) = 0;
};

// A surface that predicts each of its samples as the same method fitted without that sample
// would, far faster than refitting: leave-one-out cross-validation in one call.
class IWithLeaveOneOut {
public:
    virtual ~IWithLeaveOneOut() = default;
    // values receives nPoints rows of nOutputs values in the samples' order; false when the
    // surface is not built or a prediction cannot be made.
    virtual bool predictLeftOut(double* values) = 0;
};

// A surface that evaluates the points of a pick-freeze design faster than one by one: with
// rows a and b, the point a, the point b and a with one column taken from b, for each of a list
// of columns. The values are evaluate's up to rounding: they may differ from its bits by a few
// units in their last places, and are the same for the same call on every machine.
class IWithPickFreezeEvaluation {
public:
    virtual ~IWithPickFreezeEvaluation() = default;
    // a and b hold count rows of nInputs values, columns nColumns indices below nInputs. For
    // each row, y receives nOutputs values at a, at b, then at a with column columns[c] taken
    // from b for each c: 2 + nColumns points a row, and ok 1 or 0 for each of them (a row of y
    // not computed is left as it was). False, with nothing written, when the surface cannot
    // take this way for its current state: the caller then evaluates the points itself.
    virtual bool evaluatePickFreeze(const double* a, const double* b, size_t count, const size_t* columns,
                                    size_t nColumns, double* y, unsigned char* ok) = 0;
};

class IRspSrfFactory {
public:
    virtual ~IRspSrfFactory() = default;
    // A new surface from a method definition, or null (the reasons go to the messenger).
    virtual IRspSrf* create(ICommand* definition, IMessanger* messenger, IEvaluator* evaluator) = 0;
    virtual const char* getName() const = 0;
};

}  // namespace kvRss

extern "C" {
// Registers the method factories on the first call; 0. The argument is not used.
KV_EXPORT int rssStartup(void* host);
KV_EXPORT int kvAutoRegister(void* host);
KV_EXPORT void kvUnregister();
// A new surface of the named method (ASCII case-insensitive), or null for an unknown name.
KV_EXPORT kvRss::IRspSrf* createResponseSurface(const char* method, ICommand* definition, kvRss::IMessanger* messenger,
                                                kvRss::IEvaluator* evaluator);
}
