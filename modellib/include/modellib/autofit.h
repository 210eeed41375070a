#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <modellib/fitting.h>

namespace modellib {

// One method with its options, as the automatic choice tries it.
struct Candidate {
    const MethodInfo* method = nullptr;
    OptionList options;
    std::string label;  // the options in words, e.g. "basis=CUBIC"; empty for the defaults
};

// The candidates that suit samples of this many inputs and points: Kriging, a polynomial
// (quadratic where the points of a fold determine it, else linear), k-nearest, the radial
// bases and a network, each with its best settings. `inputNames` and
// the inputs' ranges make the polynomial's formula; `trainingPoints` is how many samples one
// fit sees (fewer than the points under cross-validation).
std::vector<Candidate> autoCandidates(const FitData& data, size_t trainingPoints);

// How the automatic choice runs.
struct AutoSettings {
    // Seconds for the whole choice: once they are spent (and one candidate has a score) no
    // fold starts; a fit under way ends first.
    double budget = 120.0;
    size_t folds = 5;  // of the cross-validation that compares the candidates; the number of points: leave-one-out
    uint64_t seed = 20240607;  // of the fold assignment
    unsigned threads = 0;      // folds fitted at once; 0: every core
    // Asked between folds and by the fits under way, from several threads: false ends the
    // choice as a spent budget does, and the fits under way end with what they have.
    std::function<bool()> keepGoing;
};

// The options the automatic choice reads itself (budget=); false with a reason for a value
// that is not usable or an option it does not know.
bool readAutoOptions(const OptionList& options, AutoSettings& settings, std::string& error);

// How one candidate did under cross-validation.
struct CandidateScore {
    Candidate candidate;
    bool scored = false;   // every fold fitted and predicted its samples
    double rmse = 0.0;     // of the cross-validated predictions
    double q2 = 0.0;       // 1 - SSres/SStot of them; NaN for a constant output
    double seconds = 0.0;  // wall time of its folds
    std::string note;      // why it has no score
};

struct AutoResult {
    // Every candidate, the scored ones by their cross-validated RMSE (best first), then the
    // others in the order they were tried.
    std::vector<CandidateScore> leaderboard;
    // The best candidate that could be fitted to every sample, and its cross-validated
    // prediction of each sample; the fit holds the reason when no candidate could.
    FitResult fit;
    size_t chosen = 0;  // its place on the leaderboard
    std::vector<double> cvPredicted;
};

// Told how far the choice is (0 to 1), which candidate it fits, and the fits done of all
// there are (every fold of every candidate, and the chosen one on every sample).
using AutoProgress = std::function<void(double fraction, const std::string& candidate, size_t done, size_t total)>;

// Fits every candidate under cross-validation and the best one on every sample. One output
// only. Never throws. Kriging's folds keep the correlation parameters and nugget of its fit
// on every sample (a factorisation each, no search). Behind a leader (the best scored so
// far) a candidate fits one fold per thread first, and stops where its RMSE on the samples
// its folds predicted is more than 3 times the leader's on them (with a fifth of the samples
// predicted), twice (with two fifths).
AutoResult fitAuto(const FitData& data, const AutoSettings& settings, const std::string& modelName = "fitted model",
                   const AutoProgress& progress = {});

// A candidate in words: the method's plain name and its label.
std::string describe(const Candidate& candidate);

// The leaderboard as text for programs: a header line, then a line per candidate, best
// first, of tab-separated fields: method, options (name=value separated by spaces), the
// cross-validated RMSE and Q2 (empty when unscored), seconds, and a note (why it has no
// score; "chosen" for the model kept).
std::string leaderboardText(const AutoResult& result);

// Whether the method is the automatic choice.
bool isAutoMethod(const MethodInfo& method);

}  // namespace modellib
