/*
 * Turns a command line into fitted models: understand() parses the line, finds the method, reads
 * the table, picks input and output columns and folds, and checks the method's options, all into
 * one RunSetup. run() then fills the status paths and checks for conflicting or unwritable outputs
 * before any fitting. It fits, either with method auto or with cross-validation, showing progress
 * and honouring a time limit or interrupt. saveModels() writes status files only when every model
 * was fitted, printing quality and filling a ReportData. writeReports() then turns that into the
 * metrics file and the HTML report.
 */
#include "app.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <memory>
#include <sstream>

#include <cmdlib/typedread.h>
#include <modellib/models.h>
#include <oslib/filewrite.h>
#include <oslib/taskpool.h>

#include "commandline.h"
#include "crossfit.h"
#include "outputpaths.h"
#include "progress.h"
#include "report.h"

namespace fittool {

namespace {

// Always returns false, so callers can write "return fail(...)" or "ok = fail(...)"; std::endl
// flushes each message at once.
bool fail(std::ostream& err, const std::string& message) {
    err << "fittool: " << message << std::endl;
    return false;
}

// The reason on the error stream, and the exit status the run ends with.
int stop(std::ostream& err, const std::string& message, int status) {
    fail(err, message);
    return status;
}

// Separates with ", ", so {"x", "y"} gives "x, y"; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The columns the command line asks for, as indices into the table.
bool chooseColumns(const Table& table, const CommandLine& line, FitPlan& plan, std::ostream& err) {
    // Resolves each name in one list to a column index, appending to the given vector; it fails on
    // an unknown name, on a name given twice in the same list, or on a list that names nothing.
    // Overlap between the inputs and outputs lists is caught later.
    const auto lookUp = [&](const std::string& key, const std::string& list, std::vector<size_t>& columns) {
        for (const std::string& name : splitNames(list)) {
            const long column = table.columnIndex(name);
            if (column < 0)
                return fail(err, key + "=: no column '" + name + "' in " + line.data +
                                     " (its columns: " + joined(table.names) + ")");
            if (std::find(columns.begin(), columns.end(), static_cast<size_t>(column)) != columns.end())
                return fail(err, key + "=: column '" + name + "' is named twice");
            columns.push_back(static_cast<size_t>(column));
        }
        if (columns.empty()) return fail(err, key + "= names no column");
        return true;
    };
    if (line.outputs && !lookUp("outputs", *line.outputs, plan.outputs)) return false;
    if (line.inputs && !lookUp("inputs", *line.inputs, plan.inputs)) return false;
    const size_t columns = table.names.size();
    const auto taken = [](const std::vector<size_t>& list, size_t c) {
        return std::find(list.begin(), list.end(), c) != list.end();
    };
    // Defaults: with inputs= but no outputs=, every column not an input is an output; with
    // neither, only the last column is. For columns x, y, z and no options, outputs are {2} and
    // inputs become {0, 1}.
    if (plan.outputs.empty()) {
        if (line.inputs) {
            for (size_t c = 0; c < columns; ++c)
                if (!taken(plan.inputs, c)) plan.outputs.push_back(c);
        } else if (columns > 0) {
            plan.outputs.push_back(columns - 1);
        }
    }
    // Without inputs=, every column that is not an output is an input; so defaults never overlap.
    if (plan.inputs.empty())
        for (size_t c = 0; c < columns; ++c)
            if (!taken(plan.outputs, c)) plan.inputs.push_back(c);
    // Only lists given explicitly on both sides can reach this check.
    for (size_t c : plan.inputs)
        if (taken(plan.outputs, c)) return fail(err, "column '" + table.names[c] + "' is both an input and an output");
    // Happens, for instance, when inputs= names every column, or the table has no columns.
    if (plan.outputs.empty()) return fail(err, line.data + ": no column is left for an output");
    if (plan.inputs.empty()) return fail(err, line.data + ": no column is left for an input");
    return true;
}

// "loo" or "LOO" gives one fold per row; otherwise the text must be a whole base-10 number. Empty
// text, trailing characters ("5x"), negatives and 1 are rejected. 0 means no cross-validation and
// 5 gives the label "5-fold".
bool chooseFolds(const CommandLine& line, size_t rows, FitPlan& plan, std::string& label, std::ostream& err) {
    if (line.folds == "loo" || line.folds == "LOO") {
        plan.folds = rows;
        label = "leave-one-out";
    } else {
        char* end = nullptr;
        const long folds = std::strtol(line.folds.c_str(), &end, 10);
        if (line.folds.empty() || *end || folds < 0 || folds == 1)
            return fail(err, "folds= takes 0 (none), 2 or more, or loo; not '" + line.folds + "'");
        plan.folds = static_cast<size_t>(folds);
        label = std::to_string(folds) + "-fold";
    }
    // Leave-one-out always passes this test, since it sets as many folds as rows.
    if (plan.folds > rows)
        return fail(err, label + " cross-validation needs at least " + std::to_string(plan.folds) + " rows; " +
                             line.data + " has " + std::to_string(rows) + " (set folds= lower, or folds=0)");
    return true;
}

// Anything but letters, digits, '.', '-' and '_' becomes '_' in a file name made from a
// column name.
std::string fileNamePart(const std::string& name) {
    // Example: "flow rate(m/s)" becomes "flow_rate_m_s_"; an empty name gives "output".
    std::string part;
    for (char c : name)
        part += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ? c : '_';
    return part.empty() ? "output" : part;
}

// Returns the path without its extension and puts the extension, dot included, in the
// out-parameter. A dot counts only after the last slash, and not as the first character of the
// file name. So "runs/a.csv" gives "runs/a" and ".csv", while "runs.d/a" and "dir/.rc" come back
// unchanged with an empty extension.
std::string withoutExtension(const std::string& path, std::string& extension) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
        (slash != std::string::npos && dot == slash + 1)) {
        extension = "";
        return path;
    }
    extension = path.substr(dot);
    return path.substr(0, dot);
}

