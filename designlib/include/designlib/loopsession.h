#pragma once

// One simulation loop over its journal, as designtool, the C API and Python drive it: ask for
// the next runs, record each as it ends (in the journal, synced, before anything else is
// decided), and at the end write the models, the metrics and the report.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <designlib/journal.h>
#include <designlib/loopsettings.h>
#include <designlib/loopsteps.h>

namespace designlib {

class LoopSession {
public:
    // A new journal, or (resume) an existing one whose runs count as done. Throws DesignError.
    LoopSession(LoopSettings settings, const std::string& journal, bool resume);

    const LoopSettings& settings() const { return settings_; }
    const std::vector<JournalRow>& rows() const { return rows_; }
    const std::string& journalPath() const { return journal_.path(); }

    // The runs to do now; none once the loop is over, and then why in stopped(): "budget",
    // "target", "grid" or "time" (no round after the plan starts once settings' seconds have
    // passed since the session began). Throws DesignError (a journal out of place, a model
    // that cannot be fitted).
    LoopStep next();
    const std::string& stopped() const { return stopped_; }

    // Appends a finished run to the journal. Throws DesignError for a run that next() did not
    // hand out or that is recorded already, or when the journal cannot be written.
    void record(const JournalRow& row);
    // The same for a run known by its number: its place and point are those handed out.
    void recordResult(size_t run, RunStatus status, std::vector<double> outputs, std::string reason, double seconds);

    // The loop's end: Kriging models of every output fitted on the runs that succeeded, saved
    // to `out` (one file per output when there are several, see modelPath), the metrics JSON
    // and the report page, each unless its path is empty. Returns the summary text; `problems`
    // gets a line for each file that could not be written or model that could not be fitted.
    std::string finish(const std::string& out, const std::string& metrics, const std::string& report,
                       std::vector<std::string>& problems) const;

private:
    LoopSettings settings_;
    std::vector<JournalRow> rows_;  // before the journal, which fills it when it opens
    JournalFile journal_;
    std::map<size_t, LoopRun> handedOut_;
    std::string stopped_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// The file of an output's model: out itself for one output, else the output's name put before
// its extension (m.rss: m.y.rss, m.g.rss).
std::string modelPath(const std::string& out, const std::string& output, size_t outputs);

// The loop in a few lines: the runs and how they ended, the rounds and why they stopped, the
// best run.
std::string loopSummaryText(const LoopSettings& settings, const std::vector<JournalRow>& rows,
                            const std::string& stopped);

}  // namespace designlib
