#pragma once

// What the front ends call: models are known to them only by integer handles (1 and up)
// issued by one table per process. Names returned stay valid until their handle is freed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ILogger;

namespace modellib {

// Starts the method libraries and makes the logger (null: the root logger) the one the
// model library reports to. False when a method library does not start.
bool start(ILogger* logger);
// The same with a logger the model library shares, so that stopLogging on another thread
// cannot destroy it under a report still running.
bool start(std::shared_ptr<ILogger> logger);
// Messages are dropped from now on, until the next start: the logger is going away.
void stopLogging();
// A handle, or -1 for a status file that is missing or unreadable, -2 for one that does
// not describe a valid model.
int load(const char* statusFile);
// The same, with why it failed (a few words for a message) in `why` unless null.
int load(const char* statusFile, std::string* why);
// A handle for the model whose status file has these bytes, or -2 (with why, unless null).
int loadFromMemory(const void* bytes, size_t size, std::string* why = nullptr);
// -1 for an unknown handle.
int getNInputs(int handle);
int getNOutputs(int handle);
// Null for an unknown handle or an index out of range.
const char* getInputName(int handle, int index);
const char* getOutputName(int handle, int index);
// inputs holds getNInputs values, outputs receives getNOutputs values. False when the
// handle is unknown, the model is not built or the method cannot compute the point.
bool evaluate(int handle, const double* inputs, double* outputs);
// count points at once on up to `threads` threads (0: one per core); every point exactly as
// evaluate computes it. inputs holds count rows of getNInputs values, outputs receives count
// rows of getNOutputs values; ok, when not null, 1 for each point computed and 0 for each
// that was not (whose outputs are NaN). The number of points not computed, or -1 for an
// unknown handle or missing arrays.
long long evaluateMany(int handle, const double* inputs, size_t count, double* outputs, unsigned char* ok,
                       unsigned threads);
// The points of a pick-freeze design, on this thread: a and b hold count rows of getNInputs
// values, columns nColumns input indices. For each row, outputs receives the values at a, at
// b, then at a with column columns[c] taken from b for each c (2 + nColumns rows of
// getNOutputs values a row), and ok 1 or 0 for each of those points. A model with a way to
// share the work among a row's points (Kriging) gives evaluate's values up to rounding (a
// few units in the last place); any other gives evaluate's bits. outputs and ok must not
// overlap a or b. The number of points not computed, or -1 for an unknown
// handle, missing arrays or a column out of range.
long long evaluatePickFreeze(int handle, const double* a, const double* b, size_t count, const size_t* columns,
                             size_t nColumns, double* outputs, unsigned char* ok);
// The predicted mean squared error of a Kriging model at count points, on every core: errors
// receives one value each (NaN where it cannot be computed; it may overlap the inputs), ok,
// unless null, 1 or 0 for each. The number of points not computed, or -1 for a model with
// no error predictor or missing arrays.
long long predictErrorMany(int handle, const double* inputs, size_t count, double* errors, unsigned char* ok);

// The predictive law of a Kriging model at m points (rows of inputs): their means and
// variances, and their covariances with any other point (see kvRss::IPredictiveLaw); it
// keeps its model alive. Null for a model without one, or points it cannot predict.
class PredictiveLaw {
public:
    virtual ~PredictiveLaw() = default;
    virtual size_t size() const = 0;
    virtual const double* means() const = 0;
    virtual const double* variances() const = 0;
    virtual bool covarianceWith(const double* y, double* covariance, double& mean, double& variance) const = 0;
    // The covariances with the points of another law of the same model, size() rows of
    // other.size() values. False for a law of another model.
    virtual bool covariancesWith(const PredictiveLaw& other, double* covariances) const = 0;
};
std::shared_ptr<const PredictiveLaw> predictiveLaw(int handle, const double* x, size_t m);
// The samples a model was fitted on, for models that keep them (Kriging, radial basis
// functions, k-nearest, networks): rows of inputs and rows of outputs. False for an unknown
// handle or a model that keeps none.
bool getSamples(int handle, std::vector<double>& inputs, std::vector<double>& outputs);

// Each sample's prediction by the model's own method refitted without it, for a model that
// keeps its samples: the samples fall in `folds` groups (sample i in group i mod folds), and
// each group is predicted by the method fitted, with the model's own definition, on the
// others. `inputs` and `outputs` receive the samples (as getSamples gives them), `predicted`
// a row of outputs per sample. False, with why, for a model without samples, a fold the method
// cannot fit or a point it cannot compute.
bool crossValidatedSamples(int handle, size_t folds, std::vector<double>& inputs, std::vector<double>& outputs,
                           std::vector<double>& predicted, std::string& why);

// Functions drawn from the predictive law of a model that is a fitted random process
// (Kriging), each a plausible true response given the samples; they keep their model alive.
class PathSample {
public:
    virtual ~PathSample() = default;
    virtual size_t paths() const = 0;
    // count rows of inputs; values receives count rows of paths() values, ok 1 or 0 a point.
    // Safe on many threads at once.
    virtual void evaluate(const double* inputs, size_t count, double* values, unsigned char* ok) const = 0;
};
// paths functions drawn jointly at the model's samples and at m support points (rows of
// inputs), seeded. Null for a model that draws none, or when the draw cannot be made.
std::shared_ptr<const PathSample> samplePaths(int handle, const double* support, size_t m, size_t paths, uint64_t seed);
// The smallest and largest value input `index` took over the samples the model was fitted
// on, for models that keep their samples in their status (Kriging, radial basis functions,
// networks). False for an unknown handle or index and for a model that keeps none.
bool getInputSampleRange(int handle, int index, double* low, double* high);
// False for a handle that is not loaded.
bool free(int handle);
void releaseAll();

}  // namespace modellib
