#include <studylib/morris.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include <studylib/study.h>
#include <studylib/studyerror.h>
#include <studylib/studymodel.h>

#include <studylib/randomstream.h>

namespace studylib {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Model runs per chunk: enough that the batch evaluation pays off, few enough that a small
// study still spreads over the threads.
constexpr size_t kPointsPerChunk = 256;
constexpr size_t kBootstrapResamples = 1000;
constexpr size_t kMaxLevels = size_t{1} << 20;
constexpr size_t kMaxCandidates = 1000000;
// Distance terms the choice of trajectories may take (a few seconds): each round of the
// greedy choice measures every candidate against the last one kept.
constexpr double kMaxChoiceWork = 4e9;

// A trajectory on the grid: the level of every varying input at each of its k + 1 points;
// point j + 1 differs from point j in input order[j] only.
struct Trajectory {
    std::vector<uint32_t> levels;  // (k + 1) rows of k
    std::vector<uint32_t> order;
};

// Morris (1991): every input starts at a random level and moves once by half the levels, up
// or down, in a random order; pairing level l with l + levels / 2 keeps every point on the
// grid and every level equally likely.
Trajectory drawTrajectory(size_t k, size_t levels, uint64_t seed) {
    RandomStream random(seed);
    const auto half = static_cast<uint32_t>(levels / 2);
    Trajectory t;
    t.order.resize(k);
    std::iota(t.order.begin(), t.order.end(), 0u);
    for (size_t i = k; i > 1; --i) std::swap(t.order[i - 1], t.order[random.below(i)]);
    t.levels.resize((k + 1) * k);
    for (size_t i = 0; i < k; ++i) {
        const auto low = static_cast<uint32_t>(random.below(half));
        t.levels[i] = random.below(2) == 0 ? low : low + half;
    }
    for (size_t j = 0; j < k; ++j) {
        std::copy_n(&t.levels[j * k], k, &t.levels[(j + 1) * k]);
        uint32_t& level = t.levels[(j + 1) * k + t.order[j]];
        level = level < half ? level + half : level - half;
    }
    return t;
}

// Campolongo, Cariboni and Saltelli (2007): the sum of the distances between every point of
// one trajectory and every point of the other, in grid levels.
double spread(const Trajectory& a, const Trajectory& b, size_t k) {
    double total = 0.0;
    for (size_t p = 0; p <= k; ++p)
        for (size_t q = 0; q <= k; ++q) {
            double squares = 0.0;
            for (size_t z = 0; z < k; ++z) {
                const double d = static_cast<double>(a.levels[p * k + z]) - static_cast<double>(b.levels[q * k + z]);
                squares += d * d;
            }
            total += std::sqrt(squares);
        }
    return total;
}

// The best set of kept trajectories maximises the sum of their pairwise spreads, which is
// combinatorial; the greedy choice keeps, from the first candidate on, the candidate that
// adds most to the sum. It measures each candidate once per kept trajectory and regenerates
// candidates from their seeds instead of holding them, so memory stays one number per candidate.
std::vector<Trajectory> chooseForSpread(const MorrisSettings& s, size_t k) {
    auto candidate = [&](size_t m) { return drawTrajectory(k, s.levels, replicateSeed(s.seed, m)); };
    std::vector<double> sums(s.candidates, 0.0);
    std::vector<bool> taken(s.candidates, false);
    std::vector<Trajectory> kept{candidate(0)};
    taken[0] = true;
    while (kept.size() < s.trajectories) {
        size_t best = 0;
        double bestSum = -1.0;
        for (size_t m = 0; m < s.candidates; ++m) {
            if (taken[m]) continue;
            sums[m] += spread(kept.back(), candidate(m), k);
            if (sums[m] > bestSum) {
                bestSum = sums[m];
                best = m;
            }
        }
        taken[best] = true;
        kept.push_back(candidate(best));
    }
    return kept;
}

void checkSettings(const MorrisSettings& s, size_t k) {
    if (k == 0) throw StudyError("every input is fixed: there is nothing to vary");
    if (s.levels < 4 || s.levels % 2 != 0 || s.levels > kMaxLevels)
        throw StudyError("Morris screening needs an even number of levels from 4 to " + std::to_string(kMaxLevels) +
                         ", not " + std::to_string(s.levels));
    if (s.trajectories < 2) throw StudyError("Morris screening needs 2 or more trajectories");
    if (s.candidates < s.trajectories)
        throw StudyError("Morris screening needs at least as many candidates (" + std::to_string(s.candidates) +
                         ") as trajectories (" + std::to_string(s.trajectories) + ")");
    const auto points = static_cast<double>(k + 1);
    if (s.candidates > kMaxCandidates || static_cast<double>(s.candidates) * static_cast<double>(s.trajectories) *
                                                 points * points * static_cast<double>(k) >
                                             kMaxChoiceWork)
        throw StudyError("choosing " + std::to_string(s.trajectories) + " trajectories among " +
                         std::to_string(s.candidates) + " candidates over " + std::to_string(k) +
                         " inputs is too much work: take fewer candidates");
}

// Bounded laws take the grid ends themselves, as screening usually does; unbounded ones take
// the middles of levels equal slices of probability, so that no value is infinite.
std::vector<double> levelValues(const Distribution& law, size_t levels) {
    const bool bounded = std::isfinite(inverseCdf(law, 0.0)) && std::isfinite(inverseCdf(law, 1.0));
    std::vector<double> values(levels);
    for (size_t j = 0; j < levels; ++j) {
        const double p = bounded ? static_cast<double>(j) / static_cast<double>(levels - 1)
                                 : (static_cast<double>(j) + 0.5) / static_cast<double>(levels);
        values[j] = inverseCdf(law, p);
    }
    return values;
}

// The 95 % interval of mu* from resampling the trajectories' effects.
Estimate bootstrapMuStar(double muStar, const std::vector<double>& effects, uint64_t seed) {
    const size_t n = effects.size();
    RandomStream random(seed);
    std::vector<double> means(kBootstrapResamples);
    for (double& mean : means) {
        double sum = 0.0;
        for (size_t j = 0; j < n; ++j) sum += std::fabs(effects[random.below(n)]);
        mean = sum / static_cast<double>(n);
    }
    std::sort(means.begin(), means.end());
    auto percentile = [&](double p) {
        const double at = p * static_cast<double>(means.size() - 1);
        const auto below = static_cast<size_t>(at);
        const size_t above = std::min(below + 1, means.size() - 1);
        return means[below] + (at - static_cast<double>(below)) * (means[above] - means[below]);
    };
    return Estimate{muStar, percentile(0.025), percentile(0.975)};
}

MorrisInputEffects summarise(const std::vector<double>& effects, uint64_t seed) {
    MorrisInputEffects out;
    out.effects = effects.size();
    if (effects.empty()) {
        out.muStar = Estimate{kNaN, kNaN, kNaN};
        out.mu = out.sigma = kNaN;
        return out;
    }
    const auto n = static_cast<double>(effects.size());
    double sum = 0.0, absolute = 0.0;
    for (double e : effects) {
        sum += e;
        absolute += std::fabs(e);
    }
    out.mu = sum / n;
    double squares = 0.0;
    for (double e : effects) squares += (e - out.mu) * (e - out.mu);
    out.sigma = effects.size() > 1 ? std::sqrt(squares / (n - 1.0)) : kNaN;
    out.muStar = bootstrapMuStar(absolute / n, effects, seed);
    return out;
}

// A chunk's partial holds, for each of its trajectories, the points the model could not
// compute, then for each output the least and greatest value computed and the effect of
// every varying input (NaN where one of its two points is missing). Every effect travels:
// a screening study is small, and the bootstrap needs them all.
class MorrisStudy final : public Study {
public:
    MorrisStudy(StudyModel model, const MorrisSettings& settings)
        : model_(std::move(model)), settings_(settings), k_(model_.varying.size()) {
        checkSettings(settings_, k_);
        for (size_t i : model_.varying) values_.push_back(levelValues(model_.laws[i], settings_.levels));
        trajectories_ = chooseForSpread(settings_, k_);
        perChunk_ = std::max<size_t>(1, kPointsPerChunk / (k_ + 1));
        perTrajectory_ = 1 + model_.outputs.size() * (2 + k_);
    }

