#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <modellib/builders.h>
#include <modellib/methodoptions.h>

namespace modellib {

// The samples a model is fitted to.
struct FitData {
    size_t nInputs = 0;
    size_t nOutputs = 0;
    size_t nPoints = 0;
    // Row-major, borrowed: for every point its inputs, then its outputs.
    const double* values = nullptr;
    // One name per input and per output; empty lists stand for x1, x2, ... and y1, y2, ...
    std::vector<std::string> inputNames;
    std::vector<std::string> outputNames;
};

struct FitResult {
    // The fitted model, restored from the status it saves, so that it evaluates exactly as
    // its status file will once loaded; null when nothing was built.
    std::unique_ptr<MetaModel> model;
    // kvRss::BUILT, BUILT_WITH_WARNINGS or BUILD_FAILED.
    unsigned status = 0;
    // The method's own result text, or why there is no model.
    std::string message;
    // What the method warned about on the way (level 1 messages).
    std::vector<std::string> warnings;
    // How the fit was made where the options left it to the fit (Kriging's approximation on
    // many samples); empty otherwise.
    std::string note;
    // False when the request was refused before the method could fit (unknown option,
    // unusable data): a fault of the request rather than of the fit.
    bool methodRan = false;
    // For method auto: every candidate with its cross-validated score, a line each, the
    // chosen one first (see leaderboardText in autofit.h); empty for the other methods.
    std::string leaderboard;
};

// Asked whenever an iterative fit (network training, a formula's least squares, Kriging's
// likelihood search) takes another step, perhaps from several threads of one fit at once; it
// must be cheap and thread-safe. False asks the fit to stop: a network keeps the weights it
// has and Kriging the best correlation parameters found so far, their messages saying so; a
// formula's least squares ends as failed.
using FitHeartbeat = std::function<bool()>;

// Fits a model of the method to the data. Never throws; everything that stops the fit is
// reported in the result. Safe to run on several threads at once, each with its own data.
FitResult fitModel(const MethodInfo& method, const OptionList& options, const FitData& data,
                   const std::string& modelName = "fitted model", const FitHeartbeat& heartbeat = {});

// The status command a status file of the model holds: the surface's status with the
// model's definition. Null when the model has no definition or the surface gives no status.
ICommand* modelStatus(const MetaModel& model);

// The bytes of the model's status file. False with the reason when it has none.
bool statusBytes(const MetaModel& model, std::string& bytes, std::string& error);

// Writes the model's status file as sys::files writes every file: it appears under its name
// only once it is complete, with the mode of the file it replaces; a failure (with its
// reason in `error`) leaves no file behind and an older one untouched.
bool saveModel(const MetaModel& model, const std::string& path, std::string& error);

}  // namespace modellib
