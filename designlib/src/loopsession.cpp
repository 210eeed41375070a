/*
 * LoopSession runs an optimisation loop backed by a journal. The constructor opens a new journal
 * or resumes one and loads its rows. next asks nextStep for the runs to do and applies the time
 * limit. record and recordResult check each result against the run that was handed out, then
 * append it to the journal and to rows_. finish writes the metrics, the report and the fitted
 * models, and returns a text summary. handedOut_ holds the runs that next gave and that are not
 * yet recorded, so each run is recorded at most once and only after next handed it out.
 */
#include <designlib/loopsession.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include <designlib/designerror.h>
#include <designlib/loopreport.h>
#include <oslib/filewrite.h>
#include <plotlib/reportnumbers.h>

namespace designlib {

namespace {

// When resuming, JournalFile::resume fills rows with the journal's existing rows. Otherwise create
// starts an empty journal headed by the input names and the outputs.
JournalFile openJournal(const LoopSettings& settings, const std::string& path, bool resume,
                        std::vector<JournalRow>& rows) {
    return resume ? JournalFile::resume(path, settings.space.names(), settings.outputs, rows)
                  : JournalFile::create(path, settings.space.names(), settings.outputs);
}

}  // namespace

// openJournal is given settings_ rather than the parameter, because the parameter has been moved
// from.
LoopSession::LoopSession(LoopSettings settings, const std::string& journal, bool resume)
    : settings_(std::move(settings)), journal_(openJournal(settings_, journal, resume, rows_)) {}

LoopStep LoopSession::next() {
    // Seconds since started_, compared below with settings_.seconds.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    LoopStep step = nextStep(settings_, rows_);
    // The plan and a round begun before the time ran out are finished; no new round starts.
    const bool begun = step.round == 0 || std::any_of(rows_.begin(), rows_.end(),
                                                      [&](const JournalRow& r) { return r.round == step.round; });
    // A time of 0 means no limit. Only a round not yet begun is cut, and the plan (round 0) always
    // counts as begun. For example, with seconds=60 and elapsed=61, a step for round 3 with no
    // rows of round 3 yet has its runs cleared and over set to "time". If any row of round 3
    // exists, its remaining runs are still handed out.
    if (!step.runs.empty() && settings_.seconds > 0.0 && elapsed > settings_.seconds && !begun) {
        step.runs.clear();
        step.over = "time";
    }
    stopped_ = step.over;
    // Runs are keyed by number, and a repeat of the same run replaces the earlier entry. Calling
    // next twice before recording therefore hands out the same runs again without error.
    for (const LoopRun& run : step.runs) handedOut_[run.run] = run;
    return step;
}

void LoopSession::record(const JournalRow& row) {
    const auto given = handedOut_.find(row.run);
    if (given == handedOut_.end())
        throw DesignError("run " + std::to_string(row.run) + " was not handed out or is recorded already");
    const LoopRun& run = given->second;
    // Matching round, index and inputs to the handed-out run stops a row from claiming a different
    // point under that run's number.
    if (row.round != run.round || row.index != run.index || row.inputs != run.inputs)
        throw DesignError("run " + std::to_string(row.run) + " is not the run that was handed out");
    // Only successful rows must carry one value per output. Failed or timed-out rows may carry
    // none.
    if (row.status == RunStatus::Ok && row.outputs.size() != settings_.outputs.size())
        throw DesignError("run " + std::to_string(row.run) + " has " + std::to_string(row.outputs.size()) +
                          " outputs instead of " + std::to_string(settings_.outputs.size()));
    // The journal is written before the in-memory state changes. If append throws, rows_ and
    // handedOut_ are untouched, so the run can be recorded again.
    journal_.append(row);
    rows_.push_back(row);
    handedOut_.erase(given);
}

void LoopSession::recordResult(size_t run, RunStatus status, std::vector<double> outputs, std::string reason,
                               double seconds) {
    const auto given = handedOut_.find(run);
    if (given == handedOut_.end())
        throw DesignError("run " + std::to_string(run) + " was not handed out or is recorded already");
    // A NaN or infinite output turns the run into a failure with no outputs. It then passes
    // record's size check, and later rounds avoid its point.
    if (status == RunStatus::Ok)
        for (double y : outputs)
            if (!std::isfinite(y)) {
                status = RunStatus::Failed;
                reason = "gave an output that is not a finite number";
                outputs.clear();
            }
    // A NaN, infinite or negative duration is stored as 0.
    if (!std::isfinite(seconds) || seconds < 0.0) seconds = 0.0;
    // This keeps the reason on a single line.
    for (char& c : reason)
        if (c == '\n' || c == '\r') c = ' ';
    record({run, given->second.round, given->second.index, status, given->second.inputs, std::move(outputs), seconds,
            std::move(reason)});
}

// finish does not throw when fitting fails. Failures to fit or to write go into problems, and an
// empty path skips that file.
std::string LoopSession::finish(const std::string& out, const std::string& metrics, const std::string& report,
                                std::vector<std::string>& problems) const {
    const LoopSummary summary = summarizeLoop(settings_, rows_);
    std::optional<LoopModels> models;
    try {
        // beforeRound=SIZE_MAX lets every successful row of every round feed the models. Fitting
        // throws when fewer than three runs of an output succeeded.
        models.emplace(settings_, rows_, SIZE_MAX, settings_.outputs);
    } catch (const DesignError& e) {
        problems.push_back(std::string("no model was fitted: ") + e.what());
    }
    const auto write = [&](const std::string& path, const std::string& content) {
        std::string reason;
        if (!sys::files::writeWholeFile(path, content, reason))
            problems.push_back("cannot write '" + path + "': " + reason);
    };
    if (!metrics.empty()) write(metrics, loopMetricsJson(settings_, rows_, summary, stopped_));
    if (!report.empty()) {
        // With no models, importance is empty and the report is written without it.
        const std::vector<double> importance =
            models ? inputImportance(models->handle(settings_.objective), models->space(), settings_.seed)
                   : std::vector<double>{};
        write(report, loopReportHtml(settings_, rows_, summary, stopped_, importance));
    }
    if (!out.empty() && models)
        for (const std::string& output : settings_.outputs)
            write(modelPath(out, output, settings_.outputs.size()), models->statusBytes(output));
    return loopSummaryText(settings_, rows_, stopped_);
}

// With a single output the path is used as given. Otherwise the output name goes before the
// extension: "dir/model.bin" with output "cost" gives "dir/model.cost.bin". A dot only in a
// directory, as in "dir.v2/model", counts as no extension and gives "dir.v2/model.cost".
std::string modelPath(const std::string& out, const std::string& output, size_t outputs) {
    if (outputs == 1) return out;
    const size_t slash = out.rfind('/'), dot = out.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return out + "." + output;
    return out.substr(0, dot) + "." + output + out.substr(dot);
}

std::string loopSummaryText(const LoopSettings& settings, const std::vector<JournalRow>& rows,
                            const std::string& stopped) {
    const LoopSummary summary = summarizeLoop(settings, rows);
    // Succeeded is derived as all runs less the failed and timed-out ones.
    std::string text = "runs          " + std::to_string(summary.runs) + ": " +
                       std::to_string(summary.runs - summary.failed - summary.timedOut) + " succeeded, " +
                       std::to_string(summary.failed) + " failed, " + std::to_string(summary.timedOut) +
                       " timed out\nrounds        " + std::to_string(summary.rounds) +
                       " after the plan; stopped: " + stopped + "\n";
    // bestRow is SIZE_MAX when no run gives a best value; then only the two count lines are
    // returned.
    if (summary.bestRow != SIZE_MAX) {
        const JournalRow& row = rows[summary.bestRow];
        // readLoopSettings requires the objective to be one of the outputs, so column is a valid
        // index into row.outputs.
        const size_t column = static_cast<size_t>(
            std::find(settings.outputs.begin(), settings.outputs.end(), settings.objective) - settings.outputs.begin());
        std::string label = std::string(settings.maximize ? "largest " : "smallest ") + settings.objective;
        // Padding to at least 14 characters lines the value up with the "runs" and "rounds"
        // labels, both 14 characters wide, and always leaves one space after a longer label.
        label.resize(std::max<size_t>(label.size() + 1, 14), ' ');
        text += label + plotlib::displayNumber(row.outputs[column]) + " (run " + std::to_string(row.run) + ":";
        for (size_t i = 0; i < row.inputs.size(); ++i)
            text += " " + settings.space.inputs()[i].name + "=" + plotlib::displayNumber(row.inputs[i]);
        text += ")\n";
    }
    return text;
}

}  // namespace designlib
