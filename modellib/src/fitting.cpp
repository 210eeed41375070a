#include <modellib/fitting.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <unordered_set>

#include <mutex>

#include <approxlib/methods.h>
#include <approxlib/rssamples.h>
#include <cmdlib/preparser.h>
#include <kvbase/asciicase.h>
#include <modellib/autofit.h>
#include <neurolib/ann.h>
#include <oslib/filewrite.h>
#include <oslib/taskpool.h>

namespace modellib {

namespace {

// Keeps what a method says while it is created and fitted; the heartbeat decides whether a
// long fit goes on.
class FitBuilder : public virtual kvRss::IBuilder, public kvRss::IBuildControl {
public:
    explicit FitBuilder(const FitHeartbeat* heartbeat = nullptr) : heartbeat_(heartbeat) {}

    bool message(int level, const char* text) override {
        if (!text) return true;
        if (level == 1) warnings.emplace_back(text);
        if (level >= 2) errors.emplace_back(text);
        return true;
    }
    bool isRunning() override { return !heartbeat_ || !*heartbeat_ || (*heartbeat_)(); }
    bool keepBuilding() override { return isRunning(); }
    bool reportResult(const char*, ICommand*) override { return false; }
    void setResult(unsigned code, const char* text) override {
        code_ = code;
        if (text) text_ = text;
    }
    const char* getResultText() const override { return text_.c_str(); }
    unsigned getResultCode() const override { return code_; }

    std::vector<std::string> warnings;
    std::vector<std::string> errors;

private:
    const FitHeartbeat* heartbeat_;
    unsigned code_ = 0;
    std::string text_;
};

FitResult failure(std::string message, std::vector<std::string> warnings = {}) {
    FitResult result;
    result.status = kvRss::BUILD_FAILED;
    result.message = std::move(message);
    result.warnings = std::move(warnings);
    return result;
}

std::vector<std::string> namesOrDefaults(const std::vector<std::string>& names, size_t count, const char* prefix) {
    if (!names.empty()) return names;
    std::vector<std::string> made;
    for (size_t i = 0; i < count; ++i) made.push_back(prefix + std::to_string(i + 1));
    return made;
}

// Why the names cannot label the variables of a model, or empty.
std::string badNames(const std::vector<std::string>& names, size_t count, const char* what) {
    if (names.size() != count)
        return std::to_string(names.size()) + " " + what + " names for " + std::to_string(count) + " " + what + "s";
    // A set, not a pairwise comparison: models may have tens of thousands of inputs.
    std::unordered_set<std::string> seen;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) return std::string(what) + " " + std::to_string(i + 1) + " has no name";
        if (!seen.insert(names[i]).second) return "the name '" + names[i] + "' is given twice";
    }
    return "";
}

// Why the data cannot be fitted by the method, or empty.
std::string badData(const MethodInfo& method, const FitData& data, const std::vector<std::string>& inputs,
                    const std::vector<std::string>& outputs) {
    if (data.nInputs == 0) return "no inputs";
    if (data.nOutputs == 0) return "no outputs";
    if (data.nPoints == 0 || !data.values) return "no sample points";
    if (data.nInputs > 1000000 || data.nOutputs > 1000000) return "more variables than a model can have";
    if (data.nOutputs > 1 && !method.manyOutputs)
        return std::string("method ") + method.name + " fits one output a model: fit each output on its own";
    std::string why = badNames(inputs, data.nInputs, "input");
    if (why.empty()) why = badNames(outputs, data.nOutputs, "output");
    if (!why.empty()) return why;
    const size_t columns = data.nInputs + data.nOutputs;
    for (size_t p = 0; p < data.nPoints; ++p)
        for (size_t c = 0; c < columns; ++c)
            if (!std::isfinite(data.values[p * columns + c]))
                return "point " + std::to_string(p + 1) + ": the value of " +
                       (c < data.nInputs ? inputs[c] : outputs[c - data.nInputs]) + " is not a finite number";
    // A method that scales every input by its range has nothing to fit along an input
    // without one.
    if (method.everyInputVaries && data.nPoints > 1) {
        for (size_t c = 0; c < data.nInputs; ++c) {
            bool ranges = false;
            for (size_t p = 1; p < data.nPoints && !ranges; ++p)
                ranges = data.values[p * columns + c] != data.values[c];
            if (!ranges)
                return "input " + inputs[c] + " has the same value in every point: it cannot be fitted (leave it out)";
        }
    }
    return "";
}

bool setStartValues(ExprEvaluator* evaluator, const OptionList& options, std::string& error) {
    std::vector<std::pair<std::string, double>> starts;
    if (!formulaStartValues(options, starts, error)) return false;
    for (const auto& [name, value] : starts) {
        const int index = evaluator ? evaluator->getParameterIndex(name.c_str()) : -1;
        if (index < 0) {
            error = "option start: the formula has no parameter '" + name + "'";
            if (evaluator && evaluator->getNParameters()) {
                error += " (its parameters:";
                for (size_t k = 0; k < evaluator->getNParameters(); ++k)
                    error += std::string(k ? ", " : " ") + evaluator->getParameterName(k);
                error += ")";
            }
            return false;
        }
        evaluator->setParameter(static_cast<size_t>(index), value);
    }
    return true;
}

