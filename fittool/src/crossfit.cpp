#include "crossfit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <numeric>
#include <thread>

#include <approxlib/rspsrf.h>
#include <oslib/taskpool.h>

#include "rowpredictions.h"

namespace fittool {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The samples of some rows of the table for one model: each row's inputs, then its outputs.
modellib::FitData dataOf(const Table& table, const std::vector<size_t>& inputs, const std::vector<size_t>& outputs,
                         const std::vector<size_t>& rows, std::vector<double>& values) {
    values.clear();
    values.reserve(rows.size() * (inputs.size() + outputs.size()));
    for (size_t row : rows) {
        for (size_t c : inputs) values.push_back(table.at(row, c));
        for (size_t c : outputs) values.push_back(table.at(row, c));
    }
    modellib::FitData data;
    data.nInputs = inputs.size();
    data.nOutputs = outputs.size();
    data.nPoints = rows.size();
    data.values = values.data();
    for (size_t c : inputs) data.inputNames.push_back(table.names[c]);
    for (size_t c : outputs) data.outputNames.push_back(table.names[c]);
    return data;
}

// The model's outputs at a row of the table; NaN where it cannot compute them.
bool predictRow(const modellib::MetaModel& model, const Table& table, const std::vector<size_t>& inputs, size_t row,
                std::vector<double>& x, std::vector<double>& y) {
    for (size_t k = 0; k < inputs.size(); ++k) x[k] = table.at(row, inputs[k]);
    bool ok = model.getSurface()->evaluate(x.data(), y.data());
    for (double& value : y) ok = ok && std::isfinite(value);
    if (!ok) std::fill(y.begin(), y.end(), kNaN);
    return ok;
}

// The steps a fit of the plan's method is expected to take, as its method says; 0 when it
// reports none.
double expectedSteps(const FitPlan& plan) {
    return plan.method->progressSteps ? plan.method->progressSteps(plan.options) : 0.0;
}

// The training and cross-validated metrics of a model whose predictions are in; the training
// ones over the rows predicted.
void measure(const Table& table, FittedModel& model) {
    if (!model.cvFailure.empty()) model.cvPredicted.clear();
    for (size_t o = 0; o < model.outputs.size(); ++o) {
        std::vector<double> actual(table.rows), trained, predicted;
        for (size_t row = 0; row < table.rows; ++row) actual[row] = table.at(row, model.outputs[o]);
        for (size_t row = 0; row < table.rows && model.fit.model; ++row)
            if (row < model.trainingRows.size() && model.trainingRows[row]) {
                trained.push_back(actual[row]);
                predicted.push_back(model.trainingFit[o][row]);
            }
        if (model.fit.model) model.training.push_back(computeMetrics(trained, predicted));
        if (!model.cvPredicted.empty()) model.cv.push_back(computeMetrics(actual, model.cvPredicted[o]));
    }
}

// Seconds the training rows' predictions may take when no time limit says otherwise, and at
// least: the metrics of a slow model come from a spread share of its rows.
constexpr double kPredictionSeconds = 10.0;
constexpr double kLeastPredictionSeconds = 2.0;

// The model's prediction of every row, or of as many as the plan's time allows.
void predictTraining(const Table& table, const FitPlan& plan, FittedModel& model) {
    model.trainingFit.assign(model.outputs.size(), std::vector<double>(table.rows, kNaN));
    model.trainingRows.assign(table.rows, 0);
    if (!model.fit.model) return;
    const StopRule never(0, nullptr);
    const auto deadline =
        (plan.stop ? *plan.stop : never).predictionDeadline(kPredictionSeconds, kLeastPredictionSeconds);
    RowPredictions rows =
        predictRows(*model.fit.model, table, plan.inputs, model.outputs.size(), plan.threads, deadline);
    model.trainingFit = std::move(rows.values);
    model.trainingRows = std::move(rows.tried);
}

struct Task {
    size_t model;
    size_t fold;  // kFullFit: the model on every row
};
constexpr size_t kFullFit = static_cast<size_t>(-1);

// One run of the plan: the fits as tasks that a pool of threads takes in turn. Each fold
// writes the predictions of its own rows only, so the threads never share an element; what
// they do share (failures, progress) is kept under the lock.
class CrossFit {
public:
    CrossFit(const Table& table, const FitPlan& plan, const ProgressFunction& progress)
        : table_(table), plan_(plan), progress_(progress), expected_(expectedSteps(plan)) {}

