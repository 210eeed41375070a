/*
 * Turns a loop's journal rows into a summary, an estimate of how much each input moves a model's
 * output, a JSON metrics text and an HTML report. summarizeLoop counts runs and finds, among
 * feasible rows, each round's best objective and the best row overall. loopMetricsJson and
 * loopReportHtml both read that summary together with the same rows. inputImportance gives one
 * share per input, and runsChart uses importance to choose the two inputs it plots.
 */
#include <designlib/loopreport.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <modellib/models.h>
#include <plotlib/plotaxis.h>
#include <plotlib/reportnumbers.h>
#include <plotlib/reportstyle.h>
#include <plotlib/reporttext.h>
#include <plotlib/svgplot.h>
#include <studylib/sobolsequence.h>

namespace designlib {

namespace {

using plotlib::displayNumber;
using plotlib::html;
using plotlib::jsonNumber;

// Chart sizes in SVG units; the runs chart is 0.75 times as tall as it is wide.
constexpr double kPlotWidth = 560, kPlotHeight = 300;

// The index of name in settings.outputs, or outputs.size() when the name is absent.
size_t outputColumn(const LoopSettings& settings, const std::string& name) {
    return static_cast<size_t>(std::find(settings.outputs.begin(), settings.outputs.end(), name) -
                               settings.outputs.begin());
}

// Only ok rows count. An atMost bound passes values up to it and any other bound passes values
// from it up, so a value equal to the bound passes either way: with at most 5, v = 5 passes.
bool feasible(const LoopSettings& settings, const JournalRow& row) {
    if (row.status != RunStatus::Ok) return false;
    for (const OutputBound& b : settings.constraints) {
        const double v = row.outputs[outputColumn(settings, b.output)];
        if (b.atMost ? v > b.bound : v < b.bound) return false;
    }
    return true;
}

// Both parts are HTML-escaped.
std::string fact(const std::string& term, const std::string& value) {
    return "<dt>" + html(term) + "</dt><dd>" + html(value) + "</dd>";
}

// x runs over round numbers, with 0 for the plan, and y over summary.bestByRound, so the curve
// shows the best value so far.
std::string bestChart(const LoopSettings& settings, const LoopSummary& summary) {
    plotlib::Extent rounds, values;
    std::vector<double> xs, ys;
    for (size_t r = 0; r < summary.bestByRound.size(); ++r) {
        xs.push_back(static_cast<double>(r));
        ys.push_back(summary.bestByRound[r]);
        rounds.add(xs.back());
        values.add(ys.back());
    }
    plotlib::Plot plot(kPlotWidth, kPlotHeight, plotlib::makeAxis(rounds.lo, rounds.hi, kPlotWidth, true),
                       plotlib::makeAxis(values.lo, values.hi, kPlotHeight, false), "round (0: the plan)",
                       "best " + settings.objective, {});
    plot.curve(xs, ys);
    plot.dots(xs, ys);
    return plot.finish("the best " + settings.objective + " by round");
}

// Plots the runs over the two inputs that come first in the order below, with dots for ok runs and
// crosses for the rest.
std::string runsChart(const LoopSettings& settings, const std::vector<JournalRow>& rows,
                      const std::vector<double>& importance) {
    const DesignSpace& space = settings.space;
    std::vector<size_t> order(space.varying());
    // The stable sort runs only when importance holds one value per varying input, read in varying
    // order; it puts the highest first and keeps input order on ties. Otherwise the first two
    // varying inputs are plotted.
    if (importance.size() == order.size())
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            // Finds the position of i in varying on every comparison.
            const auto at = [&](size_t i) {
                return importance[static_cast<size_t>(std::find(space.varying().begin(), space.varying().end(), i) -
                                                      space.varying().begin())];
            };
            return at(a) > at(b);
        });
    // With one varying input, both axes show it.
    const size_t ix = order[0], iy = order.size() > 1 ? order[1] : order[0];
    const InputRange &inX = space.inputs()[ix], &inY = space.inputs()[iy];
    plotlib::Plot plot(kPlotWidth, kPlotWidth * 0.75, plotlib::makeAxis(inX.lo, inX.hi, kPlotWidth, true),
                       plotlib::makeAxis(inY.lo, inY.hi, kPlotWidth * 0.75, false), inX.name, inY.name, {});
    std::vector<double> xs, ys, fx, fy;
    for (const JournalRow& row : rows) {
        const bool ok = row.status == RunStatus::Ok;
        (ok ? xs : fx).push_back(row.inputs[ix]);
        (ok ? ys : fy).push_back(row.inputs[iy]);
        // Runs from round 0, the plan, get no label.
        if (row.round > 0) plot.label(row.inputs[ix], row.inputs[iy], std::to_string(row.round));
    }
    plot.dots(xs, ys);
    // Each cross has a half-width of 1/80 of the x range and a half-height of 1/60 of the y range.
    // It is drawn as two segments of class failed, which the report's style colours.
    for (size_t f = 0; f < fx.size(); ++f) {
        const double dx = (inX.hi - inX.lo) / 80, dy = (inY.hi - inY.lo) / 60;
        plot.segment(fx[f] - dx, fy[f] - dy, fx[f] + dx, fy[f] + dy, "failed");
        plot.segment(fx[f] - dx, fy[f] + dy, fx[f] + dx, fy[f] - dy, "failed");
    }
    return plot.finish("the runs over " + inX.name + " and " + inY.name);
}

}  // namespace

