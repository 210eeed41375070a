/*
 * Implements the parts of a formula surface that do not depend on how the parameters are fitted:
 * evaluation, checking samples before a build, reading and writing parameters, saving and
 * restoring them through status commands, and reporting fit statistics. The evaluator holds all
 * parameter state, so the parameter accessors and the status methods go straight to it. The
 * constructor chooses between two evaluation routes. An evaluator with the concurrent interface is
 * called directly; any other is fed its inputs under evaluatorLock_. A batch interface is used
 * only when the concurrent one is present as well.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <cmdlib/typedread.h>

#include "formulasurface.h"
#include "samplechecks.h"

RspSrfWithEvaluator::RspSrfWithEvaluator(kvRss::IEvaluator* evaluator, const char* className)
    : BaseRspSrf(evaluator ? evaluator->getNInputs() : 0, className),
      evaluator_(evaluator),
      concurrent_(dynamic_cast<const kvRss::IConcurrentEvaluator*>(evaluator)),
      batch_(concurrent_ ? dynamic_cast<const kvRss::IBatchEvaluator*>(evaluator) : nullptr) {}

bool RspSrfWithEvaluator::evaluate(const double* x, double* y) {
    // Any result other than 1 counts as failure, and *y is then left unwritten.
    if (!evaluator_ || !x || !y) return false;
    if (concurrent_) {
        double value = 0.0;
        if (concurrent_->evaluateAt(x, value) != 1) return false;
        *y = value;
        return true;
    }
    // The lock spans setting inputs, evaluating and reading the result, since a setInput from
    // another thread in between would mix two points.
    std::lock_guard lock(evaluatorLock_);
    const size_t n = evaluator_->getNInputs();
    for (size_t i = 0; i < n; ++i)
        if (!evaluator_->setInput(i, x[i])) return false;
    if (evaluator_->evaluate() != 1) return false;
    *y = evaluator_->getResult();
    return true;
}

// The evaluator's batch gives NaN where a point fails; a NaN is rare enough to ask that point
// alone whether it failed or the formula's value is NaN.
void RspSrfWithEvaluator::evaluateBlock(const double* x, size_t count, double* y, unsigned char* ok) {
    const size_t n = getNInputs();
    if (!batch_) {
        // Without a batch, each point goes through evaluate(), so the locked route still applies.
        for (size_t p = 0; p < count; ++p) ok[p] = evaluate(x + p * n, y + p);
        return;
    }
    std::vector<double> values(count);
    batch_->evaluateMany(x, n, count, values.data());
    for (size_t p = 0; p < count; ++p) {
        // When evaluateAt succeeds on a NaN point, its result replaces values[p] and the point is
        // ok even if that result is NaN; y[p] is written only for ok points.
        ok[p] = !std::isnan(values[p]) || concurrent_->evaluateAt(x + p * n, values[p]) == 1;
        if (ok[p]) y[p] = values[p];
    }
}

bool RspSrfWithEvaluator::canBuildWith(kvRss::ISamples* samples, size_t leastPoints) {
    if (!BaseRspSrf::canBuild(samples) || samples->getNPoints() < leastPoints) return false;
    mtr::Full<double> all;
    const size_t points = samples->getNPoints();
    // The samples are read whole, and each row must hold exactly the inputs plus one output.
    return samples->getPoints(all, 0, points, 0) && all.rows() == points && all.cols() == getNInputs() + 1 &&
           samplecheck::allFinite(all.data(), all.size());
}

std::vector<double> RspSrfWithEvaluator::parameters() const {
    std::vector<double> values(evaluator_->getNParameters());
    for (size_t k = 0; k < values.size(); ++k) values[k] = evaluator_->getParameter(k);
    return values;
}

void RspSrfWithEvaluator::setParameters(const std::vector<double>& values) {
    // Values beyond the evaluator's count are ignored; when there are fewer, the remaining
    // parameters keep their current values.
    const size_t count = std::min(values.size(), evaluator_->getNParameters());
    for (size_t k = 0; k < count; ++k) evaluator_->setParameter(k, values[k]);
}

// Unlike evaluate(), this always goes straight to the evaluator whichever route was chosen, and it
// reports failure as NaN rather than false.
double RspSrfWithEvaluator::valueAt(const double* inputs) {
    const size_t n = evaluator_->getNInputs();
    for (size_t i = 0; i < n; ++i) evaluator_->setInput(i, inputs[i]);
    return evaluator_->evaluate() == 1 ? evaluator_->getResult() : std::numeric_limits<double>::quiet_NaN();
}

bool RspSrfWithEvaluator::writeStatus(ICommand* status) {
    // An existing PARAMETERS_DATA block is reused, so parameters are appended to whatever it
    // already holds.
    ICommand* data = status->findCommand("PARAMETERS_DATA", 0, false);
    if (!data) {
        data = newCommand("PARAMETERS_DATA", nullptr);
        status->addCommand(data);
    }
    // A missing evaluator writes an empty block and still succeeds.
    const size_t count = evaluator_ ? evaluator_->getNParameters() : 0;
    for (size_t k = 0; k < count; ++k) {
        ICommand* parameter = newCommand("PARAMETER", nullptr);
        const char* name = evaluator_->getParameterName(k);
        parameter->addProperty(newStringProperty("name", name ? name : ""));
        parameter->addProperty(newDoubleProperty("min", evaluator_->getParameterMin(k)));
        parameter->addProperty(newDoubleProperty("max", evaluator_->getParameterMax(k)));
        parameter->addProperty(newDoubleProperty("value", evaluator_->getParameter(k)));
        data->addCommand(parameter);
    }
    return true;
}

bool RspSrfWithEvaluator::readStatus(ICommand* status) {
    const ICommand* data = status->findCommand("PARAMETERS_DATA", 0, false);
    if (!evaluator_ || !data) return false;
    const size_t count = evaluator_->getNParameters();
    // The number of children must equal the parameter count exactly, or nothing is restored.
    if (data->getNCommands() != count) return false;

    // Everything is checked before anything is set: a refused restore changes nothing.
    struct Entry {
        size_t index;
        double min, max, value;
    };
    std::vector<Entry> entries;
    for (size_t k = 0; k < count; ++k) {
        // The index k picks the k-th PARAMETER child.
        const ICommand* parameter = data->findCommand("PARAMETER", k, false);
        if (!parameter) return false;
        const char* name = cmd::readString(parameter, "name");
        Entry entry{0, 0.0, 0.0, 0.0};
        if (!name || !cmd::readDouble(parameter, "value", entry.value) ||
            !cmd::readDouble(parameter, "min", entry.min) || !cmd::readDouble(parameter, "max", entry.max))
            return false;
        // A value that is not a finite number would turn every evaluation into one.
        if (!std::isfinite(entry.value) || std::isnan(entry.min) || std::isnan(entry.max)) return false;
        // A name the formula does not have belongs to another formula: nothing to set.
        const int index = evaluator_->getParameterIndex(name);
        // Skipped entries do not fail the restore; the surface is still marked built.
        if (index < 0 || static_cast<size_t>(index) >= count) continue;
        entries.push_back(entry);
        entries.back().index = static_cast<size_t>(index);
    }
    // Entries are applied only after all of them have passed, each in the order min, max, value.
    for (const Entry& entry : entries) {
        evaluator_->setParameterMin(entry.index, entry.min);
        evaluator_->setParameterMax(entry.index, entry.max);
        evaluator_->setParameter(entry.index, entry.value);
    }
    setBuildStatus(kvRss::BUILT);
    return true;
}

void RspSrfWithEvaluator::reportStatistics(kvRss::IBuilder* builder, const std::vector<double>& outputs,
                                           const std::vector<double>& residuals, std::vector<IProperty*> extra) {
    // The extra properties belong to this call, so they are deleted when nothing is reported.
    if (!statistics_ || !builder) {
        for (IProperty* property : extra) delete property;
        return;
    }
    const size_t N = outputs.size(), p = evaluator_->getNParameters();
    double mean = 0.0;
    for (double y : outputs) mean += y;
    mean /= static_cast<double>(N);
    double sse = 0.0, sst = 0.0;
    for (size_t i = 0; i < N; ++i) {
        sse += residuals[i] * residuals[i];
        sst += (outputs[i] - mean) * (outputs[i] - mean);
    }
    // With no degrees of freedom left there is no estimate of the error variance; a
    // negative or infinite one would look like a number.
    const double dof = static_cast<double>(N) - static_cast<double>(p) - 1.0;
    // For example, 10 samples and 3 parameters leave 6 degrees of freedom, and the property "STD"
    // receives sse / 6.
    const double variance = dof > 0.0 ? sse / dof : std::numeric_limits<double>::quiet_NaN();

    ICommand* summary = newCommand(nullptr, nullptr);
    summary->addProperty(
        newInt32Property("npoints", static_cast<int32_t>(std::min<size_t>(N, std::numeric_limits<int32_t>::max()))));
    summary->addProperty(newDoubleProperty("STD", variance));
    summary->addProperty(newDoubleProperty("ESS", sse));
    // For example, sse 2 and sst 10 give an R2 of 0.8.
    summary->addProperty(newDoubleProperty("R2", 1.0 - sse / sst));
    for (size_t k = 0; k < p; ++k)
        summary->addProperty(newDoubleProperty(("prm_" + std::to_string(k)).c_str(), evaluator_->getParameter(k)));
    for (IProperty* property : extra) summary->addProperty(property);
    builder->reportResult("summary", summary);
    delete summary;
}
