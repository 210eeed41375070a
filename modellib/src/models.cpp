/*
 * Exposes loaded models to front ends through integer handles. Loading, evaluating and freeing
 * pass straight to the shared entity manager. Functions that need a model's surface borrow the
 * model with share() and hold that shared pointer for as long as they work. Sampled paths and
 * predictive laws are wrapped in small classes that keep the model alive beside the object drawn
 * from its surface. Training samples are read back from the surface's status, and cross-validation
 * refits the model's own method on subsets of those samples. Most entry points run inside guarded,
 * so failure shows as a null, false, negative or empty result.
 */
#include <modellib/models.h>

#include <algorithm>
#include <memory>
#include <utility>

#include <approxlib/rspsrf.h>
#include <approxlib/rssamples.h>
#include <cmdlib/typedread.h>
#include <modellib/builders.h>
#include <modellib/entitymanager.h>
#include <modellib/guarded.h>

namespace modellib {

// Each call turns an exception (memory a damaged file asks for, above all) into the
// failure result of its kind, so no front end ever sees one.
bool start(ILogger* logger) {
    return guarded(false, [&] { return entityManager().start(logger); });
}
bool start(std::shared_ptr<ILogger> logger) {
    return guarded(false, [&] { return entityManager().start(std::move(logger)); });
}
void stopLogging() { entityManager().stopLogging(); }
int load(const char* statusFile) { return load(statusFile, nullptr); }
int load(const char* statusFile, std::string* why) {
    if (why) why->clear();
    // guarded yields -2 when the manager throws. Any handle below 1 counts as failure, and a
    // reason is filled in only if the manager left none.
    const int handle = guarded(-2, [&] { return entityManager().load(statusFile, why); });
    // An exception (a damaged file that asks for more memory than there is) says nothing.
    if (handle < 1 && why && why->empty()) *why = "the file could not be read into a model";
    return handle;
}
int loadFromMemory(const void* bytes, size_t size, std::string* why) {
    if (why) why->clear();
    // Failure is handled as in load: -2 after an exception, and a generic reason only when nothing
    // more precise was written.
    const int handle = guarded(-2, [&] { return entityManager().loadFromMemory(bytes, size, why); });
    if (handle < 1 && why && why->empty()) *why = "the bytes could not be read into a model";
    return handle;
}
int getNInputs(int handle) { return entityManager().getNInputs(handle); }
int getNOutputs(int handle) { return entityManager().getNOutputs(handle); }
const char* getInputName(int handle, int index) { return entityManager().getInputName(handle, index); }
const char* getOutputName(int handle, int index) { return entityManager().getOutputName(handle, index); }
bool evaluate(int handle, const double* inputs, double* outputs) {
    return guarded(false, [&] { return entityManager().evaluate(handle, inputs, outputs); });
}
long long evaluateMany(int handle, const double* inputs, size_t count, double* outputs, unsigned char* ok,
                       unsigned threads) {
    // -1 marks an exception; every other result comes from the manager unchanged.
    return guarded(-1LL, [&] { return entityManager().evaluateMany(handle, inputs, count, outputs, ok, threads); });
}
long long evaluatePickFreeze(int handle, const double* a, const double* b, size_t count, const size_t* columns,
                             size_t nColumns, double* outputs, unsigned char* ok) {
    return guarded(
        -1LL, [&] { return entityManager().evaluatePickFreeze(handle, a, b, count, columns, nColumns, outputs, ok); });
}

namespace {

// Keeps the model shared while its drawn paths live, and passes every call through to them.
class SurfacePaths final : public PathSample {
public:
    SurfacePaths(std::shared_ptr<MetaModel> model, std::unique_ptr<kvRss::IPathSample> paths)
        : model_(std::move(model)), paths_(std::move(paths)) {}
    size_t paths() const override { return paths_->paths(); }
    void evaluate(const double* inputs, size_t count, double* values, unsigned char* ok) const override {
        paths_->evaluate(inputs, count, values, ok);
    }

private:
    // Members are destroyed in reverse order of declaration, so paths_ goes before model_.
    // Declaring them the other way round would free the surface under the paths.
    std::shared_ptr<MetaModel> model_;  // outlives the paths, which use its surface
    std::unique_ptr<kvRss::IPathSample> paths_;
};

}  // namespace

// Null when the handle names no model, its surface cannot sample paths, it has more than one
// output, or the sampler returns nothing. The arguments reach the surface's sampler unchanged.
std::shared_ptr<const PathSample> samplePaths(int handle, const double* support, size_t m, size_t paths,
                                              uint64_t seed) {
    return guarded(std::shared_ptr<const PathSample>{}, [&]() -> std::shared_ptr<const PathSample> {
        std::shared_ptr<MetaModel> model = entityManager().share(handle);
        auto* sampler = model ? dynamic_cast<kvRss::IWithPathSampling*>(model->getSurface()) : nullptr;
        if (!sampler || model->getSurface()->getNOutputs() != 1) return nullptr;
        std::unique_ptr<kvRss::IPathSample> drawn = sampler->samplePaths(support, m, paths, seed);
        if (!drawn) return nullptr;
        return std::make_shared<SurfacePaths>(std::move(model), std::move(drawn));
    });
}

long long predictErrorMany(int handle, const double* inputs, size_t count, double* errors, unsigned char* ok) {
    return guarded(-1LL, [&] { return entityManager().predictErrorMany(handle, inputs, count, errors, ok); });
}
namespace {

// Keeps the model shared while its predictive law lives; only covariancesWith adds a check of its
// own.
class SurfaceLaw final : public PredictiveLaw {
public:
    SurfaceLaw(std::shared_ptr<MetaModel> model, std::unique_ptr<kvRss::IPredictiveLaw> law)
        : model_(std::move(model)), law_(std::move(law)) {}
    size_t size() const override { return law_->size(); }
    const double* means() const override { return law_->means(); }
    const double* variances() const override { return law_->variances(); }
    bool covarianceWith(const double* y, double* covariance, double& mean, double& variance) const override {
        return law_->covarianceWith(y, covariance, mean, variance);
    }
    bool covariancesWith(const PredictiveLaw& other, double* covariances) const override {
        // Only a law of this wrapper type over the very same model (the same shared pointer, not
        // merely an equal one) can be paired, so both inner laws come from one surface. Anything
        // else gives false without calling into them.
        const auto* law = dynamic_cast<const SurfaceLaw*>(&other);
        if (!law || law->model_ != model_) return false;
        return guarded(false, [&] { return law_->covariancesWith(*law->law_, covariances); });
    }

private:
    // As in SurfacePaths, law_ is declared last so that it is destroyed before model_.
    std::shared_ptr<MetaModel> model_;  // outlives the law, which uses its surface
    std::unique_ptr<kvRss::IPredictiveLaw> law_;
};

}  // namespace

// Null under the same conditions as samplePaths: no model, a surface without predictive laws, more
// than one output, or no law returned.
std::shared_ptr<const PredictiveLaw> predictiveLaw(int handle, const double* x, size_t m) {
    return guarded(std::shared_ptr<const PredictiveLaw>{}, [&]() -> std::shared_ptr<const PredictiveLaw> {
        std::shared_ptr<MetaModel> model = entityManager().share(handle);
        auto* source = model ? dynamic_cast<kvRss::IWithPredictiveLaw*>(model->getSurface()) : nullptr;
        if (!source || model->getSurface()->getNOutputs() != 1) return nullptr;
        std::unique_ptr<kvRss::IPredictiveLaw> law = source->predictiveLaw(x, m);
        if (!law) return nullptr;
        return std::make_shared<SurfaceLaw>(std::move(model), std::move(law));
    });
}

// Each stored point is one row of nIn input columns followed by nOut output columns, and the rows
// are split into two flat row-major vectors. With 2 inputs and 1 output, row r fills inputs[2r],
// inputs[2r+1] and outputs[r]. On false the vectors keep their earlier contents, since they are
// cleared only after the points are read.
bool getSamples(int handle, std::vector<double>& inputs, std::vector<double>& outputs) {
    return guarded(false, [&] {
        const std::shared_ptr<MetaModel> model = entityManager().share(handle);
        if (!model) return false;
        const size_t nIn = model->getSurface()->getNInputs(), nOut = model->getSurface()->getNOutputs();
        std::unique_ptr<ICommand> status(model->getSurface()->getStatus());
        std::unique_ptr<RsSamples> samples(RsSamples::load(status.get(), nIn, nOut));
        if (!samples || samples->getNPoints() == 0) return false;
        mtr::Full<double> points;
        if (!samples->getPoints(points, 0, samples->getNPoints(), 0)) return false;
        inputs.clear();
        outputs.clear();
        for (size_t r = 0; r < points.rows(); ++r) {
            for (size_t c = 0; c < nIn; ++c) inputs.push_back(points(r, c));
            for (size_t c = 0; c < nOut; ++c) outputs.push_back(points(r, nIn + c));
        }
        return true;
    });
}

namespace {

// k-fold cross-validation. Sample i is held out in fold i % folds, and a fresh surface is built on
// the other samples from a clone of the model's definition using the factory the status names. The
// held-out samples' predictions land in predicted at their own rows. Any failure stops the whole
// run with a reason in why, and predicted is then only partly filled.
bool crossValidated(int handle, size_t folds, std::vector<double>& inputs, std::vector<double>& outputs,
                    std::vector<double>& predicted, std::string& why) {
    const std::shared_ptr<MetaModel> model = entityManager().share(handle);
    if (!model || !model->getDefinition()) {
        why = "no model with a definition is loaded under that handle";
        return false;
    }
    if (!getSamples(handle, inputs, outputs)) {
        why = "the model keeps no samples";
        return false;
    }
    std::unique_ptr<ICommand> status(model->getSurface()->getStatus());
    const char* factory = status ? cmd::readString(status.get(), "factory") : nullptr;
    const size_t nIn = model->getSurface()->getNInputs(), nOut = model->getSurface()->getNOutputs();
    const size_t points = outputs.size() / nOut;
    // More folds than samples would leave folds with nothing held out, so folds is capped at the
    // sample count. Below two folds, no fold can be trained on the others.
    folds = std::min(folds, points);
    if (!factory || folds < 2) {
        why = factory ? "too few samples to leave any out" : "the model names no method";
        return false;
    }
    predicted.assign(points * nOut, 0.0);
    for (size_t fold = 0; fold < folds; ++fold) {
        // The held-out count is ceil((points - fold) / folds). With 10 points and 3 folds, fold 1
        // holds out samples 1, 4 and 7: (10 - 1 + 2) / 3 = 3, so 7 rows are kept.
        const size_t kept = points - (points - fold + folds - 1) / folds;
        mtr::Full<double> table(kept, nIn + nOut);
        // A table that does not come back with the number of rows asked for is taken as an
        // allocation that failed.
        if (table.rows() != kept) {
            why = "no memory for the samples";
            return false;
        }
        for (size_t i = 0, row = 0; i < points; ++i) {
            if (i % folds == fold) continue;
            for (size_t j = 0; j < nIn; ++j) table(row, j) = inputs[i * nIn + j];
            for (size_t o = 0; o < nOut; ++o) table(row, nIn + o) = outputs[i * nOut + o];
            ++row;
        }
        RssBuilder builder(nullptr);
        std::unique_ptr<ICommand> definition(model->getDefinition()->clone());
        std::unique_ptr<ExprEvaluator> evaluator;  // outlives the surface, which uses it
        std::unique_ptr<kvRss::IRspSrf> surface(createSurface(factory, definition.get(), &builder, evaluator));
        RsSamples samples(std::move(table), nIn, nOut);
        // A surface that could not be created counts as a failed build. Only BUILT and
        // BUILT_WITH_WARNINGS go on to prediction.
        const unsigned built = surface ? surface->build(&builder, &samples) : kvRss::BUILD_FAILED;
        if (built != kvRss::BUILT && built != kvRss::BUILT_WITH_WARNINGS) {
            why = "the model's method cannot fit fold " + std::to_string(fold + 1) + " of " + std::to_string(folds);
            return false;
        }
        // Walks exactly the samples this fold left out, the same set the copy loop skipped.
        for (size_t i = fold; i < points; i += folds)
            if (!surface->evaluate(&inputs[i * nIn], &predicted[i * nOut])) {
                why = "a fold's model cannot compute sample " + std::to_string(i + 1);
                return false;
            }
    }
    return true;
}

}  // namespace

bool crossValidatedSamples(int handle, size_t folds, std::vector<double>& inputs, std::vector<double>& outputs,
                           std::vector<double>& predicted, std::string& why) {
    return guarded(false, [&] { return crossValidated(handle, folds, inputs, outputs, predicted, why); });
}

// Finds the smallest and largest sampled value of one input over all stored points. low and high
// are written only on success, and a negative or too large index gives false.
bool getInputSampleRange(int handle, int index, double* low, double* high) {
    return guarded(false, [&] {
        const std::shared_ptr<MetaModel> model = entityManager().share(handle);
        if (!model || !low || !high || index < 0) return false;
        const size_t inputs = model->getSurface()->getNInputs();
        const size_t column = static_cast<size_t>(index);
        if (column >= inputs) return false;
        // The samples live in the surface's status only; a study asks once per input, so the
        // copy is cheap next to the study itself.
        std::unique_ptr<ICommand> status(model->getSurface()->getStatus());
        std::unique_ptr<RsSamples> samples(RsSamples::load(status.get(), inputs, model->getSurface()->getNOutputs()));
        if (!samples || samples->getNPoints() == 0) return false;
        mtr::Full<double> points;
        if (!samples->getPoints(points, 0, samples->getNPoints(), 1)) return false;
        // Seeded from the first row, which exists because an empty sample set already returned
        // above.
        double lo = points(0, column), hi = lo;
        for (size_t r = 1; r < points.rows(); ++r) {
            lo = std::min(lo, points(r, column));
            hi = std::max(hi, points(r, column));
        }
        *low = lo;
        *high = hi;
        return true;
    });
}
bool free(int handle) {
    return guarded(false, [&] { return entityManager().free(handle); });
}
void releaseAll() {
    // The result of guarded is discarded; the wrapper only keeps an exception from leaving
    // releaseAll.
    guarded(0, [] {
        entityManager().releaseAll();
        return 0;
    });
}

}  // namespace modellib