// Counts runs by status and takes the largest round seen. bestByRound gets one slot for each round
// from 0 to rounds, left NaN until a feasible row fills it.
LoopSummary summarizeLoop(const LoopSettings& settings, const std::vector<JournalRow>& rows) {
    LoopSummary summary;
    const size_t column = outputColumn(settings, settings.objective);
    for (const JournalRow& row : rows) {
        ++summary.runs;
        summary.failed += row.status == RunStatus::Failed;
        summary.timedOut += row.status == RunStatus::TimedOut;
        summary.rounds = std::max(summary.rounds, row.round);
    }
    // Each round's own best, then the best so far: one pass over the rows, which the
    // progress line asks for after every run.
    summary.bestByRound.assign(summary.rounds + 1, std::numeric_limits<double>::quiet_NaN());
    const double sign = settings.maximize ? -1.0 : 1.0;
    // Flipping the sign turns maximising into minimising: when maximising, v = 3 beats 2 because
    // -3 < -2. A NaN to beat always loses. Ties keep the earlier value, so bestRow is the first of
    // equal rows.
    const auto better = [&](double v, double than) { return std::isnan(than) || sign * v < sign * than; };
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!feasible(settings, rows[i])) continue;
        const double v = rows[i].outputs[column];
        double& best = summary.bestByRound[rows[i].round];
        if (better(v, best)) best = v;
        if (summary.bestRow == SIZE_MAX || better(v, rows[summary.bestRow].outputs[column])) summary.bestRow = i;
    }
    // Carries each round's best forward when the round did no better. When minimising, per-round
    // bests of 5, NaN, 7, 3 become 5, 5, 5, 3; a leading NaN stays until a round has a value.
    for (size_t r = 1; r <= summary.rounds; ++r)
        if (!better(summary.bestByRound[r], summary.bestByRound[r - 1]) && !std::isnan(summary.bestByRound[r - 1]))
            summary.bestByRound[r] = summary.bestByRound[r - 1];
    return summary;
}

// Draws 256 Sobol points with twice the varying dimension. The first half of each point gives
// sample A and the second half sample B, and both are mapped to full inputs, so fixed inputs keep
// their values.
std::vector<double> inputImportance(int handle, const DesignSpace& space, uint64_t seed) {
    const size_t n = space.size(), dims = space.varying().size(), count = 256;
    std::vector<double> unit(count * 2 * dims), a(count * n), b(count * n), importance(n, 0.0);
    studylib::SobolSequence(2 * dims, seed).generate(0, count, unit.data());
    std::vector<double> half(dims);
    for (size_t s = 0; s < count; ++s) {
        space.toInputs(&unit[s * 2 * dims], &a[s * n]);
        space.toInputs(&unit[s * 2 * dims + dims], &b[s * n]);
    }
    std::vector<size_t> columns(space.varying());
    std::vector<double> outputs(count * (2 + columns.size()));
    std::vector<unsigned char> ok(outputs.size());
    // On a non-zero return, every input's importance stays 0.
    if (modellib::evaluatePickFreeze(handle, a.data(), b.data(), count, columns.data(), columns.size(), outputs.data(),
                                     ok.data()) != 0)
        return importance;
    // Jansen's total effect: half the mean squared change when the input alone is redrawn.
    const size_t width = 2 + columns.size();
    // Each sample's block holds width values, and its first value is compared with the value at 2
    // + c for varying column c. If the two differ by 2 in every sample, the sum is 256 × 4 and the
    // importance is 1024 / 512 = 2.
    for (size_t c = 0; c < columns.size(); ++c) {
        double sum = 0.0;
        for (size_t s = 0; s < count; ++s) {
            const double d = outputs[s * width] - outputs[s * width + 2 + c];
            sum += d * d;
        }
        importance[columns[c]] = sum / (2.0 * count);
    }
    // Scaled to shares that sum to 1, unless all are 0; fixed inputs keep 0.
    const double total = std::accumulate(importance.begin(), importance.end(), 0.0);
    if (total > 0.0)
        for (double& v : importance) v /= total;
    return importance;
}