// The status file of every model: out= as given for a single model, else with the output's
// name before the extension.
std::vector<std::string> statusPaths(const CommandLine& line, const Table& table, const FitPlan& plan) {
    // With data=runs/a.csv and no out=, one model gets runs/a.rss. Two models with outputs y and z
    // get runs/a.y.rss and runs/a.z.rss. With out=fit.txt and two models they are fit.y.txt and
    // fit.z.txt. A model is named by its first output column.
    const std::vector<std::vector<size_t>> models = modelOutputs(plan);
    if (models.size() == 1 && line.out) return {*line.out};
    std::string extension;
    const std::string base = withoutExtension(line.out ? *line.out : line.data, extension);
    // Without out=, the data file's own extension is always replaced. An out= without an extension
    // also gets ".rss".
    if (!line.out || extension.empty()) extension = ".rss";
    if (models.size() == 1) return {base + extension};
    std::vector<std::string> paths;
    for (const std::vector<size_t>& outputs : models)
        paths.push_back(base + "." + fileNamePart(table.names[outputs[0]]) + extension);
    return paths;
}

// Whether a file can be created at the path; checked before the fits so that hours of work
// are not thrown away at the end.
bool canCreate(const std::string& path, std::ostream& err, const char* what) {
    // An empty problem means the path is usable; otherwise the reason is printed and false
    // returned.
    const std::string problem = sys::files::destinationProblem(path);
    return problem.empty() || fail(err, std::string("cannot write ") + what + " '" + path + "': " + problem);
}

// Non-finite values print as "-"; otherwise digits are significant digits, so number(3.14159265)
// is "3.142".
std::string number(double value, int digits = 4) {
    if (!std::isfinite(value)) return "-";
    std::ostringstream text;
    text << std::setprecision(digits) << value;
    return text.str();
}

// A formula's parameters by name, as its status holds them; empty for other methods.
std::vector<std::pair<std::string, double>> namedParameters(const ICommand* parameters) {
    // A null command gives an empty list; a parameter missing either its name or a readable value
    // is skipped.
    std::vector<std::pair<std::string, double>> named;
    for (size_t k = 0; parameters && k < parameters->getNCommands(); ++k) {
        const ICommand* parameter = parameters->getCommand(k);
        const char* name = cmd::readString(parameter, "name");
        double value = 0.0;
        if (name && cmd::readDouble(parameter, "value", value)) named.emplace_back(name, value);
    }
    return named;
}