// A sample of its own that the model cannot compute (the point in words), or empty. A model
// that gives no finite value where it was fitted is no model, however its method ended. Up
// to 256 samples spread over the table are tried, and their centre for the methods that
// interpolate: enough to find a model that fails everywhere (a weight that overflows, a
// parameter that is not a number) without making a fit of a million rows as slow as
// evaluating them all.
std::string uncomputedSample(kvRss::IRspSrf& surface, const FitData& data, bool interpolates) {
    const size_t columns = data.nInputs + data.nOutputs, N = data.nPoints;
    const size_t step = N > 256 ? N / 256 : 1;
    std::vector<double> y(data.nOutputs);
    for (size_t p = 0; p < N; p += step) {
        bool ok = surface.evaluate(data.values + p * columns, y.data());
        for (double value : y) ok = ok && std::isfinite(value);
        if (!ok) return "its own sample " + std::to_string(p + 1) + " (a model that fails where it was fitted)";
    }
    // And between them: the centre of the samples, where an interpolation that holds only
    // at the samples themselves (inverse distances to an overflowing power) fails. A formula
    // is the user's: it may well be undefined there.
    if (!interpolates) return "";
    std::vector<double> centre(data.nInputs, 0.0);
    for (size_t p = 0; p < N; ++p)
        for (size_t j = 0; j < data.nInputs; ++j) centre[j] += data.values[p * columns + j] / static_cast<double>(N);
    bool ok = surface.evaluate(centre.data(), y.data());
    for (double value : y) ok = ok && std::isfinite(value);
    return ok ? "" : "the centre of its samples (a model that fails between the points it was fitted to)";
}

// The method libraries register their methods once per process, whoever fits first.
void registerMethods() {
    static std::once_flag once;
    std::call_once(once, [] {
        rssStartup(nullptr);
        annStartup(nullptr);
    });
}

// Kriging turns local above a sample count, or when asked (approximation=local); the note
// says so. Exact Kriging that would not fit in memory is refused before anything is allocated.
const MethodInfo& krigingForm(const MethodInfo& method, const OptionList& options, const FitData& data,
                              std::string& note, std::string& refusal) {
    if (std::string(method.factory) != "Kriging") return method;
    const std::string* given = cmd::givenValue(options, "approximation");
    const auto is = [&](const char* mode) {
        return given ? kv::asciiCaseEqual(*given, mode) : std::string(mode) == "auto";
    };
    const size_t above = localKrigingAbove();
    const double N = static_cast<double>(data.nPoints), memory = static_cast<double>(sys::tasks::physicalMemory());
    char text[256];
    if (is("local") || (is("auto") && data.nPoints > above)) {
        if (is("auto"))
            note = "Kriging of " + std::to_string(data.nPoints) + " samples (more than " + std::to_string(above) +
                   ") uses the local approximation: exact Kriging of a subset, corrected at each point from the "
                   "nearest samples (approximation=none fits exact Kriging)";
        // A few copies of the samples at once (the table, their order, the neighbour tree), and
        // the exact fit's matrices for its subset.
        const MethodInfo& local = localKrigingMethod();
        std::string subsetText;
        for (const cmd::OptionSpec& spec : local.options)
            if (std::string(spec.name) == "subset") subsetText = spec.defaultValue;
        if (const std::string* given = cmd::givenValue(options, "subset")) subsetText = *given;
        const double subset = std::min(N / 2, std::atof(subsetText.c_str()));
        const double needed =
            8.0 * 8.0 * N * static_cast<double>(data.nInputs + data.nOutputs) + 3.0 * 8.0 * subset * subset;
        if (memory > 0.0 && needed > memory) {
            std::snprintf(text, sizeof text,
                          "Kriging of %zu samples needs about %.3g GB, more than this machine's %.3g GB", data.nPoints,
                          needed / 1e9, memory / 1e9);
            refusal = text;
        }
        return local;
    }
    // The correlation matrix and its factor, each N x N.
    const double needed = 2.0 * 8.0 * N * N;
    if (memory > 0.0 && needed > memory) {
        std::snprintf(text, sizeof text,
                      "exact Kriging of %zu samples needs %.3g GB for its correlation matrices, more than this "
                      "machine's %.3g GB: use approximation=local (or auto)",
                      data.nPoints, needed / 1e9, memory / 1e9);
        refusal = text;
    }
    return method;
}

