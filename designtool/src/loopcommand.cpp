/*
 * Runs the `loop` command from its arguments to its output files. readLoopLine sorts each
 * key=value into designtool's own fields or into settings for the design library, and
 * readLoopSettings checks those settings. The sim= and result= templates and the output paths are
 * checked before any run starts. A LoopSession opened on the journal then hands out steps of runs,
 * and SimulationRunner runs them jobs= at a time, recording each finished row before the terminal
 * line is redrawn. An empty step ends the loop and finish writes the results, while an interrupt
 * kills the runs under way and returns 130.
 */
#include "loopcommand.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <set>

#include <designlib/designerror.h>
#include <designlib/journal.h>
#include <designlib/loopreport.h>
#include <designlib/loopsession.h>
#include <designlib/loopsettings.h>
#include <designlib/loopsteps.h>
#include <kvbase/programinfo.h>
#include <oslib/filewrite.h>
#include <oslib/interrupts.h>
#include <plotlib/reportnumbers.h>

#include "app.h"
#include "programio.h"
#include "simrunner.h"

namespace designtool {

namespace {

// The status shells report for a command ended by SIGINT (128 + 2).
constexpr int kExitInterrupted = 130;

// Keys designtool reads itself; every other key lands in settings, in the order given, for the
// design library to check.
struct LoopLine {
    std::optional<std::string> sim, result, journal, resume, out, metrics, report;
    double timeout = 0.0;
    unsigned jobs = 1;
    std::vector<designlib::Setting> settings;
};

// Keys outside the seven text keys, timeout and jobs are kept unchecked as settings. jobs=0 gets
// past wholeNumber and is refused here, and an empty text value is refused before it can stand for
// a file or command.
void setKey(const std::string& key, const std::string& value, LoopLine& line) {
    std::optional<std::string>* text = key == "sim"       ? &line.sim
                                       : key == "result"  ? &line.result
                                       : key == "journal" ? &line.journal
                                       : key == "resume"  ? &line.resume
                                       : key == "out"     ? &line.out
                                       : key == "metrics" ? &line.metrics
                                       : key == "report"  ? &line.report
                                                          : nullptr;
    if (text) {
        if (value.empty()) throw designlib::DesignError(key + "= is empty");
        *text = value;
    } else if (key == "timeout") {
        line.timeout = designlib::nonNegativeNumber(key, value, "a number of seconds");
    } else if (key == "jobs") {
        line.jobs = static_cast<unsigned>(designlib::wholeNumber(key, value, 1024));
        if (line.jobs == 0) throw designlib::DesignError("jobs= needs at least 1");
    } else {
        line.settings.emplace_back(key, value);
    }
}

bool readLoopLine(int argc, const char* const* argv, LoopLine& line, std::string& error) {
    std::set<std::string> seen;
    try {
        // Starts at 2, past the program name and the command word.
        for (int i = 2; i < argc; ++i) {
            kv::ProgramArgument argument;
            if (!kv::readProgramArgument(argv[i], "designtool", argument, error)) return false;
            // --help and --version are skipped here.
            if (argument.help || argument.version) continue;
            // The repeat check covers every key, settings included.
            if (!seen.insert(argument.key).second) throw designlib::DesignError(argument.key + "= is given twice");
            setKey(argument.key, argument.value, line);
        }
        // Without points=, the plan gets one run per job: jobs=4 alone adds points=4.
        if (!seen.count("points")) line.settings.emplace_back("points", std::to_string(line.jobs));
    } catch (const designlib::DesignError& e) {
        error = e.what();
        return false;
    }
    // Exactly one of journal= and resume= must be given; both or neither is a usage error.
    if (!line.sim)
        error = "sim= is missing: the command that runs one simulation";
    else if (line.journal.has_value() == line.resume.has_value())
        error = "give journal=FILE for a new loop or resume=FILE to go on with one";
    return error.empty();
}

// Returns -1 when every output can be written, otherwise the status stop returns. out= expands
// through modelPath to one path per output. Each path is compared with the journal and with every
// earlier path, and a clash is a usage error. A destination that cannot be written is a failure.
int checkFiles(const LoopLine& line, const designlib::LoopSettings& settings, std::ostream& err) {
    const std::string& journal = line.journal ? *line.journal : *line.resume;
    std::vector<std::pair<std::string, std::string>> outputs;
    if (line.out)
        for (const std::string& output : settings.outputs)
            outputs.emplace_back("out", designlib::modelPath(*line.out, output, settings.outputs.size()));
    if (line.metrics) outputs.emplace_back("metrics", *line.metrics);
    if (line.report) outputs.emplace_back("report", *line.report);
    for (size_t a = 0; a < outputs.size(); ++a) {
        if (sys::files::namesOneFile(outputs[a].second, journal))
            return stop(err, outputs[a].first + "=" + outputs[a].second + " names the journal: it would be overwritten",
                        kExitUsage);
        for (size_t b = 0; b < a; ++b)
            if (sys::files::namesOneFile(outputs[a].second, outputs[b].second))
                return stop(err, outputs[a].first + "= and " + outputs[b].first + "= name the same file", kExitUsage);
        const std::string problem = sys::files::destinationProblem(outputs[a].second);
        if (!problem.empty()) return stop(err, "cannot write '" + outputs[a].second + "': " + problem, kExitFailure);
    }
    return -1;
}

// What a terminal sees while the loop runs: one line, rewritten as runs end.
class Progress {
public:
    // Draws only when standard error is a terminal; otherwise the calls only keep counts.
    explicit Progress(std::ostream& err) : err_(err), shown_(::isatty(STDERR_FILENO) == 1) {}
    // Round 0 is shown as "plan".
    void round(size_t round, size_t runs) {
        round_ = round;
        runs_ = runs;
        done_ = 0;
        show();
    }
    void finished(const std::string& best) {
        ++done_;
        best_ = best;
        show();
    }
    void end() {
        // Prints the closing newline once, since runs_ is then zero. A call after the loop already
        // ended, as in the catch below, prints nothing more.
        if (shown_ && runs_ > 0) err_ << "\n" << std::flush;
        runs_ = 0;
    }

private:
    void show() {
        if (!shown_) return;
        // "\r" returns to the start of the line, and "\x1b[K" clears what a longer earlier line
        // left behind.
        err_ << "\r" << (round_ == 0 ? std::string("plan") : "round " + std::to_string(round_)) << ": " << done_
             << " of " << runs_ << " runs done" << (best_.empty() ? "" : ", best " + best_) << "\x1b[K" << std::flush;
    }
    std::ostream& err_;
    bool shown_;
    size_t round_ = 0, runs_ = 0, done_ = 0;
    std::string best_;
};

}  // namespace

std::string loopHelp() {
    return designlib::keysHelp(designlib::loopKeys(), 20) +
           "  sim=COMMAND       the shell command of one run: {NAME} stands for an input's value, {run}\n"
           "                    for the run's number; its last line of output holds the outputs\n"
           "  result=FILE       read the outputs from this file (same {...}) instead of the output\n"
           "  timeout=SECONDS   a run that takes longer is killed and recorded as timed out\n"
           "  jobs=N            runs at once (default 1)\n"
           "  journal=FILE      a new journal: one CSV line per finished run, synced at once\n"
           "  resume=FILE       go on with a journal: no finished run is run again\n"
           "  out=FILE          the final Kriging model (one file per output when there are several)\n"
           "  metrics=FILE      the loop's numbers as JSON\n"
           "  report=FILE       an HTML page: the best value by round, the runs over the two most\n"
           "                    important inputs\n";
}

int loop(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    LoopLine line;
    std::string error;
    if (!readLoopLine(argc, argv, line, error))
        return stop(err, error + " (designtool --help lists the keys)", kExitUsage);
    designlib::LoopSettings settings;
    try {
        settings = designlib::readLoopSettings(line.settings);
    } catch (const designlib::DesignError& e) {
        return stop(err, std::string(e.what()) + " (designtool --help lists the keys)", kExitUsage);
    }
    const std::vector<std::string> inputs = settings.space.names();
    // Both templates are checked against the space's input names, so a misspelt {NAME} stops the
    // command before any run.
    for (const auto* text : {&line.sim, &line.result})
        if (*text)
            if (const std::string problem = templateProblem(**text, inputs); !problem.empty())
                return stop(err, (text == &line.sim ? "sim=: " : "result=: ") + problem, kExitUsage);
    // A status of -1 means go on.
    if (const int status = checkFiles(line, settings, err); status >= 0) return status;

    std::optional<designlib::LoopSession> session;
    try {
        // The third argument tells the session whether it is resuming an existing journal.
        session.emplace(settings, line.journal ? *line.journal : *line.resume, line.resume.has_value());
    } catch (const designlib::DesignError& e) {
        return stop(err, e.what(), kExitFailure);
    }
    // From here the runner polls the interrupt flag between its checks.
    sys::interrupts::catchFirst("designtool: interrupted: the runs under way are stopped; resume= goes on\n");
    Progress progress(err);
    try {
        // Run scripts and captured output go to a folder beside the journal, named after it with
        // ".runs". A failure to make that folder is thrown as DesignError and handled below.
        SimulationRunner runner(
            {*line.sim, line.result.value_or(""), line.timeout, line.jobs, inputs, settings.outputs.size()},
            session->journalPath() + ".runs");
        for (;;) {
            // Each step holds the runs of one round; an empty step means the loop is finished.
            const designlib::LoopStep step = session->next();
            if (step.runs.empty()) break;
            progress.round(step.round, step.runs.size());
            const bool complete = runner.run(
                step.runs,
                [&](const designlib::JournalRow& row) {
                    // The row is recorded before the summary, so the best shown includes this run.
                    // The summary is recomputed over all rows for each finished run, and bestRow
                    // == SIZE_MAX means no run has given a best yet.
                    session->record(row);
                    const designlib::LoopSummary now = designlib::summarizeLoop(settings, session->rows());
                    progress.finished(now.bestRow == SIZE_MAX ? std::string()
                                                              : plotlib::displayNumber(now.bestByRound.back()));
                },
                [] { return sys::interrupts::flag().load(); });
            progress.end();
            // The runner returned false, so the flag was seen and its runs were killed. The rows
            // recorded so far stay in the journal.
            if (!complete)
                return stop(err,
                            "interrupted after " + std::to_string(session->rows().size()) + " runs in '" +
                                session->journalPath() + "'; resume=" + session->journalPath() + " goes on",
                            kExitInterrupted);
        }
    } catch (const designlib::DesignError& e) {
        progress.end();
        return stop(err, e.what(), kExitFailure);
    }
    std::vector<std::string> problems;
    // Absent keys are passed as empty strings, and any problems finish reports come back in
    // problems.
    out << session->finish(line.out.value_or(""), line.metrics.value_or(""), line.report.value_or(""), problems);
    // Every problem gets its own line; any one of them makes the status a failure.
    for (const std::string& problem : problems) stop(err, problem, kExitFailure);
    return problems.empty() ? kExitSuccess : kExitFailure;
}

}  // namespace designtool