// The leave-one-out summary Kriging's local approximation keeps of itself: count, RMSE, Q2
// and 95 % coverage; empty for other models.
std::vector<double> leaveOneOutOf(const ICommand* parameters) {
    // Anything but exactly four doubles is treated as absent.
    const IProperty* leftOut = cmd::typedProperty(parameters, "leaveoneout", PT_VDOUBLE);
    if (!leftOut || leftOut->getSize() != 4) return {};
    const double* values = cmd::valuesOf<double>(leftOut);
    return std::vector<double>(values, values + 4);
}

// What a fit found: a formula's parameters on one line, written as start= takes them so
// that they can start another fit; Kriging's theta, nugget and log-likelihood, a line each.
// Empty for other methods.
std::string fittedParameters(const FittedModel& model, const std::string& indent) {
    // The status is owned here, so every command pointer taken from it below is valid only until
    // this function returns.
    if (!model.fit.model) return "";
    std::unique_ptr<ICommand> status(modellib::modelStatus(*model.fit.model));
    const ICommand* parameters = status ? status->findCommand("PARAMETERS_DATA", 0, false) : nullptr;
    const auto named = namedParameters(parameters);
    // A formula's parameters end the text here, as one line such as "parameters  a=2,b=3".
    if (!named.empty()) {
        std::string text = indent + "parameters  ";
        for (size_t k = 0; k < named.size(); ++k)
            text += (k ? "," : "") + named[k].first + "=" + number(named[k].second, 6);
        return text + "\n";
    }
    // Kriging's local approximation keeps its exact part's status inside its own.
    const ICommand* exactPart = status ? status->findCommand("EXACT_MODEL", 0, false) : nullptr;
    const ICommand* exactStatus = exactPart ? exactPart->findCommand("RSPSRF_STATUS", 0, false) : nullptr;
    // When the exact part is found, the outer PARAMETERS_DATA is kept as the local one and theta,
    // nugget, points and likelihood are read from the inner one. For plain Kriging, local stays
    // null and the outer parameters are used.
    const ICommand* local = exactStatus ? parameters : nullptr;
    if (exactStatus) parameters = exactStatus->findCommand("PARAMETERS_DATA", 0, false);
    const IProperty* theta = cmd::typedProperty(parameters, "theta", PT_VDOUBLE);
    // Without theta, nothing is reported, not even a nugget or likelihood.
    if (!theta) return "";
    std::string text = indent + "theta       ";
    for (size_t k = 0; k < theta->getSize(); ++k) {
        if (k) text += ' ';
        text += number(cmd::valuesOf<double>(theta)[k]);
    }
    text += "\n";
    double nugget = 0.0, likelihood = 0.0;
    if (cmd::readDouble(parameters, "nugget", nugget)) text += indent + "nugget      " + number(nugget) + "\n";
    int32_t neighbours = 0, exactPoints = 0;
    const IProperty* leftOut = cmd::typedProperty(local, "leaveoneout", PT_VDOUBLE);
    // The local description needs all four pieces: neighbours, exact points, and a four-value
    // leave-one-out summary whose elements are count, RMSE, Q2 and coverage.
    if (local && cmd::readInt(local, "neighbours", neighbours) && cmd::readInt(parameters, "points", exactPoints) &&
        leftOut && leftOut->getSize() == 4) {
        const double* loo = cmd::valuesOf<double>(leftOut);
        text += indent + "local       exact Kriging of " + std::to_string(exactPoints) +
                " samples, corrected at each point from its " + std::to_string(neighbours) + " nearest\n" + indent +
                "calibrated  on " + std::to_string(static_cast<long long>(loo[0])) + " samples left out: RMSE " +
                number(loo[1]) + ", Q2 " + number(loo[2], 6) + ", 95 % interval coverage " + number(loo[3], 3) + "\n";
    }
    if (cmd::readDouble(parameters, "likelihood", likelihood))
        text += indent + "likelihood  " + number(likelihood, 8) + " (log, standardised samples)\n";
    return text;
}

// The candidate that method auto fitted; null for the other methods.
const modellib::CandidateScore* chosenCandidate(const FittedModel& model) {
    // An index past the end of the leaderboard also gives null, as does a model that was not
    // fitted.
    if (!model.fit.model || model.chosen >= model.leaderboard.size()) return nullptr;
    return &model.leaderboard[model.chosen];
}

