#include <modellib/autofit.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>

#include <cmdlib/typedread.h>
#include <kvbase/asciicase.h>
#include <modellib/folds.h>
#include <oslib/taskpool.h>

namespace modellib {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The polynomial candidate's formula: a constant, every input and, when `quadratic`, every
// product of two inputs. Each input enters centred and scaled to [-1, 1] over the samples,
// so that the least squares stay well conditioned whatever the inputs' units (inputs in the
// tens of thousands, squared, would swamp the constant). Empty where an input name cannot
// stand in a formula.
std::string polynomialFormula(const FitData& data, bool quadratic) {
    const size_t columns = data.nInputs + data.nOutputs;
    std::vector<std::string> inputs;
    for (size_t j = 0; j < data.nInputs; ++j) {
        const std::string name = j < data.inputNames.size() ? data.inputNames[j] : "x" + std::to_string(j + 1);
        if (name.find('\'') != std::string::npos || name.find('\\') != std::string::npos) return "";
        double lo = data.values[j], hi = lo;
        for (size_t p = 1; p < data.nPoints; ++p) {
            lo = std::min(lo, data.values[p * columns + j]);
            hi = std::max(hi, data.values[p * columns + j]);
        }
        if (!(hi > lo)) continue;  // a constant input adds nothing to the constant term
        inputs.push_back("((kv('" + name + "')-(" + numberText(0.5 * (lo + hi)) + "))/" + numberText(0.5 * (hi - lo)) +
                         ")");
    }
    size_t k = 0;
    std::string formula = "prm(c" + std::to_string(k++) + ")";
    for (const std::string& input : inputs) formula += " + prm(c" + std::to_string(k++) + ")*" + input;
    if (quadratic)
        for (size_t a = 0; a < inputs.size(); ++a)
            for (size_t b = a; b < inputs.size(); ++b)
                formula += " + prm(c" + std::to_string(k++) + ")*" + inputs[a] + "*" + inputs[b];
    return formula;
}

void add(std::vector<Candidate>& list, const char* method, OptionList options, std::string label) {
    if (const MethodInfo* info = findFitMethod(method)) list.push_back({info, std::move(options), std::move(label)});
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The samples of some rows.
struct Subset {
    std::vector<double> values;
    std::vector<size_t> heldOut;  // the rows the subset leaves out, to be predicted
    FitData data;
};

// A rival that trails the leader by a margin in RMSE on the samples its folds have
// predicted is dropped: it would not win on the rest. The margins, and the share of the
// samples each needs: a fifth (one fold of five) for the wide one, two fifths for the other.
constexpr double kWideDropRatio = 3.0, kWideDropShare = 0.19;
constexpr double kDropRatio = 2.0, kDropShare = 0.39;

// One candidate's folds, fitted on a pool of threads; each fold writes the predictions of
// its own rows only. A candidate far behind the leader (the best scored so far) on its
// first folds stops there.
class FoldRun {
public:
    struct Context {
        const std::vector<Subset>& folds;
        const FitData& data;
        const std::vector<double>& actual;
        const std::vector<double>* leader;  // the leader's cross-validated predictions, or null
        std::function<bool()> overBudget;
        std::function<void()> foldDone;
        FitHeartbeat heartbeat;  // of every fold's fit
    };

    FoldRun(const Candidate& candidate, OptionList options, const Context& context)
        : candidate_(candidate), options_(std::move(options)), c_(context) {}

    // The cross-validated prediction of every row; empty with the reason in `failure`.
    std::vector<double> run(unsigned threads, std::string& failure) {
        predicted_.assign(c_.data.nPoints, kNaN);
        threads = static_cast<unsigned>(std::min<size_t>(std::max(1u, threads), c_.folds.size()));
        // Behind a leader, one fold per thread first: a rival far behind on them goes no
        // further.
        if (c_.leader) runUpTo(threads, threads);
        runUpTo(c_.folds.size(), threads);
        failure = failure_;
        if (!failure_.empty()) predicted_.clear();
        return predicted_;
    }

private:
    // The folds up to `end` not yet taken, on a pool of threads.
    void runUpTo(size_t end, unsigned threads) {
        end = std::min(end, c_.folds.size());
        if (end > taken_)
            sys::tasks::forEach(
                end - taken_, [this](size_t k) { work(taken_ + k); }, threads);
        taken_ = std::max(taken_, end);
    }

    void work(size_t f) {
        if (!failed() && c_.overBudget()) fail("the budget was spent before its folds were done");
        if (!failed()) fitFold(f);
        c_.foldDone();
    }

    bool failed() {
        std::lock_guard<std::mutex> guard(lock_);
        return !failure_.empty();
    }

    void fail(const std::string& why) {
        std::lock_guard<std::mutex> guard(lock_);
        if (failure_.empty()) failure_ = why;
    }

    void fitFold(size_t f) {
        const Subset& fold = c_.folds[f];
        const FitResult fit = fitModel(*candidate_.method, options_, fold.data, "fitted model", c_.heartbeat);
        if (!fit.model) return fail("fold " + std::to_string(f + 1) + ": " + fit.message);
        const size_t columns = c_.data.nInputs + c_.data.nOutputs;
        std::vector<double> y(fold.heldOut.size());
        for (size_t k = 0; k < fold.heldOut.size(); ++k) {
            const size_t row = fold.heldOut[k];
            if (!fit.model->getSurface()->evaluate(c_.data.values + row * columns, &y[k]) || !std::isfinite(y[k]))
                return fail("fold " + std::to_string(f + 1) + " cannot compute sample " + std::to_string(row + 1));
        }
        std::lock_guard<std::mutex> guard(lock_);
        for (size_t k = 0; k < fold.heldOut.size(); ++k) predicted_[fold.heldOut[k]] = y[k];
        done_.push_back(f);
        compareWithLeader();
    }

    // Under the lock, after a fold is in.
    void compareWithLeader() {
        if (!c_.leader || done_.size() == c_.folds.size() || !failure_.empty()) return;
        // Few samples take a wider margin than more.
        size_t rows = 0;
        for (size_t f : done_) rows += c_.folds[f].heldOut.size();
        const double share = static_cast<double>(rows) / static_cast<double>(c_.data.nPoints);
        if (share < kWideDropShare) return;
        const double margin = share < kDropShare ? kWideDropRatio : kDropRatio;
        double mine = 0.0, theirs = 0.0;
        for (size_t f : done_)
            for (size_t row : c_.folds[f].heldOut) {
                mine += (predicted_[row] - c_.actual[row]) * (predicted_[row] - c_.actual[row]);
                theirs += ((*c_.leader)[row] - c_.actual[row]) * ((*c_.leader)[row] - c_.actual[row]);
            }
        if (!(mine > margin * margin * theirs)) return;
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.3g", std::sqrt(mine / theirs));
        failure_ = "dropped after " + std::to_string(done_.size()) + " of " + std::to_string(c_.folds.size()) +
                   " folds: its RMSE there was " + ratio + " times the best's";
    }

    const Candidate& candidate_;
    const OptionList options_;
    const Context& c_;
    std::vector<double> predicted_;
    std::vector<size_t> done_;  // the folds whose predictions are in
    std::string failure_;
    std::mutex lock_;
    size_t taken_ = 0;  // folds before this are fitted or begun
};

// The options the folds of a candidate take: what its fit on every sample found, where its
// method can fix that; else none (the folds fit as the candidate does).
OptionList foldOptionsOf(const Candidate& candidate, const MetaModel& model) {
    std::unique_ptr<ICommand> status(modelStatus(model));
    return candidate.method->foldOptions(candidate.options, status.get());
}

std::vector<Subset> foldsOf(const FitData& data, const std::vector<size_t>& foldOf, size_t folds) {
    const size_t columns = data.nInputs + data.nOutputs;
    std::vector<Subset> subsets(folds);
    for (size_t f = 0; f < folds; ++f) {
        Subset& subset = subsets[f];
        for (size_t row = 0; row < data.nPoints; ++row) {
            if (foldOf[row] == f) {
                subset.heldOut.push_back(row);
                continue;
            }
            subset.values.insert(subset.values.end(), data.values + row * columns, data.values + (row + 1) * columns);
        }
        subset.data = data;
        subset.data.nPoints = data.nPoints - subset.heldOut.size();
        subset.data.values = subset.values.data();
    }
    return subsets;
}

void score(CandidateScore& entry, const std::vector<double>& actual, const std::vector<double>& predicted) {
    double mean = 0.0;
    for (double y : actual) mean += y;
    mean /= static_cast<double>(actual.size());
    double residuals = 0.0, deviations = 0.0;
    for (size_t i = 0; i < actual.size(); ++i) {
        residuals += (actual[i] - predicted[i]) * (actual[i] - predicted[i]);
        deviations += (actual[i] - mean) * (actual[i] - mean);
    }
    entry.scored = true;
    entry.rmse = std::sqrt(residuals / static_cast<double>(actual.size()));
    entry.q2 = deviations > 0.0 ? 1.0 - residuals / deviations : kNaN;
}

// The RMSE of the model at the samples it was fitted to; infinite where it cannot compute one.
double trainingRmse(const MetaModel& model, const FitData& data, const std::vector<double>& actual) {
    const size_t columns = data.nInputs + data.nOutputs;
    double sum = 0.0, y = 0.0;
    for (size_t row = 0; row < data.nPoints; ++row) {
        if (!model.getSurface()->evaluate(data.values + row * columns, &y) || !std::isfinite(y))
            return std::numeric_limits<double>::infinity();
        sum += (y - actual[row]) * (y - actual[row]);
    }
    return std::sqrt(sum / static_cast<double>(data.nPoints));
}

AutoResult failed(std::string why) {
    AutoResult result;
    result.fit.status = kvRss::BUILD_FAILED;
    result.fit.message = std::move(why);
    return result;
}

// Why the data cannot be chosen for, or empty.
std::string refusal(const FitData& data, size_t folds) {
    if (data.nOutputs != 1) return "method auto fits one output a model: fit each output on its own";
    if (!data.values || data.nInputs == 0) return "no samples to choose a method by";
    const size_t N = data.nPoints;
    if (folds < 2 || N < 3 || folds > N)
        return "method auto chooses by cross-validation: it needs at least 3 samples and 2 to " + std::to_string(N) +
               " folds";
    const size_t columns = data.nInputs + 1;
    for (size_t i = 0; i < N * columns; ++i)
        if (!std::isfinite(data.values[i]))
            return "point " + std::to_string(i / columns + 1) + ": a value is not a finite number";
    return "";
}

// One choice: every candidate scored in turn, then the best that fits every sample kept.
class Choice {
public:
    Choice(const FitData& data, const AutoSettings& settings, const std::string& modelName,
           const AutoProgress& progress)
        : data_(data), settings_(settings), modelName_(modelName), progress_(progress) {
        const size_t N = data.nPoints, columns = data.nInputs + 1;
        actual_.resize(N);
        for (size_t row = 0; row < N; ++row) actual_[row] = data.values[row * columns + data.nInputs];
        const auto [lowest, highest] = std::minmax_element(actual_.begin(), actual_.end());
        spread_ = *highest - *lowest;
        subsets_ = foldsOf(data, foldAssignment(N, settings.folds, settings.seed), settings.folds);
        size_t trainingPoints = N;
        for (const Subset& subset : subsets_) trainingPoints = std::min(trainingPoints, subset.data.nPoints);
        candidates_ = autoCandidates(data, trainingPoints);
        total_ = candidates_.size() * settings.folds + 1;
        threads_ = settings.threads ? settings.threads : sys::tasks::concurrency();
    }

    AutoResult run() {
        if (candidates_.empty()) return failed("no method suits " + std::to_string(data_.nPoints) + " samples");
        for (const Candidate& candidate : candidates_) tryCandidate(candidate);
        rank();
        return keepBest();
    }

private:
    // The budget ends the choice once one candidate has a score: a choice needs one.
    bool overBudget() const { return anyScored_ && (secondsSince(start_) > settings_.budget || !keepGoing()); }
    bool keepGoing() const { return !settings_.keepGoing || settings_.keepGoing(); }

    void tell(size_t done) {
        if (!progress_) return;
        std::lock_guard<std::mutex> guard(progressLock_);
        done = std::min(done, total_);
        progress_(static_cast<double>(done) / static_cast<double>(total_), under_, done, total_);
    }

    // The best scored so far: its cross-validated predictions, or null.
    const std::vector<double>* leader() const {
        const std::vector<double>* best = nullptr;
        double leading = std::numeric_limits<double>::infinity();
        for (size_t k = 0; k < result_.leaderboard.size(); ++k)
            if (result_.leaderboard[k].scored && result_.leaderboard[k].rmse < leading) {
                leading = result_.leaderboard[k].rmse;
                best = &predictions_[k];
            }
        return best;
    }

    void tryCandidate(const Candidate& candidate) {
        CandidateScore entry;
        entry.candidate = candidate;
        under_ = describe(candidate);
        predictions_.emplace_back();
        fullFits_.emplace_back();
        if (overBudget()) {
            entry.note = keepGoing() ? "not tried: the budget was spent" : "not tried: the choice was stopped";
            fitsDone_ += settings_.folds;
            result_.leaderboard.push_back(std::move(entry));
            return;
        }
        const auto began = std::chrono::steady_clock::now();
        OptionList options = candidate.options;
        if (candidate.method->foldOptions) {
            fullFits_.back() = fitModel(*candidate.method, options, data_, modelName_, heartbeat_);
            if (fullFits_.back().model) options = foldOptionsOf(candidate, *fullFits_.back().model);
            if (options.empty()) options = candidate.options;
        }
        const FoldRun::Context context{
            subsets_,  data_, actual_, leader(), [this] { return overBudget(); }, [this] { tell(++fitsDone_); },
            heartbeat_};
        std::string failure;
        std::vector<double> predicted = FoldRun(candidate, options, context).run(threads_, failure);
        if (predicted.empty()) {
            entry.note = failure;
        } else {
            score(entry, actual_, predicted);
            anyScored_ = true;
            predictions_.back() = std::move(predicted);
        }
        entry.seconds = secondsSince(began);
        result_.leaderboard.push_back(std::move(entry));
    }

    // Best first; a tie goes to the candidate tried first.
    void rank() {
        std::vector<size_t> order(result_.leaderboard.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const CandidateScore &x = result_.leaderboard[a], &y = result_.leaderboard[b];
            if (x.scored != y.scored) return x.scored;
            return x.scored && x.rmse < y.rmse;
        });
        std::vector<CandidateScore> leaderboard;
        std::vector<std::vector<double>> predictions;
        std::vector<FitResult> fullFits;
        for (size_t i : order) {
            leaderboard.push_back(std::move(result_.leaderboard[i]));
            predictions.push_back(std::move(predictions_[i]));
            fullFits.push_back(std::move(fullFits_[i]));
        }
        result_.leaderboard = std::move(leaderboard);
        predictions_ = std::move(predictions);
        fullFits_ = std::move(fullFits);
    }

    // The best one whose fit on every sample is sound (Kriging's is made already).
    AutoResult keepBest() {
        std::string why;
        for (size_t place = 0; place < result_.leaderboard.size() && result_.leaderboard[place].scored; ++place) {
            CandidateScore& entry = result_.leaderboard[place];
            under_ = describe(entry.candidate);
            FitResult fit = fullFits_[place].model ? std::move(fullFits_[place])
                                                   : fitModel(*entry.candidate.method, entry.candidate.options, data_,
                                                              modelName_, heartbeat_);
            entry.note = unsound(fit, entry.rmse);
            if (entry.note.empty()) {
                result_.fit = std::move(fit);
                result_.chosen = place;
                result_.cvPredicted = std::move(predictions_[place]);
                tell(total_);
                return std::move(result_);
            }
            if (why.empty()) why = describe(entry.candidate) + ": " + entry.note;
        }
        for (const CandidateScore& entry : result_.leaderboard)
            if (why.empty() && !entry.note.empty()) why = describe(entry.candidate) + ": " + entry.note;
        result_.fit.status = kvRss::BUILD_FAILED;
        result_.fit.message = "no method could be fitted under cross-validation (" + why + ")";
        result_.fit.methodRan = true;
        return std::move(result_);
    }

    // Why a candidate's fit on every sample is not kept, or empty. A fit that misses its own
    // samples by more than its folds missed theirs did not train as they did (a network's
    // run that went astray); rounding alone is no miss, as an exact fit misses by a few
    // units in the last place.
    std::string unsound(const FitResult& fit, double cvRmse) const {
        if (!fit.model) return "cannot fit every sample: " + fit.message;
        const double own = trainingRmse(*fit.model, data_, actual_);
        if (own <= cvRmse || own <= 1e-9 * spread_) return "";
        char text[96];
        std::snprintf(text, sizeof text, "its fit on every sample missed them by RMSE %.4g, more than its folds", own);
        return text;
    }

    const FitData& data_;
    const AutoSettings& settings_;
    const std::string& modelName_;
    const AutoProgress& progress_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    const FitHeartbeat heartbeat_ = [this] { return keepGoing(); };
    std::vector<double> actual_;
    double spread_ = 0.0;
    std::vector<Subset> subsets_;
    std::vector<Candidate> candidates_;
    size_t total_ = 0;
    unsigned threads_ = 1;
    std::atomic<bool> anyScored_{false};
    std::atomic<size_t> fitsDone_{0};
    std::mutex progressLock_;
    std::string under_;  // the candidate under way
    AutoResult result_;
    std::vector<std::vector<double>> predictions_;  // per candidate, as the leaderboard
    std::vector<FitResult> fullFits_;               // a candidate's fit on every sample where it needed one
};

AutoResult choose(const FitData& data, const AutoSettings& settings, const std::string& modelName,
                  const AutoProgress& progress) {
    const std::string why = refusal(data, settings.folds);
    if (!why.empty()) return failed(why);
    return Choice(data, settings, modelName, progress).run();
}

}  // namespace