FitResult fit(const MethodInfo& requested, const OptionList& options, const FitData& data, const std::string& modelName,
              const FitHeartbeat& heartbeat) {
    registerMethods();
    std::string formNote, refusal;
    const MethodInfo& method = krigingForm(requested, options, data, formNote, refusal);
    if (!refusal.empty()) return failure(refusal);
    const std::vector<std::string> inputs = namesOrDefaults(data.inputNames, data.nInputs, "x");
    const std::vector<std::string> outputs = namesOrDefaults(data.outputNames, data.nOutputs, "y");
    std::string why = badData(method, data, inputs, outputs);
    if (!why.empty()) return failure(why);
    std::unique_ptr<ICommand> definition(methodDefinition(method, options, inputs, outputs, why));
    if (!definition) return failure(why);

    FitBuilder builder(&heartbeat);
    std::unique_ptr<ExprEvaluator> evaluator;
    bool formulaFailed = false;
    std::unique_ptr<kvRss::IRspSrf> surface(
        createSurface(method.factory, definition.get(), &builder, evaluator, &formulaFailed));
    if (!surface) {
        if (formulaFailed) return failure("the formula cannot be read", builder.warnings);
        return failure(builder.errors.empty() ? "the method cannot make this model" : builder.errors.back(),
                       builder.warnings);
    }
    if (evaluator && !setStartValues(evaluator.get(), options, why)) return failure(why, builder.warnings);

    const size_t columns = data.nInputs + data.nOutputs;
    mtr::Full<double> table(data.nPoints, columns);
    if (table.rows() != data.nPoints) return failure("no memory for the samples");
    std::memcpy(table.data(), data.values, data.nPoints * columns * sizeof(double));
    RsSamples samples(std::move(table), data.nInputs, data.nOutputs);
    const unsigned status = surface->build(&builder, &samples);
    std::string message = builder.getResultText();
    if (message.empty() && !builder.errors.empty()) message = builder.errors.back();
    if (status != kvRss::BUILT && status != kvRss::BUILT_WITH_WARNINGS) {
        FitResult failed =
            failure(message.empty() ? "the method could not fit the samples" : message, builder.warnings);
        failed.methodRan = true;
        return failed;
    }

    // The model handed out is the one its status file gives back: restored from the status
    // just made, so saving and loading it changes no bit of what it computes.
    std::unique_ptr<ICommand> saved(surface->getStatus());
    if (!saved) return failure("the fitted model gives no status", builder.warnings);
    saved->addCommand(definition->clone());
    FitBuilder quiet;
    std::unique_ptr<ExprEvaluator> restoredEvaluator;
    std::unique_ptr<kvRss::IRspSrf> restored(
        createSurface(method.factory, definition.get(), &quiet, restoredEvaluator, nullptr));
    if (!restored || !restored->setStatus(saved.get()))
        return failure("the fitted model cannot be restored from its own status", builder.warnings);

    const std::string useless = uncomputedSample(*restored, data, method.checkedBetweenSamples);
    if (!useless.empty()) {
        FitResult failed = failure("the fitted model cannot compute " + useless, builder.warnings);
        failed.methodRan = true;
        return failed;
    }

    FitResult result;
    result.model =
        std::make_unique<MetaModel>(modelName, inputs, outputs, restored.release(), restoredEvaluator.release());
    result.model->setDefinition(std::move(definition));
    result.model->setFitOutcome(status, message);
    result.status = status;
    result.message = message;
    result.warnings = std::move(builder.warnings);
    result.methodRan = true;
    result.note = formNote;
    return result;
}

}  // namespace

FitResult fitModel(const MethodInfo& method, const OptionList& options, const FitData& data,
                   const std::string& modelName, const FitHeartbeat& heartbeat) {
    if (isAutoMethod(method)) {
        AutoSettings settings;
        std::string why;
        if (!readAutoOptions(options, settings, why)) return failure(why);
        if (heartbeat) settings.keepGoing = heartbeat;
        AutoResult chosen = fitAuto(data, settings, modelName);
        chosen.fit.leaderboard = leaderboardText(chosen);
        return std::move(chosen.fit);
    }
    try {
        return fit(method, options, data, modelName, heartbeat);
    } catch (const std::bad_alloc&) {
        return failure("not enough memory to fit the model");
    } catch (const std::exception& e) {
        return failure(std::string("the fit stopped: ") + e.what());
    }
}

ICommand* modelStatus(const MetaModel& model) {
    if (!model.getDefinition()) return nullptr;
    ICommand* status = model.getSurface()->getStatus();
    if (status) status->addCommand(model.getDefinition()->clone());
    return status;
}

bool statusBytes(const MetaModel& model, std::string& bytes, std::string& error) {
    std::unique_ptr<ICommand> status(modelStatus(model));
    if (!status) {
        error = "the model has no status to save";
        return false;
    }
    std::ostringstream out;
    std::unique_ptr<IPreParser> writer(newPreParser("flatBinary", nullptr));
    if (!writer || !writer->writeCommand(out, status.get())) {
        error = "the model's status cannot be written";
        return false;
    }
    bytes = std::move(out).str();
    return true;
}

bool saveModel(const MetaModel& model, const std::string& path, std::string& error) {
    std::string bytes;
    if (!statusBytes(model, bytes, error)) return false;
    std::string reason;
    if (sys::files::writeWholeFile(path, bytes, reason)) return true;
    error = "cannot write '" + path + "': " + reason;
    return false;
}

}  // namespace modellib