// Method auto: every candidate with its cross-validated score, best first.
void printLeaderboard(std::ostream& out, const FittedModel& model, const std::string& cvLabel) {
    // The chosen entry is marked "  * ". Unscored entries show "-" for RMSE and Q2. When an entry
    // has a note, its seconds are padded to 10 so the note starts in a column.
    if (model.leaderboard.empty()) return;
    const modellib::CandidateScore* chosen = chosenCandidate(model);
    out << "  methods tried (" << cvLabel << " CV), best first:\n";
    out << "    " << std::left << std::setw(12) << "method" << std::setw(16) << "options" << std::setw(12) << "RMSE"
        << std::setw(12) << "Q2"
        << "seconds\n";
    for (const modellib::CandidateScore& entry : model.leaderboard) {
        out << (&entry == chosen ? "  * " : "    ") << std::setw(12)
            << (entry.candidate.method ? entry.candidate.method->name : "?") << std::setw(16)
            << (entry.candidate.label.empty() ? "-" : entry.candidate.label) << std::setw(12)
            << (entry.scored ? number(entry.rmse) : "-") << std::setw(12) << (entry.scored ? number(entry.q2, 6) : "-")
            << std::setw(entry.note.empty() ? 0 : 10) << number(entry.seconds, 3) << entry.note << "\n";
    }
    // std::left sticks to the stream, so alignment is put back for whoever writes next.
    out << std::right;
}

void printQuality(std::ostream& out, const Table& table, const FittedModel& model, const std::string& path,
                  const std::string& cvLabel) {
    // An output has a cross-validation column only when model.cv has an entry at its index; the 0
    // passed otherwise is never printed.
    for (size_t o = 0; o < model.outputs.size(); ++o) {
        const bool cv = o < model.cv.size();
        out << table.names[model.outputs[o]] << ": " << path << "\n";
        out << "  " << std::left << std::setw(12) << "" << std::setw(14) << "training" << (cv ? cvLabel + " CV" : "")
            << "\n";
        const Metrics& t = model.training[o];
        const auto row = [&](const char* name, double a, double b, int digits = 4) {
            out << "  " << std::setw(12) << name << std::setw(14) << number(a, digits) << (cv ? number(b, digits) : "")
                << "\n";
        };
        row("RMSE", t.rmse, cv ? model.cv[o].rmse : 0);
        row("MAE", t.mae, cv ? model.cv[o].mae : 0);
        row("max error", t.maxAbs, cv ? model.cv[o].maxAbs : 0);
        // Good fits differ in the fourth nine.
        row(cv ? "R2 / Q2" : "R2", t.r2, cv ? model.cv[o].r2 : 0, 6);
        out << std::right;
    }
    printLeaderboard(out, model, cvLabel);
    out << fittedParameters(model, "  ");
}

// Takes a copy so it can sort; an empty list gives 0. For {3, 1, 2, 4} the sorted middle pair 2
// and 3 gives 2.5.
double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}

// The model along every input, the others at their median, with the samples' projections.
std::vector<Slice> mainEffects(const Table& table, const FitPlan& plan, const FittedModel& model, size_t output) {
    // Each input is swept alone while the others stay at their medians. The sweep uses kSteps + 1
    // = 61 evenly spaced points over that input's sample range. Points where evaluation fails or
    // the wanted output is not finite are dropped. Every row's value of that input and of the
    // output is kept for plotting the samples.
    std::vector<Slice> slices;
    const modellib::MetaModel* fitted = model.fit.model.get();
    if (!fitted) return slices;
    std::vector<double> centre;
    for (size_t c : plan.inputs) {
        std::vector<double> column(table.rows);
        for (size_t r = 0; r < table.rows; ++r) column[r] = table.at(r, c);
        centre.push_back(median(column));
    }
    constexpr int kSteps = 60;
    std::vector<double> y(model.outputs.size());
    for (size_t k = 0; k < plan.inputs.size(); ++k) {
        Slice slice;
        slice.input = table.names[plan.inputs[k]];
        double lo = table.at(0, plan.inputs[k]), hi = lo;
        for (size_t r = 0; r < table.rows; ++r) {
            lo = std::min(lo, table.at(r, plan.inputs[k]));
            hi = std::max(hi, table.at(r, plan.inputs[k]));
            slice.sampleX.push_back(table.at(r, plan.inputs[k]));
            slice.sampleY.push_back(table.at(r, model.outputs[output]));
        }
        std::vector<double> x = centre;
        for (int s = 0; s <= kSteps; ++s) {
            // With lo = 0, hi = 3 and s = 20 this is 0 + 3 * 20 / 60 = 1; when lo equals hi, all
            // 61 points are the same.
            x[k] = lo + (hi - lo) * s / kSteps;
            if (fitted->getSurface()->evaluate(x.data(), y.data()) && std::isfinite(y[output])) {
                slice.x.push_back(x[k]);
                slice.y.push_back(y[output]);
            }
        }
        slices.push_back(std::move(slice));
    }
    return slices;
}