std::vector<Candidate> autoCandidates(const FitData& data, size_t trainingPoints) {
    std::vector<Candidate> list;
    // Kriging first: the best of them on most smooth responses, it sets the pace that drops
    // rivals far behind it early.
    if (trainingPoints >= 3) add(list, "kriging", {}, "");
    const size_t d = data.nInputs;
    const size_t linearTerms = 1 + d, quadraticTerms = 1 + d + d * (d + 1) / 2;
    // Twice the terms at least: a polynomial that just passes through its points says
    // nothing of the points between them.
    if (trainingPoints >= 2 * linearTerms) {
        const bool quadratic = trainingPoints >= 2 * quadraticTerms;
        const std::string formula = polynomialFormula(data, quadratic);
        if (!formula.empty()) add(list, "polynomial", {{"formula", formula}}, quadratic ? "quadratic" : "linear");
    }
    if (trainingPoints >= 3) {
        const size_t k = std::min<size_t>(5, trainingPoints - 1);
        add(list, "knearest", k == 5 ? OptionList{} : OptionList{{"k", std::to_string(k)}},
            k == 5 ? "" : "k=" + std::to_string(k));
    }
    if (trainingPoints >= 2)
        for (const char* basis : {"LINEAR", "CUBIC", "THIN", "GAUSS"})
            add(list, "rbf", {{"basis", basis}}, std::string("basis=") + basis);
    // A network holds out a share of its samples to stop training: too few leave it nothing.
    if (trainingPoints >= 10) add(list, "network", {}, "");
    return list;
}