    std::vector<FittedModel> run() {
        planModels();
        planTasks();
        sys::tasks::forEach(
            tasks_.size(), [this](size_t i) { work(i); }, plan_.threads);
        // Leave-one-out waits for the models: one that predicts its samples without each in
        // one call is asked, the others are fitted once per row.
        if (leaveOneOut()) {
            const size_t fitted = tasks_.size();
            for (size_t m = 0; m < models_.size(); ++m)
                if (!predictLeftOut(models_[m]))
                    for (size_t f = 0; f < plan_.folds; ++f) tasks_.push_back({m, f});
            steps_.resize(tasks_.size(), 0);
            sys::tasks::forEach(
                tasks_.size() - fitted, [this, fitted](size_t i) { work(fitted + i); }, plan_.threads);
        }
        for (FittedModel& model : models_) {
            predictTraining(table_, plan_, model);
            measure(table_, model);
        }
        return std::move(models_);
    }

private:
    void planModels() {
        for (std::vector<size_t>& outputs : modelOutputs(plan_)) models_.emplace_back().outputs = std::move(outputs);
        const size_t n = table_.rows;
        crossValidate_ = plan_.folds >= 2 && plan_.folds <= n;
        if (crossValidate_) foldOf_ = foldAssignment(n, plan_.folds, plan_.seed);
        for (FittedModel& model : models_) {
            model.trainingFit.assign(model.outputs.size(), std::vector<double>(n, kNaN));
            if (crossValidate_) model.cvPredicted.assign(model.outputs.size(), std::vector<double>(n, kNaN));
            if (crossValidate_) model.foldWarnings.resize(plan_.folds);
        }
    }

    // Every model before any fold: a run cut short by its time keeps what it was run for.
    void planTasks() {
        for (size_t m = 0; m < models_.size(); ++m) tasks_.push_back({m, kFullFit});
        for (size_t m = 0; m < models_.size() && crossValidate_ && !leaveOneOut(); ++m)
            for (size_t f = 0; f < plan_.folds; ++f) tasks_.push_back({m, f});
        steps_.assign(tasks_.size(), 0);
    }

    bool leaveOneOut() const { return crossValidate_ && plan_.folds == table_.rows; }

    // Leave-one-out from the fitted model itself, where it offers it (one output a model);
    // false when it does not.
    bool predictLeftOut(FittedModel& model) {
        if (!model.fit.model || model.outputs.size() != 1 || stopNow()) return false;
        auto* leftOut = dynamic_cast<kvRss::IWithLeaveOneOut*>(model.fit.model->getSurface());
        if (!leftOut || !leftOut->predictLeftOut(model.cvPredicted[0].data())) return false;
        done_ += plan_.folds;
        return true;
    }

    bool stopNow() const { return plan_.stop && plan_.stop->stopNow(); }

    // A fit that a stop kept from starting.
    void skip(const Task& task) {
        FittedModel& model = models_[task.model];
        if (task.fold != kFullFit) return failed(model, "not every fold was fitted: " + plan_.stop->reason());
        std::lock_guard<std::mutex> guard(lock_);
        model.fit = {};
        model.fit.status = 3;
        model.fit.message = "not fitted: " + plan_.stop->reason() + " first";
    }

    void work(size_t i) {
        try {
            if (stopNow())
                skip(tasks_[i]);
            else
                runTask(i);
        } catch (const std::exception& e) {
            stopped(tasks_[i], e.what());
        }
        std::lock_guard<std::mutex> guard(lock_);
        partial_ -= share(i);
        ++done_;
        tell();
    }

    void runTask(size_t index) {
        const Task& task = tasks_[index];
        FittedModel& model = models_[task.model];
        std::vector<size_t> rows, heldOut;
        for (size_t row = 0; row < table_.rows; ++row)
            (task.fold == kFullFit || foldOf_[row] != task.fold ? rows : heldOut).push_back(row);
        std::vector<double> values;
        const modellib::FitData data = dataOf(table_, plan_.inputs, model.outputs, rows, values);
        const modellib::FitHeartbeat heartbeat = [this, index] {
            step(index);
            return !stopNow();
        };
        modellib::FitResult fit =
            modellib::fitModel(*plan_.method, plan_.options, data, table_.names[model.outputs[0]], heartbeat);
        if (task.fold == kFullFit)
            keepFullFit(model, std::move(fit));
        else
            predictFold(model, task.fold, fit, heldOut);
    }

    void keepFullFit(FittedModel& model, modellib::FitResult fit) { model.fit = std::move(fit); }

    void predictFold(FittedModel& model, size_t fold, const modellib::FitResult& fit,
                     const std::vector<size_t>& heldOut) {
        const std::string without = "the model without fold " + std::to_string(fold + 1);
        if (!fit.model) return failed(model, without + " could not be fitted: " + fit.message);
        // Each fold writes its own element only.
        for (const std::string& warning : fit.warnings)
            if (warning != fit.message) model.foldWarnings[fold].push_back(warning);
        std::vector<double> x(plan_.inputs.size()), y(model.outputs.size());
        std::string failure;
        for (size_t k = 0; k < heldOut.size(); ++k) {
            // A fold of a slow model on many rows takes long to predict: a stop ends it.
            if (k % 256 == 255 && stopNow()) return failed(model, "not every fold was fitted: " + plan_.stop->reason());
            const size_t row = heldOut[k];
            if (!predictRow(*fit.model, table_, plan_.inputs, row, x, y) && failure.empty())
                failure = without + " cannot compute line " + std::to_string(table_.lines[row]);
            for (size_t o = 0; o < y.size(); ++o) model.cvPredicted[o][row] = y[o];
        }
        if (!failure.empty()) failed(model, failure);
    }

