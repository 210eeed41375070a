#include "crossfit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <numeric>
#include <thread>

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

// The steps a fit of the plan's method is expected to take when it reports steps: the
// training iterations of a network, the iterations of a formula's least squares; 0 when
// the method reports none.
double expectedSteps(const FitPlan& plan) {
    const std::string factory = plan.method->factory;
    double steps = 0;
    if (factory == "FFNeuralNet" || factory == "RBFNeuralNet") {
        steps = 200;
        for (const auto& [name, value] : plan.options)
            if (name == "epochs" || name == "maxIter") steps = std::atof(value.c_str());
    } else if (factory == "UserPrmRspSrf") {
        steps = 100;
    }
    return steps > 0 ? steps : 0;
}

struct Task {
    size_t model;
    size_t fold;  // kFullFit: the model on every row
};
constexpr size_t kFullFit = static_cast<size_t>(-1);

}  // namespace

std::vector<FittedModel> fitWithCrossValidation(const Table& table, const FitPlan& plan,
                                                const ProgressFunction& progress) {
    std::vector<FittedModel> models;
    if (!plan.method) return models;
    if (plan.method->manyOutputs) {
        models.emplace_back().outputs = plan.outputs;
    } else {
        for (size_t column : plan.outputs) models.emplace_back().outputs = {column};
    }
    const size_t n = table.rows;
    const bool crossValidate = plan.folds >= 2 && plan.folds <= n;
    std::vector<size_t> foldOf;
    if (crossValidate) foldOf = foldAssignment(n, plan.folds, plan.seed);

    std::vector<Task> tasks;
    for (size_t m = 0; m < models.size(); ++m) {
        tasks.push_back({m, kFullFit});
        if (crossValidate)
            for (size_t f = 0; f < plan.folds; ++f) tasks.push_back({m, f});
    }
    // Each fold writes the predictions of its own rows only, so the threads never share an
    // element; a failed fold records why under the lock.
    for (FittedModel& model : models) {
        model.trainingFit.assign(model.outputs.size(), std::vector<double>(n, kNaN));
        if (crossValidate) model.cvPredicted.assign(model.outputs.size(), std::vector<double>(n, kNaN));
    }
    std::mutex lock;
    std::atomic<size_t> next{0};
    size_t done = 0;
    // Progress within the fits under way: the steps each has taken, counted up to a little
    // short of the expected number, so a fit never shows as done before it is.
    const double expected = expectedSteps(plan);
    std::vector<size_t> steps(tasks.size(), 0);
    double partial = 0.0;
    const auto share = [&](size_t task) { return expected > 0 ? std::min(0.95, steps[task] / expected) : 0.0; };
    const auto tell = [&] {
        if (progress)
            progress((static_cast<double>(done) + partial) / static_cast<double>(tasks.size()), done, tasks.size());
    };

    const auto run = [&](const Task& task, size_t index) {
        FittedModel& model = models[task.model];
        std::vector<size_t> rows, heldOut;
        for (size_t row = 0; row < n; ++row)
            (task.fold == kFullFit || foldOf[row] != task.fold ? rows : heldOut).push_back(row);
        std::vector<double> values;
        const modellib::FitData data = dataOf(table, plan.inputs, model.outputs, rows, values);
        const modellib::FitHeartbeat heartbeat = [&] {
            if (!expected) return;
            std::lock_guard<std::mutex> guard(lock);
            const double before = share(index);
            ++steps[index];
            partial += share(index) - before;
            tell();
        };
        modellib::FitResult fit =
            modellib::fitModel(*plan.method, plan.options, data, table.names[model.outputs[0]], heartbeat);
        std::vector<double> x(plan.inputs.size()), y(model.outputs.size());
        if (task.fold == kFullFit) {
            if (fit.model)
                for (size_t row = 0; row < n; ++row) {
                    predictRow(*fit.model, table, plan.inputs, row, x, y);
                    for (size_t o = 0; o < y.size(); ++o) model.trainingFit[o][row] = y[o];
                }
            model.fit = std::move(fit);
            return;
        }
        std::string failure;
        if (!fit.model) {
            failure =
                "the model without fold " + std::to_string(task.fold + 1) + " could not be fitted: " + fit.message;
        } else {
            for (size_t row : heldOut) {
                if (!predictRow(*fit.model, table, plan.inputs, row, x, y) && failure.empty())
                    failure = "the model without fold " + std::to_string(task.fold + 1) + " cannot compute line " +
                              std::to_string(table.lines[row]);
                for (size_t o = 0; o < y.size(); ++o) model.cvPredicted[o][row] = y[o];
            }
        }
        if (!failure.empty()) {
            std::lock_guard<std::mutex> guard(lock);
            if (model.cvFailure.empty()) model.cvFailure = failure;
        }
    };

    const auto worker = [&] {
        for (size_t i = next++; i < tasks.size(); i = next++) {
            try {
                run(tasks[i], i);
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> guard(lock);
                FittedModel& model = models[tasks[i].model];
                if (tasks[i].fold == kFullFit) {
                    model.fit = {};
                    model.fit.status = 3;
                    model.fit.message = std::string("the fit stopped: ") + e.what();
                } else if (model.cvFailure.empty()) {
                    model.cvFailure = std::string("a fold stopped: ") + e.what();
                }
            }
            std::lock_guard<std::mutex> guard(lock);
            partial -= share(i);
            ++done;
            tell();
        }
    };
    unsigned threads = plan.threads ? plan.threads : std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<size_t>(threads, tasks.size()));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& thread : pool) thread.join();

    for (FittedModel& model : models) {
        if (!model.cvFailure.empty()) model.cvPredicted.clear();
        for (size_t o = 0; o < model.outputs.size(); ++o) {
            std::vector<double> actual(n);
            for (size_t row = 0; row < n; ++row) actual[row] = table.at(row, model.outputs[o]);
            if (model.fit.model) model.training.push_back(computeMetrics(actual, model.trainingFit[o]));
            if (!model.cvPredicted.empty()) model.cv.push_back(computeMetrics(actual, model.cvPredicted[o]));
        }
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
