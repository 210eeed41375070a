#pragma once

// What a simulation loop does next, decided from its settings and its journal alone: the
// runs of the first plan not yet done, then rounds of proposals from Kriging models fitted on
// the runs that succeeded. The same journal gives the same runs, so a loop that died goes on
// where it stopped.

#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <designlib/journal.h>
#include <designlib/loopsettings.h>

namespace designlib {

struct LoopRun {
    size_t run = 0, round = 0, index = 0;  // as the journal numbers them
    std::vector<double> inputs;            // every input of the space
};

struct LoopStep {
    size_t round = 0;
    std::vector<LoopRun> runs;  // to run now; none when the loop is over
    std::string over;           // why it is over: "budget", "target" or "grid" (every point run)
    // The criterion of the round's first proposal (the expected improvement itself for ei);
    // NaN for the plan.
    double criterion = std::numeric_limits<double>::quiet_NaN();
};

// The runs to do next. A round's proposals use the seed plus the round's number and the
// models of every run before the round, so an unfinished round is proposed again the same
// way and only its missing runs are returned. Throws DesignError for rows that this loop did
// not write (a run number out of place, a plan run at another point, an input outside its
// bounds), and when a model cannot be fitted (too few runs succeeded).
LoopStep nextStep(const LoopSettings& settings, const std::vector<JournalRow>& rows);

// The run number of a round's point: the plan's runs first, then each round's.
size_t runNumber(const LoopSettings& settings, size_t round, size_t index);

// Models of outputs, over the inputs that vary, fitted on the runs that succeeded in the
// rounds before `beforeRound` (the objective by the loop's method, the others by Kriging);
// their handles are freed with them.
class LoopModels {
public:
    LoopModels(const LoopSettings& settings, const std::vector<JournalRow>& rows, size_t beforeRound,
               const std::vector<std::string>& outputs);
    ~LoopModels();
    LoopModels(const LoopModels&) = delete;
    LoopModels& operator=(const LoopModels&) = delete;

    int handle(const std::string& output) const { return handles_.at(output); }
    // The model's status file, as it would be saved.
    const std::string& statusBytes(const std::string& output) const { return bytes_.at(output); }
    const DesignSpace& space() const { return space_; }  // the varying inputs

private:
    DesignSpace space_;
    std::map<std::string, int> handles_;
    std::map<std::string, std::string> bytes_;
};

}  // namespace designlib