    const char* kind() const override { return "morris"; }
    size_t chunkCount() const override { return (trajectories_.size() + perChunk_ - 1) / perChunk_; }
    uint64_t evaluationCount() const override { return trajectories_.size() * (k_ + 1); }
    size_t chunksAdded() const override { return added_; }

    Partial computeChunk(size_t chunk) const override {
        if (chunk >= chunkCount()) throw StudyError("Morris chunk " + std::to_string(chunk) + " is out of range");
        const size_t first = chunk * perChunk_, count = trajectoriesIn(chunk);
        const size_t nIn = model_.inputs.size(), nOut = model_.outputs.size(), points = k_ + 1;
        std::vector<double> rows(count * points * nIn);
        for (size_t t = 0; t < count; ++t)
            for (size_t p = 0; p < points; ++p) inputRow(trajectories_[first + t], p, &rows[(t * points + p) * nIn]);
        const Evaluations e = evaluateRows(model_, rows, count * points);
        Partial partial;
        partial.reserve(count * perTrajectory_);
        for (size_t t = 0; t < count; ++t) {
            const Trajectory& trajectory = trajectories_[first + t];
            const size_t base = t * points;
            double failed = 0.0;
            for (size_t p = 0; p < points; ++p) failed += e.ok[base + p] ? 0.0 : 1.0;
            partial.push_back(failed);
            for (size_t o = 0; o < nOut; ++o) {
                auto value = [&](size_t p) {
                    const double v = e.outputs[(base + p) * nOut + o];
                    return e.ok[base + p] && std::isfinite(v) ? v : kNaN;
                };
                double low = kNaN, high = kNaN;
                for (size_t p = 0; p < points; ++p) {
                    const double v = value(p);
                    if (std::isnan(v)) continue;
                    low = std::isnan(low) ? v : std::min(low, v);
                    high = std::isnan(high) ? v : std::max(high, v);
                }
                partial.push_back(low);
                partial.push_back(high);
                std::vector<double> effects(k_, kNaN);
                for (size_t j = 0; j < k_; ++j) {
                    const size_t i = trajectory.order[j];
                    const double dx =
                        values_[i][trajectory.levels[(j + 1) * k_ + i]] - values_[i][trajectory.levels[j * k_ + i]];
                    const double effect = (value(j + 1) - value(j)) / dx;
                    if (std::isfinite(effect)) effects[i] = effect;
                }
                partial.insert(partial.end(), effects.begin(), effects.end());
            }
        }
        return partial;
    }

