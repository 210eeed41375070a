#include <studylib/studymodel.h>

#include <string>
#include <utility>

#include <modellib/models.h>
#include <studylib/studyerror.h>

#include <studylib/randomstream.h>

namespace studylib {

StudyModel studyModelOf(int handle, std::vector<Distribution> laws) {
    const int nInputs = modellib::getNInputs(handle), nOutputs = modellib::getNOutputs(handle);
    if (nInputs < 0 || nOutputs < 0) throw StudyError("model handle " + std::to_string(handle) + " is not loaded");
    if (laws.size() != static_cast<size_t>(nInputs))
        throw StudyError("the model has " + std::to_string(nInputs) + " inputs but " + std::to_string(laws.size()) +
                         " distributions were given");
    StudyModel model;
    model.handle = handle;
    for (int i = 0; i < nInputs; ++i) model.inputs.emplace_back(modellib::getInputName(handle, i));
    for (int i = 0; i < nOutputs; ++i) model.outputs.emplace_back(modellib::getOutputName(handle, i));
    model.laws = std::move(laws);
    for (size_t i = 0; i < model.laws.size(); ++i)
        if (!isFixed(model.laws[i])) model.varying.push_back(i);
    return model;
}

void toModelInputs(const StudyModel& model, const double* unit, double* row) {
    size_t v = 0;
    for (size_t i = 0; i < model.laws.size(); ++i)
        row[i] = isFixed(model.laws[i]) ? model.laws[i].parameters[0] : inverseCdf(model.laws[i], unit[v++]);
}

Evaluations evaluateRows(const StudyModel& model, const std::vector<double>& rows, size_t count) {
    Evaluations result;
    result.outputs.resize(count * model.outputs.size());
    result.ok.resize(count);
    if (count == 0) return result;
    const long long failed =
        modellib::evaluateMany(model.handle, rows.data(), count, result.outputs.data(), result.ok.data(), 1);
    if (failed < 0) throw StudyError("model handle " + std::to_string(model.handle) + " is no longer loaded");
    result.failed = static_cast<size_t>(failed);
    return result;
}

Evaluations evaluatePickFreeze(const StudyModel& model, const std::vector<double>& a, const std::vector<double>& b,
                               size_t count) {
    const size_t perRow = 2 + model.varying.size();
    Evaluations result;
    result.outputs.resize(count * perRow * model.outputs.size());
    result.ok.resize(count * perRow);
    if (count == 0) return result;
    const long long failed =
        modellib::evaluatePickFreeze(model.handle, a.data(), b.data(), count, model.varying.data(),
                                     model.varying.size(), result.outputs.data(), result.ok.data());
    if (failed < 0) throw StudyError("model handle " + std::to_string(model.handle) + " is no longer loaded");
    result.failed = static_cast<size_t>(failed);
    return result;
}

// The first draw of the study's generator started at the replicate's own point of its stream.
uint64_t replicateSeed(uint64_t seed, size_t replicate) {
    return RandomStream(seed + 0x9e3779b97f4a7c15ULL * static_cast<uint64_t>(replicate)).next();
}

}  // namespace studylib
