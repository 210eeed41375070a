#pragma once

// What a simulation loop found, from its journal: the best run per round, the metrics as
// JSON and a report page.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <designlib/journal.h>
#include <designlib/loopsettings.h>

namespace designlib {

struct LoopSummary {
    size_t runs = 0, failed = 0, timedOut = 0;
    size_t rounds = 0;  // after the plan
    // Per round (the plan first): the best value of the objective over the runs that
    // succeeded up to its end; NaN while none has.
    std::vector<double> bestByRound;
    size_t bestRow = SIZE_MAX;  // the row of the best run; SIZE_MAX when none succeeded
};

LoopSummary summarizeLoop(const LoopSettings& settings, const std::vector<JournalRow>& rows);

// How much each input of a model moves its output: the share of its total-effect index in
// their sum, by pick-freeze on a few hundred scrambled Sobol' points of the space (the
// model's inputs, in order). Zeros for a model that gives no value there.
std::vector<double> inputImportance(int handle, const DesignSpace& space, uint64_t seed);

// The loop as JSON: settings that shape it, counts, why it ended, the best run and the best
// value by round.
std::string loopMetricsJson(const LoopSettings& settings, const std::vector<JournalRow>& rows,
                            const LoopSummary& summary, const std::string& stopped);

// A page: the facts, the best value by round, and the runs in the plane of the two most
// important inputs (by `importance`, one per input of the space; any when empty), each
// proposal marked with its round.
std::string loopReportHtml(const LoopSettings& settings, const std::vector<JournalRow>& rows,
                           const LoopSummary& summary, const std::string& stopped,
                           const std::vector<double>& importance);

}  // namespace designlib