std::string loopMetricsJson(const LoopSettings& settings, const std::vector<JournalRow>& rows,
                            const LoopSummary& summary, const std::string& stopped) {
    // The succeeded count is runs less failed and timed out.
    std::string json = "{\n  \"runs\": " + std::to_string(summary.runs) +
                       ",\n  \"succeeded\": " + std::to_string(summary.runs - summary.failed - summary.timedOut) +
                       ",\n  \"failed\": " + std::to_string(summary.failed) +
                       ",\n  \"timedOut\": " + std::to_string(summary.timedOut) +
                       ",\n  \"rounds\": " + std::to_string(summary.rounds) + ",\n  \"stopped\": ";
    plotlib::appendJsonString(json, stopped);
    json += ",\n  \"objective\": ";
    plotlib::appendJsonString(json, settings.objective);
    json += ",\n  \"maximize\": ";
    json += settings.maximize ? "true" : "false";
    json += ",\n  \"bestByRound\": [";
    for (size_t r = 0; r < summary.bestByRound.size(); ++r)
        json.append(r ? ", " : "").append(jsonNumber(summary.bestByRound[r]));
    json += "],\n  \"best\": ";
    // best is null when no row is feasible. Otherwise it holds the run, its round and each input
    // and output by name, with names escaped by appendJsonString.
    if (summary.bestRow == SIZE_MAX) {
        json += "null";
    } else {
        const JournalRow& row = rows[summary.bestRow];
        json += "{\"run\": " + std::to_string(row.run) + ", \"round\": " + std::to_string(row.round);
        for (size_t i = 0; i < row.inputs.size(); ++i) {
            json += ", ";
            plotlib::appendJsonString(json, settings.space.inputs()[i].name);
            json += ": " + jsonNumber(row.inputs[i]);
        }
        for (size_t o = 0; o < row.outputs.size(); ++o) {
            json += ", ";
            plotlib::appendJsonString(json, settings.outputs[o]);
            json += ": " + jsonNumber(row.outputs[o]);
        }
        json += "}";
    }
    return json + "\n}\n";
}

std::string loopReportHtml(const LoopSettings& settings, const std::vector<JournalRow>& rows,
                           const LoopSummary& summary, const std::string& stopped,
                           const std::vector<double>& importance) {
    std::string facts = fact("Runs", std::to_string(summary.runs)) +
                        fact("Failed or timed out", std::to_string(summary.failed + summary.timedOut)) +
                        fact("Rounds after the plan", std::to_string(summary.rounds)) + fact("Stopped by", stopped);
    // The best fact appears only when some row is feasible; its inputs are listed as name = value.
    if (summary.bestRow != SIZE_MAX) {
        const JournalRow& row = rows[summary.bestRow];
        std::string at;
        for (size_t i = 0; i < row.inputs.size(); ++i)
            at.append(i ? ", " : "")
                .append(settings.space.inputs()[i].name)
                .append(" = ")
                .append(displayNumber(row.inputs[i]));
        facts += fact(std::string(settings.maximize ? "Largest " : "Smallest ") + settings.objective,
                      displayNumber(row.outputs[outputColumn(settings, settings.objective)]) + " (run " +
                          std::to_string(row.run) + ": " + at + ")");
    }
    // The title counts every input, fixed ones included.
    const std::string title = "the loop over " + std::to_string(settings.space.size()) + " inputs";
    // The page holds the facts, the best-by-round chart, then the runs chart with its legend; the
    // failed class styles the crosses.
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>designtool - " +
           html(title) + "</title><style>" + plotlib::kReportStyle +
           "svg .failed{stroke:#a3281d;stroke-width:1.5}</style></head><body><main>\n"
           "<header><h1><span class=\"tool\">designtool</span> " +
           html(title) + "</h1></header>\n<section><dl>" + facts + "</dl></section>\n<section><h2>The best " +
           html(settings.objective) + " by round</h2>" + bestChart(settings, summary) +
           "</section>\n<section><h2>The runs in the plane of the two most important inputs</h2>"
           "<p>Numbers mark the round that proposed a run; the others are the plan's; crosses failed.</p>" +
           runsChart(settings, rows, importance) +
           "</section>\n<footer>Written by designtool.</footer></main></body></html>\n";
}

}  // namespace designlib