bool readAutoOptions(const OptionList& options, AutoSettings& settings, std::string& error) {
    const MethodInfo* method = findFitMethod("auto");
    if (!method) return error = "method auto is unknown", false;
    std::unique_ptr<ICommand> definition(methodDefinition(*method, options, {}, {}, error));
    if (!definition) return false;
    double budget = 0.0;
    if (cmd::readDouble(definition.get(), "budget", budget)) settings.budget = budget;
    return true;
}

std::string describe(const Candidate& candidate) {
    const std::string name = candidate.method ? candidate.method->name : "?";
    return candidate.label.empty() ? name : name + " " + candidate.label;
}

bool isAutoMethod(const MethodInfo& method) { return std::string(method.factory) == "auto"; }

std::string leaderboardText(const AutoResult& result) {
    std::string text = "method\toptions\tcv_rmse\tq2\tseconds\tnote\n";
    for (size_t place = 0; place < result.leaderboard.size(); ++place) {
        const CandidateScore& entry = result.leaderboard[place];
        text += std::string(entry.candidate.method ? entry.candidate.method->name : "?") + "\t";
        std::string options;
        for (const auto& [name, value] : entry.candidate.options)
            options += (options.empty() ? "" : " ") + name + "=" + value;
        text += options + "\t";
        text += (entry.scored ? numberText(entry.rmse) : "") + "\t";
        text += (entry.scored && std::isfinite(entry.q2) ? numberText(entry.q2) : "") + "\t";
        text += numberText(entry.seconds) + "\t";
        text += (result.fit.model && place == result.chosen ? "chosen" : entry.note) + "\n";
    }
    return text;
}

AutoResult fitAuto(const FitData& data, const AutoSettings& settings, const std::string& modelName,
                   const AutoProgress& progress) {
    try {
        return choose(data, settings, modelName, progress);
    } catch (const std::bad_alloc&) {
        return failed("not enough memory to choose a method");
    } catch (const std::exception& e) {
        return failed(std::string("the choice of a method stopped: ") + e.what());
    }
}

}  // namespace modellib