std::string modelSummary(const modellib::MethodInfo& method, const Table& table, const FitPlan& plan,
                         const FittedModel& model) {
    std::ostringstream text;
    const modellib::CandidateScore* chosen = chosenCandidate(model);
    // Under method auto, the summary names the candidate that was fitted and the count it was
    // chosen from, rather than "auto" itself.
    if (chosen && chosen->candidate.method)
        text << "method      " << chosen->candidate.method->name << " (" << chosen->candidate.method->factory
             << "), chosen by " << method.name << " of " << model.leaderboard.size() << " candidates\n";
    else
        text << "method      " << method.name << " (" << method.factory << ")\n";
    if (const modellib::MetaModel* fitted = model.fit.model.get()) {
        const ICommand* definition = fitted->getDefinition();
        // Every definition property but the input and output counts is listed. A property of any
        // other type prints its name with no value.
        for (size_t i = 0; definition && i < definition->getNProperties(); ++i) {
            const IProperty* p = definition->getProperty(i);
            const std::string name = p->getName();
            if (name == "nInputs" || name == "nOutputs") continue;
            // At least one space after the longest names ("evaluations").
            text << "  " << std::left << std::setw(11) << name << ' ' << std::right;
            if (p->getType() == PT_STRING) text << cmd::textOf(p);
            if (p->getType() == PT_INT) text << cmd::valueOf<int32_t>(p);
            if (p->getType() == PT_DOUBLE) text << cmd::valueOf<double>(p);
            if (p->getType() == PT_BOOL) text << (cmd::valueOf<bool>(p) ? "yes" : "no");
            text << "\n";
        }
    }
    std::vector<std::string> inputs, outputs;
    for (size_t c : plan.inputs) inputs.push_back(table.names[c]);
    for (size_t c : model.outputs) outputs.push_back(table.names[c]);
    text << "inputs      " << joined(inputs) << "\n";
    text << "outputs     " << joined(outputs) << "\n";
    text << "points      " << table.rows << "\n";
    text << "fit         " << (model.fit.message.empty() ? "-" : model.fit.message) << "\n";
    text << fittedParameters(model, "");
    return text.str();
}

// Replaces the file only once the new one is complete: a write that fails (a full disk)
// leaves the earlier report as it was.
bool writeFile(const std::string& path, const std::string& content, std::ostream& err, const char* what) {
    std::string reason;
    return sys::files::writeWholeFile(path, content, reason) ||
           fail(err, std::string("cannot write ") + what + " '" + path + "': " + reason);
}

// Only the first kShown pairs are listed, by their line numbers in the source file, and the rest
// are counted. These are warnings, so the run goes on.
void reportDuplicates(const Table& table, const FitPlan& plan, const std::string& source, std::ostream& err) {
    const auto pairs = duplicatedInputs(table, plan.inputs);
    if (pairs.empty()) return;
    constexpr size_t kShown = 5;
    for (size_t i = 0; i < pairs.size() && i < kShown; ++i)
        err << "fittool: warning: " << plan.method->name << ": lines " << table.lines[pairs[i].first] << " and "
            << table.lines[pairs[i].second] << " of " << source << " have the same inputs\n";
    if (pairs.size() > kShown)
        err << "fittool: warning: ... and " << pairs.size() - kShown << " more rows repeat earlier inputs\n";
    err.flush();
}

// Everything a run needs once its command line is understood and its data read.
struct RunSetup {
    CommandLine line;
    FitPlan plan;
    Table table;
    // Set by chooseFolds, e.g. "5-fold" or "leave-one-out"; paths below is filled by run() after
    // understand().
    std::string cvLabel;
    std::vector<std::string> paths;  // the status file of every model
};

