#pragma once

// The settings of a simulation loop as key=value pairs: the one reading of them that
// designtool, the C API and Python share, and the table of their keys.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <designlib/designspace.h>
#include <designlib/planoptions.h>
#include <designlib/proposals.h>

namespace designlib {

// A bound on an output the loop keeps its proposals within.
struct OutputBound {
    std::string output;
    double bound = 0.0;
    bool atMost = true;  // output <= bound; false: >=
};

struct LoopSettings {
    DesignSpace space;
    std::vector<std::string> outputs;  // what each simulation gives, in order
    ProposalCriterion criterion = ProposalCriterion::Variance;
    std::string objective;  // the output the criterion is about
    bool maximize = false;
    double kappa = 2.0;
    std::vector<OutputBound> constraints;
    size_t init = 0;       // runs of the first plan
    size_t points = 1;     // runs a round proposes
    size_t budget = 0;     // runs in all, failed ones included
    double target = 0.0;   // stop when the criterion of a round's first proposal falls below; 0: never
    double seconds = 0.0;  // no round starts after this long; 0: no limit
    uint64_t seed = 1;
    std::string method = "kriging";  // of the objective's model
    bool pointsGiven = false;
};

// Reads the loop's keys (any letter case) and completes the defaults: the criterion ei when
// minimize= or maximize= is given, else variance on the first output; 5 plan runs per
// varying input (at least 4); a budget of the plan and 10 rounds. Throws DesignError naming
// the key for one given twice, unknown or with a bad value, and for settings that do not make
// a loop (no inputs, an objective or constraint that is not an output, lcb with a target).
LoopSettings readLoopSettings(const std::vector<Setting>& settings);

// The keys, for help texts and Python.
const std::vector<SettingKey>& loopKeys();

// NAME<=VALUE or NAME>=VALUE; DesignError for anything else.
OutputBound parseOutputBound(const std::string& entry);

}  // namespace designlib