    void failed(FittedModel& model, const std::string& why) {
        std::lock_guard<std::mutex> guard(lock_);
        if (model.cvFailure.empty()) model.cvFailure = why;
    }

    void stopped(const Task& task, const char* what) {
        FittedModel& model = models_[task.model];
        if (task.fold != kFullFit) return failed(model, std::string("a fold stopped: ") + what);
        std::lock_guard<std::mutex> guard(lock_);
        model.fit = {};
        model.fit.status = 3;
        model.fit.message = std::string("the fit stopped: ") + what;
    }

    // Progress within the fits under way: the steps each has taken, counted up to a little
    // short of the expected number, so a fit never shows as done before it is.
    double share(size_t task) const { return expected_ > 0 ? std::min(0.95, steps_[task] / expected_) : 0.0; }

    void step(size_t task) {
        if (!expected_) return;
        std::lock_guard<std::mutex> guard(lock_);
        const double before = share(task);
        ++steps_[task];
        partial_ += share(task) - before;
        tell();
    }

    void tell() const {
        // The partial shares cancel out once every fit is done, up to rounding: done is all.
        const double fraction =
            done_ == tasks_.size() ? 1.0 : (static_cast<double>(done_) + partial_) / static_cast<double>(tasks_.size());
        if (progress_) progress_(fraction, done_, tasks_.size());
    }

    const Table& table_;
    const FitPlan& plan_;
    const ProgressFunction& progress_;
    const double expected_;
    bool crossValidate_ = false;
    std::vector<size_t> foldOf_;
    std::vector<FittedModel> models_;
    std::vector<Task> tasks_;
    std::vector<size_t> steps_;
    std::mutex lock_;
    size_t done_ = 0;
    double partial_ = 0.0;
};

}  // namespace

std::vector<std::vector<size_t>> modelOutputs(const FitPlan& plan) {
    if (plan.method->manyOutputs) return {plan.outputs};
    std::vector<std::vector<size_t>> groups;
    for (size_t column : plan.outputs) groups.push_back({column});
    return groups;
}

std::vector<FittedModel> fitWithCrossValidation(const Table& table, const FitPlan& plan,
                                                const ProgressFunction& progress) {
    if (!plan.method) return {};
    return CrossFit(table, plan, progress).run();
}

std::vector<FittedModel> fitAutomatically(const Table& table, const FitPlan& plan,
                                          const AutoProgressFunction& progress) {
    std::vector<FittedModel> models;
    if (!plan.method) return models;
    std::vector<size_t> rows(table.rows);
    std::iota(rows.begin(), rows.end(), size_t{0});
    const std::vector<std::vector<size_t>> outputs = modelOutputs(plan);
    for (size_t m = 0; m < outputs.size(); ++m) {
        FittedModel& model = models.emplace_back();
        model.outputs = outputs[m];
        modellib::AutoSettings settings;
        std::string error;
        if (!modellib::readAutoOptions(plan.options, settings, error)) {
            model.fit.status = 3;
            model.fit.message = error;
            continue;
        }
        settings.folds = plan.folds;
        settings.seed = plan.seed;
        settings.threads = plan.threads;
        if (plan.stop) settings.keepGoing = [stop = plan.stop] { return !stop->stopNow(); };
        std::vector<double> values;
        const modellib::FitData data = dataOf(table, plan.inputs, model.outputs, rows, values);
        const auto told = [&](double fraction, const std::string& candidate, size_t done, size_t total) {
            if (progress)
                progress((static_cast<double>(m) + fraction) / static_cast<double>(outputs.size()), candidate, done,
                         total);
        };
        modellib::AutoResult result = modellib::fitAuto(data, settings, table.names[model.outputs[0]], told);
        model.fit = std::move(result.fit);
        model.leaderboard = std::move(result.leaderboard);
        model.chosen = result.chosen;
        predictTraining(table, plan, model);
        if (model.fit.model && !result.cvPredicted.empty()) model.cvPredicted = {std::move(result.cvPredicted)};
        measure(table, model);
    }
    return models;
}

std::vector<std::pair<size_t, size_t>> duplicatedInputs(const Table& table, const std::vector<size_t>& inputs) {
    std::vector<size_t> order(table.rows);
    std::iota(order.begin(), order.end(), size_t{0});
    const auto less = [&](size_t a, size_t b) {
        for (size_t c : inputs)
            if (table.at(a, c) != table.at(b, c)) return table.at(a, c) < table.at(b, c);
        return a < b;
    };
    std::sort(order.begin(), order.end(), less);
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t i = 1, first = 0; i < order.size(); ++i) {
        bool same = true;
        for (size_t c : inputs) same = same && table.at(order[i], c) == table.at(order[first], c);
        if (same)
            pairs.emplace_back(order[first], order[i]);
        else
            first = i;
    }
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return pairs;
}

}  // namespace fittool