// The command line, the method, the data and the columns; the exit status when the run
// cannot go on (then the reason is printed), or -1.
int understand(int argc, const char* const* argv, RunSetup& setup, std::ostream& out, std::ostream& err) {
    CommandLine& line = setup.line;
    std::string error;
    if (!parseCommandLine(argc, argv, line, error)) return stop(err, error, kExitUsage);
    // Version and help are answered before the data= check, so they work without a samples file.
    if (line.version) {
        out << versionText();
        return kExitSuccess;
    }
    if (line.help) {
        out << helpText();
        return kExitSuccess;
    }
    // The hint to --help is added only when no argument was given at all.
    if (line.data.empty())
        return stop(err,
                    argc <= 1 ? "data= names no samples file (fittool --help shows how to fit a model)"
                              : "data= names no samples file",
                    kExitUsage);
    FitPlan& plan = setup.plan;
    plan.method = modellib::findFitMethod(line.method);
    if (!plan.method) {
        std::vector<std::string> names;
        for (const modellib::MethodInfo& method : modellib::fitMethods()) names.push_back(method.name);
        return stop(err, "unknown method '" + line.method + "' (methods: " + joined(names) + ")", kExitUsage);
    }
    plan.options = line.options;
    plan.threads = line.threads;
    if (!readTableFile(line.data, setup.table, error)) return stop(err, error, kExitFailure);
    // Both helpers print their own reason, so only the status is returned here.
    if (!chooseColumns(setup.table, line, plan, err) || !chooseFolds(line, setup.table.rows, plan, setup.cvLabel, err))
        return kExitUsage;
    if (modellib::isAutoMethod(*plan.method) && plan.folds == 0)
        return stop(err, "method auto chooses by cross-validation: folds= must be 2 or more, or loo", kExitUsage);
    // The options are checked once before any fit: a typo should not cost a long run.
    std::vector<std::string> inputs, outputs;
    for (size_t c : plan.inputs) inputs.push_back(setup.table.names[c]);
    for (size_t c : plan.outputs) outputs.push_back(setup.table.names[c]);
    // A method without manyOutputs is checked with just the first output's name.
    if (!plan.method->manyOutputs) outputs.resize(1);
    if (!modellib::methodDefinition(*plan.method, plan.options, inputs, outputs, error))
        return stop(err, error, kExitUsage);
    return -1;
}

// Every file the run writes, in words for messages.
std::vector<PlannedOutput> plannedOutputs(const RunSetup& setup) {
    // Pairs each model's output names with its status path; before the paths are set, the list
    // holds only the metrics file and the report.
    std::vector<PlannedOutput> outputs;
    const std::vector<std::vector<size_t>> models = modelOutputs(setup.plan);
    for (size_t m = 0; m < models.size() && m < setup.paths.size(); ++m) {
        std::vector<std::string> names;
        for (size_t c : models[m]) names.push_back(setup.table.names[c]);
        outputs.push_back({"the status file of " + joined(names), setup.paths[m]});
    }
    if (setup.line.metrics) outputs.push_back({"the metrics file", *setup.line.metrics});
    if (setup.line.report) outputs.push_back({"the report", *setup.line.report});
    return outputs;
}

// Where everything goes, checked before the work starts.
bool placeOutputs(const RunSetup& setup, std::ostream& err) {
    bool writable = true;
    // Each check runs before the "&& writable", so every unwritable destination is reported, not
    // just the first.
    for (const std::string& path : setup.paths) writable = canCreate(path, err, "status file") && writable;
    if (setup.line.metrics) writable = canCreate(*setup.line.metrics, err, "metrics file") && writable;
    if (setup.line.report) writable = canCreate(*setup.line.report, err, "report") && writable;
    return writable;
}

