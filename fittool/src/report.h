#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "metrics.h"

namespace fittool {

// A main effect: the model along one input, the others at their median.
struct Slice {
    std::string input;
    std::vector<double> x, y;              // the model curve
    std::vector<double> sampleX, sampleY;  // the samples' projections: input value, output value
};

// One method tried by the automatic choice, with its cross-validated score.
struct LeaderboardRow {
    std::string method;   // plain name, e.g. "rbf"
    std::string options;  // in words, e.g. "basis=CUBIC"; empty for the method's defaults
    bool scored = false;  // false: it has no score, `note` says why
    double rmse = 0, q2 = 0, seconds = 0;
    std::string note;
    bool chosen = false;
};

struct OutputReport {
    std::string name;          // output column
    std::string statusFile;    // where its model was saved
    std::string buildStatus;   // e.g. "built", "built with warnings"
    std::string buildMessage;  // the method's own message
    Metrics training;          // model built on all points, predicting them
    bool hasCrossValidation = false;
    std::string cvLabel;  // e.g. "5-fold" or "leave-one-out"
    Metrics cv;
    std::vector<double> actual;       // every sample's output
    std::vector<double> trainingFit;  // the full model at every sample
    std::vector<double> cvPredicted;  // cross-validated prediction of every sample, empty without
    std::vector<Slice> slices;
    std::vector<LeaderboardRow> leaderboard;  // method auto: every method tried, best first
    // The fitted parameters of a formula, by name, in the formula's order; empty for models
    // without named parameters.
    std::vector<std::pair<std::string, double>> parameters;
    // Kriging's local approximation: what leave-one-out found when it calibrated the predicted
    // error (samples, RMSE, Q2, share within the 95 % interval); empty for other models.
    std::vector<double> leaveOneOut;
};

struct ReportData {
    std::string tool = "fittool";
    std::string dataFile;
    std::string method;                                        // e.g. "kriging"
    std::vector<std::pair<std::string, std::string>> options;  // as given, for the summary
    std::vector<std::string> inputs;
    size_t points = 0;
    std::string modelSummary;  // a multi-line description of the model, shown preformatted
    double seconds = 0;        // wall time of the fit
    std::vector<OutputReport> outputs;
};

// The numbers of the fit as one JSON object:
// {"tool", "data", "method", "options": {name: value}, "points", "inputs": [...], "seconds",
//  "outputs": [{"name", "statusFile", "buildStatus", "buildMessage",
//               "training": {"count", "rmse", "mae", "maxAbs", "r2"},
//               "crossValidation": {"folds", "count", "rmse", "mae", "maxAbs", "q2"} or null,
//               for Kriging's local approximation "leaveOneOut": {"count", "rmse", "q2", "coverage95"},
//               and with method auto "leaderboard": [{"method", "options", "cvRmse", "q2", "seconds",
//               "note", "chosen"}] best first}]}
// Always valid JSON: numbers carry 17 significant digits, NaN and infinities are null, and
// text that is not UTF-8 has its stray bytes replaced by U+FFFD.
void writeMetricsJson(std::ostream& out, const ReportData& data);

// One self-contained HTML page (inline CSS and SVG, no scripts, nothing fetched) with the
// summary, the metrics table and, per output, predicted against actual, the residuals and one
// main-effect plot per slice.
void writeHtmlReport(std::ostream& out, const ReportData& data);

}  // namespace fittool
