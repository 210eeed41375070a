#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <modellib/autofit.h>
#include <modellib/fitting.h>

#include <tablelib/csvtable.h>
#include "metrics.h"
#include "stoprule.h"

namespace fittool {

using tablelib::readTable;
using tablelib::readTableFile;
using tablelib::Table;

// What to fit: the table's columns chosen as inputs and outputs, the method and its options.
struct FitPlan {
    const modellib::MethodInfo* method = nullptr;
    modellib::OptionList options;
    std::vector<size_t> inputs;   // column indices
    std::vector<size_t> outputs;  // column indices
    size_t folds = 5;             // 0: no cross-validation; the number of rows: leave-one-out
    uint64_t seed = 20240607;     // of the fold assignment
    unsigned threads = 0;         // 0: every core
    // When the fits end early (time=, an interrupt): null for never. Fits under way then end
    // with what they have, fits not begun are not made, and the training rows are predicted
    // as far as the rule's prediction deadline allows.
    const StopRule* stop = nullptr;
};

// One model of the plan: every output for a method that fits many, else one output.
struct FittedModel {
    std::vector<size_t> outputs;                   // column indices this model predicts
    modellib::FitResult fit;                       // the model on every row
    std::vector<std::vector<double>> trainingFit;  // per output: the model at every row
    // Cross-validation: per output, the prediction of every row by the model fitted without
    // its fold. Empty when there was none or a fold failed (then cvFailure says why).
    std::vector<std::vector<double>> cvPredicted;
    std::string cvFailure;
    // Per fold: the warnings of its fit (why it ended unconverged), without the build
    // message that only says there were some.
    std::vector<std::vector<std::string>> foldWarnings;
    std::vector<Metrics> training, cv;  // per output
    // The rows whose prediction the training metrics take: all of them, or the share of them
    // predicted by the deadline (spread over the table).
    std::vector<unsigned char> trainingRows;
    // Method auto: every candidate tried, best first, and the place of the one fitted.
    std::vector<modellib::CandidateScore> leaderboard;
    size_t chosen = 0;
};

// Told how far the work is: the fraction of it done (counting the steps of fits under way
// where the method reports them), and the fits done of all there are.
using ProgressFunction = std::function<void(double fraction, size_t done, size_t total)>;

// The outputs of each model the plan makes: all in one for a method that fits many, else
// one model per output.
std::vector<std::vector<size_t>> modelOutputs(const FitPlan& plan);

// Fits the plan's models and, with folds, one more model per fold and model; every fit runs
// on its own thread of a pool as large as the plan allows. Never throws.
std::vector<FittedModel> fitWithCrossValidation(const Table& table, const FitPlan& plan,
                                                const ProgressFunction& progress = {});

// Method auto: for every output, every method that suits the samples under the plan's
// cross-validation and the best of them on every row (see modellib::fitAuto). `progress`
// is told the share done, the candidate under way and the fits done of all. Never throws.
using AutoProgressFunction =
    std::function<void(double fraction, const std::string& candidate, size_t done, size_t total)>;
std::vector<FittedModel> fitAutomatically(const Table& table, const FitPlan& plan,
                                          const AutoProgressFunction& progress = {});

// The rows whose inputs equal an earlier row's: pairs (earlier row, row), in row order.
std::vector<std::pair<size_t, size_t>> duplicatedInputs(const Table& table, const std::vector<size_t>& inputs);

}  // namespace fittool