// The fit's status message is repeated for status 2 only when it is not already one of its
// warnings. trainingRows marks with 1 the rows whose training prediction was computed.
void warnAbout(const FittedModel& model, const std::string& names, std::ostream& err) {
    if (!model.fit.note.empty()) err << "fittool: " << names << ": " << model.fit.note << "\n";
    for (const std::string& warning : model.fit.warnings)
        err << "fittool: warning: " << names << ": " << warning << "\n";
    const auto& warnings = model.fit.warnings;
    if (model.fit.status == 2 && std::find(warnings.begin(), warnings.end(), model.fit.message) == warnings.end())
        err << "fittool: warning: " << names << ": " << model.fit.message << "\n";
    if (!model.cvFailure.empty())
        err << "fittool: warning: " << names << ": no cross-validation: " << model.cvFailure << "\n";
    const size_t rows = model.trainingRows.size();
    const size_t predicted = static_cast<size_t>(std::count(model.trainingRows.begin(), model.trainingRows.end(), 1));
    if (predicted < rows)
        err << "fittool: warning: " << names << ": the training metrics are of " << predicted << " of " << rows
            << " rows, spread over the table: predicting them all would take too long\n";
    // A fold's fit that ended on a limit predicts its held-out rows from wherever it stopped.
    // Leave-one-out has a fold a row: the first few say what the rest would.
    constexpr size_t kShown = 5;
    size_t warned = 0;
    for (size_t fold = 0; fold < model.foldWarnings.size(); ++fold) {
        // The increment happens only for folds that warned, thanks to the short-circuit. If eight
        // folds warn, the first five are printed and the summary says "3 more folds".
        if (model.foldWarnings[fold].empty() || ++warned > kShown) continue;
        for (const std::string& warning : model.foldWarnings[fold])
            err << "fittool: warning: " << names << ": the fit without fold " << fold + 1 << ": " << warning << "\n";
    }
    if (warned > kShown)
        err << "fittool: warning: " << names << ": ... and the fits without " << warned - kShown
            << " more folds warned too\n";
    err.flush();
}

// Models' summaries are separated by a blank line; each of a model's outputs becomes one
// OutputReport sharing the model's path, status and parameters.
void addToReport(ReportData& report, const RunSetup& setup, const FittedModel& model, const std::string& path) {
    const Table& table = setup.table;
    if (!report.modelSummary.empty()) report.modelSummary += "\n";
    report.modelSummary += modelSummary(*setup.plan.method, table, setup.plan, model);
    // One copy of the status for every output: a local model's holds all its samples.
    std::unique_ptr<ICommand> status(model.fit.model ? modellib::modelStatus(*model.fit.model) : nullptr);
    const ICommand* parameters = status ? status->findCommand("PARAMETERS_DATA", 0, false) : nullptr;
    for (size_t o = 0; o < model.outputs.size(); ++o) {
        OutputReport output;
        output.name = table.names[model.outputs[o]];
        output.statusFile = path;
        output.buildStatus = model.fit.status == 2 ? "built with warnings" : "built";
        output.buildMessage = model.fit.message;
        output.training = model.training[o];
        output.hasCrossValidation = o < model.cv.size();
        output.cvLabel = setup.cvLabel;
        if (output.hasCrossValidation) {
            output.cv = model.cv[o];
            output.cvPredicted = model.cvPredicted[o];
        }
        for (size_t r = 0; r < table.rows; ++r) output.actual.push_back(table.at(r, model.outputs[o]));
        output.trainingFit = model.trainingFit[o];
        output.parameters = namedParameters(parameters);
        output.leaveOneOut = leaveOneOutOf(parameters);
        // Main-effect sweeps cost 61 evaluations per input, so they are computed only when an HTML
        // report is wanted.
        if (setup.line.report) output.slices = mainEffects(table, setup.plan, model, o);
        for (size_t place = 0; place < model.leaderboard.size(); ++place) {
            const modellib::CandidateScore& entry = model.leaderboard[place];
            LeaderboardRow row;
            row.method = entry.candidate.method ? entry.candidate.method->name : "?";
            row.options = entry.candidate.label;
            row.scored = entry.scored;
            row.rmse = entry.rmse;
            row.q2 = entry.q2;
            row.seconds = entry.seconds;
            row.note = entry.note;
            // The chosen row is found by address, so it must be the very element of this model's
            // leaderboard.
            row.chosen = &entry == chosenCandidate(model);
            output.leaderboard.push_back(std::move(row));
        }
        report.outputs.push_back(std::move(output));
    }
}