    void addChunk(size_t chunk, const Partial& partial) override {
        if (chunk != added_)
            throw StudyError("Morris chunk " + std::to_string(chunk) + " came when chunk " + std::to_string(added_) +
                             " was due");
        if (partial.size() != trajectoriesIn(chunk) * perTrajectory_)
            throw StudyError("Morris chunk " + std::to_string(chunk) + " has " + std::to_string(partial.size()) +
                             " values instead of " + std::to_string(trajectoriesIn(chunk) * perTrajectory_));
        collected_.insert(collected_.end(), partial.begin(), partial.end());
        ++added_;
    }

    StudyResult result() const override {
        if (added_ != chunkCount())
            throw StudyError("the Morris study has " + std::to_string(added_) + " of its " +
                             std::to_string(chunkCount()) + " chunks");
        MorrisResult r;
        r.inputs = model_.inputs;
        for (const Distribution& law : model_.laws) r.fixed.push_back(isFixed(law));
        r.trajectories = trajectories_.size();
        r.levels = settings_.levels;
        r.seed = settings_.seed;
        r.evaluations = evaluationCount();
        for (size_t t = 0; t < trajectories_.size(); ++t)
            r.failedEvaluations += static_cast<size_t>(collected_[t * perTrajectory_]);
        for (size_t o = 0; o < model_.outputs.size(); ++o) r.outputs.push_back(outputEffects(o));
        return r;
    }

private:
    size_t trajectoriesIn(size_t chunk) const {
        return std::min(perChunk_, trajectories_.size() - std::min(trajectories_.size(), chunk * perChunk_));
    }

    void inputRow(const Trajectory& t, size_t point, double* row) const {
        size_t v = 0;
        for (size_t i = 0; i < model_.laws.size(); ++i) {
            if (v < k_ && model_.varying[v] == i) {
                row[i] = values_[v][t.levels[point * k_ + v]];
                ++v;
            } else {
                row[i] = model_.laws[i].parameters[0];
            }
        }
    }

    MorrisOutputEffects outputEffects(size_t o) const {
        MorrisOutputEffects out;
        out.output = model_.outputs[o];
        const size_t offset = 1 + o * (2 + k_);
        double low = kNaN, high = kNaN;
        std::vector<std::vector<double>> effects(k_);
        for (size_t t = 0; t < trajectories_.size(); ++t) {
            const double* at = &collected_[t * perTrajectory_ + offset];
            if (!std::isnan(at[0])) {
                low = std::isnan(low) ? at[0] : std::min(low, at[0]);
                high = std::isnan(high) ? at[1] : std::max(high, at[1]);
            }
            for (size_t i = 0; i < k_; ++i) {
                if (std::isnan(at[2 + i]))
                    ++out.excludedEffects;
                else
                    effects[i].push_back(at[2 + i]);
            }
        }
        // An output that never moves has no effects to rank, whatever rounding left in them.
        out.constant = !(high - low > 1e-14 * std::max(std::fabs(low), std::fabs(high)));
        if (out.constant) return out;
        out.inputs.assign(model_.inputs.size(), MorrisInputEffects{});
        for (size_t i = 0; i < k_; ++i)
            out.inputs[model_.varying[i]] =
                summarise(effects[i], replicateSeed(replicateSeed(settings_.seed, o), model_.varying[i]));
        return out;
    }

    StudyModel model_;
    MorrisSettings settings_;
    size_t k_;
    // The input value at each grid level, per varying input.
    std::vector<std::vector<double>> values_;
    std::vector<Trajectory> trajectories_;
    size_t perChunk_ = 1, perTrajectory_ = 1;
    size_t added_ = 0;
    std::vector<double> collected_;
};

}  // namespace

std::unique_ptr<Study> makeMorrisStudy(int handle, std::vector<Distribution> laws, const MorrisSettings& settings) {
    return std::make_unique<MorrisStudy>(studyModelOf(handle, std::move(laws)), settings);
}

}  // namespace studylib