// Saves every fitted model and prints its quality; false when one was not fitted or saved.
bool saveModels(const RunSetup& setup, const std::vector<FittedModel>& models, ReportData& report, std::ostream& out,
                std::ostream& err) {
    // A run saves its models only when every one was fitted: a failed run leaves no model
    // file behind, so a script never takes a partial set for a finished one.
    bool allFitted = true;
    for (const FittedModel& model : models) {
        std::vector<std::string> names;
        for (size_t c : model.outputs) names.push_back(setup.table.names[c]);
        // The loop does not stop at the first failure, so every output that could not be fitted is
        // named.
        if (!model.fit.model)
            allFitted = fail(err, joined(names) + ": " + setup.plan.method->name +
                                      " could not fit the samples: " + model.fit.message);
    }
    if (!allFitted) {
        if (models.size() > 1) fail(err, "no status file was written, as not every output could be fitted");
        return false;
    }
    bool allSaved = true;
    std::string error;
    for (size_t m = 0; m < models.size(); ++m) {
        const FittedModel& model = models[m];
        std::vector<std::string> names;
        for (size_t c : model.outputs) names.push_back(setup.table.names[c]);
        warnAbout(model, joined(names), err);
        // A model that cannot be saved gets neither its quality printed nor a report entry, yet
        // the others are still saved; the run then counts as failed.
        if (!modellib::saveModel(*model.fit.model, setup.paths[m], error)) {
            allSaved = fail(err, error);
            continue;
        }
        printQuality(out, setup.table, model, setup.paths[m], setup.cvLabel);
        addToReport(report, setup, model, setup.paths[m]);
    }
    out.flush();
    return allSaved;
}

bool writeReports(const CommandLine& line, const ReportData& report, std::ostream& err) {
    bool written = true;
    if (line.metrics) {
        std::ostringstream json;
        writeMetricsJson(json, report);
        // The metrics file and the report are tried independently; a failure writing one does not
        // skip the other.
        written = writeFile(*line.metrics, json.str(), err, "metrics file") && written;
    }
    if (line.report) {
        std::ostringstream html;
        writeHtmlReport(html, report);
        written = writeFile(*line.report, html.str(), err, "report") && written;
    }
    return written;
}

}  // namespace

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, std::FILE* progressStream) {
    RunSetup setup;
    const int early = understand(argc, argv, setup, out, err);
    // Any value of 0 or more is an exit status already decided, with its reason printed.
    if (early >= 0) return early;
    const FitPlan& plan = setup.plan;
    reportDuplicates(setup.table, plan, setup.line.data, err);
    // The paths must exist before the planned outputs are listed, checked for conflicts and
    // checked for writability.
    setup.paths = statusPaths(setup.line, setup.table, setup.plan);
    const std::string conflict = outputConflict(setup.line.data, plannedOutputs(setup));
    if (!conflict.empty()) return stop(err, conflict, kExitUsage);
    if (!placeOutputs(setup, err)) return kExitFailure;

    // Progress is drawn only when not quiet and the stream is a terminal.
    ProgressLine progress(progressStream, !setup.line.quiet && ProgressLine::isTerminal(progressStream));
    const auto start = std::chrono::steady_clock::now();
    const StopRule stopRule(setup.line.timeLimit, &interruptFlag());
    // The stop rule lives on this stack frame, so the fits that read plan.stop must end before
    // run() returns, as they do here.
    setup.plan.stop = &stopRule;
    // threads= bounds every thread that computes, the fits' own searches included.
    sys::tasks::setConcurrency(setup.plan.threads);
    // Method auto reports progress per candidate; the other methods report under their own name.
    std::vector<FittedModel> models =
        modellib::isAutoMethod(*plan.method)
            ? fitAutomatically(setup.table, plan,
                               [&](double fraction, const std::string& candidate, size_t done, size_t total) {
                                   progress.update("auto: " + candidate, fraction, done, total);
                               })
            : fitWithCrossValidation(setup.table, plan, [&](double fraction, size_t done, size_t total) {
                  progress.update(plan.method->name, fraction, done, total);
              });
    progress.finish();
    // When a time limit or interrupt ended the fits early, the warning states which one it was and
    // after how long.
    if (stopRule.stopNow())
        err << "fittool: warning: " << stopRule.reason() << " after "
            << readableSeconds(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count())
            << ": the fits under way ended with what they had\n";

    ReportData report;
    report.dataFile = setup.line.data;
    report.method = plan.method->name;
    report.options = plan.options;
    for (size_t c : plan.inputs) report.inputs.push_back(setup.table.names[c]);
    report.points = setup.table.rows;
    // The recorded time covers the fitting, not the saving and report writing that follow.
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool saved = saveModels(setup, models, report, out, err);
    // A run that did not fit and save every model writes no report: an earlier one stays.
    const bool written = saved && writeReports(setup.line, report, err);
    // An interrupted run always ends with kExitInterrupted, even when its models were saved.
    if (stopRule.interrupted()) return kExitInterrupted;
    return saved && written ? kExitSuccess : kExitFailure;
}

}  // namespace fittool
