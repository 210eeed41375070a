#include <studylib/propagation.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include <modellib/models.h>
#include <studylib/moments.h>
#include <studylib/sobolsequence.h>
#include <studylib/study.h>
#include <studylib/studyerror.h>
#include <studylib/studymodel.h>

#include <studylib/randomstream.h>

namespace studylib {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr size_t kRowsPerChunk = 8192;
constexpr size_t kPilotPoints = size_t{1} << 14;
constexpr size_t kMaxBins = size_t{1} << 16, kMinBins = size_t{1} << 12;
// Bin counts kept per output and replicate: the finest binning while their memory stays
// within 2^22 doubles (32 MB); beyond kMaxDistributions even the coarsest would not.
constexpr size_t kCountBudget = size_t{1} << 22;
constexpr size_t kMaxDistributions = 4096;
constexpr size_t kMaxReplicates = 1024;
constexpr size_t kMaxHistogramBins = 1000000;
// The index of a scrambled Sobol' point has 32 bits.
constexpr uint64_t kMaxRowsPerReplicate = uint64_t{1} << 32;
constexpr size_t kCdfPoints = 257;

size_t binCountFor(size_t distributions) {
    size_t bins = kMaxBins;
    while (bins > kMinBins && bins * distributions > kCountBudget) bins /= 2;
    return bins;
}

void checkSettings(const PropagationSettings& s, size_t k, size_t outputs) {
    if (k == 0) throw StudyError("every input is fixed: there is nothing to vary");
    if (k > SobolSequence::kMaxDimensions)
        throw StudyError("propagation takes at most " + std::to_string(SobolSequence::kMaxDimensions) +
                         " varying inputs");
    if (s.replicates < 2 || s.replicates > kMaxReplicates)
        throw StudyError("propagation needs 2 to " + std::to_string(kMaxReplicates) + " replicates, not " +
                         std::to_string(s.replicates));
    if (s.samples < 2 * s.replicates)
        throw StudyError("propagation needs at least 2 samples per replicate (" + std::to_string(s.samples) +
                         " samples for " + std::to_string(s.replicates) + " replicates)");
    if ((s.samples + s.replicates - 1) / s.replicates > kMaxRowsPerReplicate)
        throw StudyError("propagation takes at most 2^32 samples per replicate");
    if (s.histogramBins == 0 || s.histogramBins > kMaxHistogramBins)
        throw StudyError("a histogram needs 1 to " + std::to_string(kMaxHistogramBins) + " bins, not " +
                         std::to_string(s.histogramBins));
    for (double p : s.probabilities)
        if (!(p > 0.0 && p < 1.0))
            throw StudyError("a quantile level must lie strictly between 0 and 1, not " + std::to_string(p));
    for (double t : s.thresholds)
        if (!std::isfinite(t)) throw StudyError("an exceedance threshold must be a finite number");
    if (s.replicates * outputs > kMaxDistributions)
        throw StudyError("propagation keeps a distribution per output and replicate: " + std::to_string(outputs) +
                         " outputs by " + std::to_string(s.replicates) + " replicates is more than " +
                         std::to_string(kMaxDistributions) + "; take fewer replicates");
}

// The fine binning of one output: cells between increasing edges, with an underflow cell
// below the first edge and an overflow cell above the last (cells 0 and bins + 1 of a count
// array).
struct Binning {
    std::vector<double> edges;
    size_t bins = 0;

    size_t cellOf(double v) const {
        return static_cast<size_t>(std::upper_bound(edges.begin(), edges.end(), v) - edges.begin());
    }
    // The cell's range, the outer cells ending at the least and greatest value seen.
    std::pair<double, double> rangeOf(size_t cell, double minimum, double maximum) const {
        double a = cell == 0 ? minimum : edges[cell - 1];
        double b = cell > bins ? maximum : edges[cell];
        a = std::clamp(a, minimum, maximum);
        b = std::clamp(b, minimum, maximum);
        return {a, std::max(a, b)};
    }
};

// Cells of equal width would lose a skewed output: exp(3 z) has its median near 1 and its
// largest values near 1e5, so the whole bulk would share one cell. The edges follow the
// pilot's own distribution instead: each gap between consecutive distinct pilot values is
// cut into equal cells, so every cell holds about the same share of the values, and a range
// half as wide again as the pilot's on each side is cut evenly for the tails it missed.
Binning binningFrom(std::vector<double> pilot, size_t bins) {
    pilot.erase(std::remove_if(pilot.begin(), pilot.end(), [](double v) { return !std::isfinite(v); }), pilot.end());
    std::sort(pilot.begin(), pilot.end());
    pilot.erase(std::unique(pilot.begin(), pilot.end()), pilot.end());
    Binning b;
    if (pilot.empty()) pilot.push_back(0.0);
    const double low = pilot.front(), high = pilot.back();
    const double margin = high > low ? 0.5 * (high - low) : 1e-9 * std::max(1.0, std::fabs(low));
    const size_t tail = bins / 16, core = bins - 2 * tail;
    // More pilot values than cells: every step-th value bounds a cell.
    const size_t step = pilot.size() > 1 ? (pilot.size() - 2) / core + 1 : 1;
    std::vector<double> knots;
    for (size_t i = 0; i < pilot.size(); i += step) knots.push_back(pilot[i]);
    if (knots.back() != high) knots.push_back(high);
    const size_t perGap = knots.size() > 1 ? std::max<size_t>(1, core / (knots.size() - 1)) : 1;
    auto cut = [&](double from, double to, size_t cells) {
        for (size_t c = 0; c < cells; ++c)
            b.edges.push_back(from + (to - from) * static_cast<double>(c) / static_cast<double>(cells));
    };
    cut(low - margin, low, tail);
    for (size_t g = 0; g + 1 < knots.size(); ++g) cut(knots[g], knots[g + 1], perGap);
    cut(high, high + margin, tail);
    b.edges.push_back(high + margin);
    // Rounding can make neighbouring edges of a very narrow gap equal: an empty cell is harmless.
    b.bins = b.edges.size() - 1;
    return b;
}

// The counts of one output over some values, read as an empirical distribution that is
// uniform within each cell.
class Counts {
public:
    Counts(const Binning& binning, const double* counts, double minimum, double maximum)
        : binning_(binning), counts_(counts), minimum_(minimum), maximum_(maximum), cumulative_(binning.bins + 2) {
        double sum = 0.0;
        for (size_t c = 0; c < cumulative_.size(); ++c) cumulative_[c] = sum += counts[c];
    }

    double total() const { return cumulative_.back(); }

    double quantile(double p) const {
        if (!(total() > 0.0)) return kNaN;
        const double target = p * total();
        auto at = std::lower_bound(cumulative_.begin(), cumulative_.end(), target);
        auto cell = static_cast<size_t>(at - cumulative_.begin());
        while (cell + 1 < cumulative_.size() && counts_[cell] == 0.0) ++cell;
        if (counts_[cell] == 0.0) return maximum_;
        const double before = cumulative_[cell] - counts_[cell];
        const auto [a, b] = binning_.rangeOf(cell, minimum_, maximum_);
        return std::clamp(a + (target - before) / counts_[cell] * (b - a), minimum_, maximum_);
    }

    // Cells narrower than a bin go whole to the bin of their centre, so counts stay whole
    // numbers where the values are dense; wider ones (the sparse tails) are spread over the
    // bins they cover.
    std::vector<double> histogram(const std::vector<double>& edges) const {
        const size_t bins = edges.size() - 1;
        const double first = edges.front(), width = (edges.back() - first) / static_cast<double>(bins);
        std::vector<double> counts(bins, 0.0);
        auto binOf = [&](double v) {
            const double t = (v - first) / width;
            return t <= 0.0 ? size_t{0} : std::min(bins - 1, static_cast<size_t>(t));
        };
        for (size_t cell = 0; cell < binning_.bins + 2; ++cell) {
            const double n = counts_[cell];
            if (n == 0.0) continue;
            const auto [a, b] = binning_.rangeOf(cell, minimum_, maximum_);
            if (!(b - a > width)) {
                counts[binOf(0.5 * (a + b))] += n;
                continue;
            }
            for (size_t bin = binOf(a); bin <= binOf(b); ++bin) {
                const double from = std::max(a, edges[bin]), to = std::min(b, edges[bin + 1]);
                if (to > from) counts[bin] += n * (to - from) / (b - a);
            }
        }
        return counts;
    }

private:
    const Binning& binning_;
    const double* counts_;
    double minimum_, maximum_;
    std::vector<double> cumulative_;
};

// What one output gathers over the chunks of one replicate (or of all of them).
struct Gathered {
    Moments moments;
    double minimum = kNaN, maximum = kNaN;
    std::vector<double> exceeding;
    std::vector<double> counts;

    void include(double low, double high) {
        if (std::isnan(low)) return;
        minimum = std::isnan(minimum) ? low : std::min(minimum, low);
        maximum = std::isnan(maximum) ? high : std::max(maximum, high);
    }
};

bool isConstant(double minimum, double maximum) {
    return !(maximum - minimum > 1e-14 * std::max(std::fabs(minimum), std::fabs(maximum)));
}

// A probability that is 0 (or 1) in every replicate has replicates that do not spread, so
// their interval would shrink to a point. The event is then rare at the scale of the
// sample: the exact binomial (Clopper-Pearson) bound for no event in n values,
// 1 - 0.025^(1 / n), is an honest upper end, however the points were drawn.
Estimate exceedanceInterval(double pooled, const std::vector<double>& replicates, double values) {
    const bool none = std::all_of(replicates.begin(), replicates.end(), [](double p) { return p == 0.0; });
    const bool all = std::all_of(replicates.begin(), replicates.end(), [](double p) { return p == 1.0; });
    if ((none || all) && values > 0.0) {
        const double bound = std::pow(0.025, 1.0 / values);
        return none ? Estimate{pooled, 0.0, 1.0 - bound} : Estimate{pooled, bound, 1.0};
    }
    Estimate e = withReplicateInterval(pooled, replicates);
    e.low = std::max(0.0, e.low);
    e.high = std::min(1.0, e.high);
    return e;
}

// A chunk's partial: the points the model could not compute, then for each output the count,
// mean and central sums m2, m3 of its values, their least and greatest, the values left out,
// the count above each threshold, and the nonzero cells of the fine binning as (cell, count)
// pairs (a chunk has far fewer values than cells).
class PropagationStudy final : public Study {
public:
    PropagationStudy(StudyModel model, const PropagationSettings& settings)
        : model_(std::move(model)), settings_(settings), k_(model_.varying.size()), nOut_(model_.outputs.size()) {
        checkSettings(settings_, k_, nOut_);
        if (settings_.predictive) checkPredictive();
        rowsPerReplicate_ = (settings_.samples + settings_.replicates - 1) / settings_.replicates;
        chunksPerReplicate_ = (rowsPerReplicate_ + kRowsPerChunk - 1) / kRowsPerChunk;
        for (size_t r = 0; r < settings_.replicates; ++r) sequences_.emplace_back(k_, replicateSeed(settings_.seed, r));
        const size_t bins = binCountFor(settings_.replicates * nOut_);
        // The pilot is the first points of replicate 0: the same on every machine, so the
        // binning, and with it every chunk's partial, is too.
        const std::vector<double> pilot =
            evaluateBlock(0, 0, std::min<uint64_t>(kPilotPoints, rowsPerReplicate_)).first;
        for (size_t o = 0; o < nOut_; ++o) {
            std::vector<double> values;
            for (size_t p = o; p < pilot.size(); p += nOut_) values.push_back(pilot[p]);
            binnings_.push_back(binningFrom(std::move(values), bins));
        }
        const size_t thresholds = settings_.thresholds.size();
        replicates_.assign(settings_.replicates * nOut_, Gathered{});
        for (size_t r = 0; r < settings_.replicates; ++r)
            for (size_t o = 0; o < nOut_; ++o) {
                Gathered& g = replicates_[r * nOut_ + o];
                g.exceeding.assign(thresholds, 0.0);
                g.counts.assign(binnings_[o].bins + 2, 0.0);
            }
        pooled_.assign(nOut_, Gathered{});
        for (Gathered& g : pooled_) g.exceeding.assign(thresholds, 0.0);
        excluded_.assign(nOut_, 0);
    }

    const char* kind() const override { return "propagate"; }
    size_t chunkCount() const override { return settings_.replicates * chunksPerReplicate_; }
    uint64_t evaluationCount() const override { return uint64_t{rowsPerReplicate_} * settings_.replicates; }
    size_t chunksAdded() const override { return added_; }

    Partial computeChunk(size_t chunk) const override {
        if (chunk >= chunkCount()) throw StudyError("propagation chunk " + std::to_string(chunk) + " is out of range");
        const size_t r = chunk / chunksPerReplicate_;
        const uint64_t first = uint64_t{chunk % chunksPerReplicate_} * kRowsPerChunk;
        const size_t rows = std::min<uint64_t>(kRowsPerChunk, rowsPerReplicate_ - first);
        const auto [values, failed] = evaluateBlock(r, first, rows);
        Partial partial{static_cast<double>(failed)};
        for (size_t o = 0; o < nOut_; ++o) {
            Moments m;
            double low = kNaN, high = kNaN, excluded = 0.0;
            std::vector<double> exceeding(settings_.thresholds.size(), 0.0);
            std::vector<std::pair<size_t, double>> cells;
            for (size_t p = 0; p < rows; ++p) {
                const double v = values[p * nOut_ + o];
                if (std::isnan(v)) {
                    excluded += 1.0;
                    continue;
                }
                m.add(v);
                low = std::isnan(low) ? v : std::min(low, v);
                high = std::isnan(high) ? v : std::max(high, v);
                for (size_t t = 0; t < exceeding.size(); ++t) exceeding[t] += v > settings_.thresholds[t] ? 1.0 : 0.0;
                cells.emplace_back(binnings_[o].cellOf(v), 1.0);
            }
            std::sort(cells.begin(), cells.end());
            std::vector<std::pair<size_t, double>> merged;
            for (const auto& cell : cells) {
                if (!merged.empty() && merged.back().first == cell.first)
                    merged.back().second += 1.0;
                else
                    merged.push_back(cell);
            }
            partial.insert(partial.end(), {m.count, m.mean, m.m2, m.m3, low, high, excluded});
            partial.insert(partial.end(), exceeding.begin(), exceeding.end());
            partial.push_back(static_cast<double>(merged.size()));
            for (const auto& [cell, count] : merged) partial.insert(partial.end(), {static_cast<double>(cell), count});
        }
        return partial;
    }

    void addChunk(size_t chunk, const Partial& partial) override {
        if (chunk != added_)
            throw StudyError("propagation chunk " + std::to_string(chunk) + " came when chunk " +
                             std::to_string(added_) + " was due");
        // Checked whole before any of it is added, so that a bad partial leaves the study as it was.
        const auto bad = [&] { return StudyError("propagation chunk " + std::to_string(chunk) + " is malformed"); };
        const size_t thresholds = settings_.thresholds.size();
        std::vector<size_t> starts;
        size_t at = 1;
        for (size_t o = 0; o < nOut_; ++o) {
            starts.push_back(at);
            at += 7 + thresholds;
            if (at >= partial.size()) throw bad();
            const double cells = partial[at];
            if (!(cells >= 0.0 && cells <= static_cast<double>(binnings_[o].bins + 2)) || cells != std::floor(cells))
                throw bad();
            at += 1;
            for (size_t c = 0; c < static_cast<size_t>(cells); ++c, at += 2)
                if (at + 1 >= partial.size() || !(partial[at] >= 0.0 && partial[at] < binnings_[o].bins + 2.0))
                    throw bad();
        }
        if (partial.empty() || at != partial.size()) throw bad();
        const size_t r = chunk / chunksPerReplicate_;
        failed_ += static_cast<size_t>(partial[0]);
        for (size_t o = 0; o < nOut_; ++o) {
            const double* f = &partial[starts[o]];
            Moments m;
            m.count = f[0];
            m.mean = f[1];
            m.m2 = f[2];
            m.m3 = f[3];
            excluded_[o] += static_cast<size_t>(f[6]);
            for (Gathered* g : {&replicates_[r * nOut_ + o], &pooled_[o]}) {
                g->moments.merge(m);
                g->include(f[4], f[5]);
                for (size_t t = 0; t < thresholds; ++t) g->exceeding[t] += f[7 + t];
            }
            const double* cells = f + 7 + thresholds;
            std::vector<double>& counts = replicates_[r * nOut_ + o].counts;
            for (size_t c = 0; c < static_cast<size_t>(cells[0]); ++c)
                counts[static_cast<size_t>(cells[1 + 2 * c])] += cells[2 + 2 * c];
        }
        ++added_;
    }

    StudyResult result() const override {
        if (added_ != chunkCount())
            throw StudyError("the propagation study has " + std::to_string(added_) + " of its " +
                             std::to_string(chunkCount()) + " chunks");
        PropagationResult result;
        result.inputs = model_.inputs;
        result.samples = evaluationCount();
        result.replicates = settings_.replicates;
        result.seed = settings_.seed;
        result.predictive = settings_.predictive;
        result.evaluations = evaluationCount();
        result.failedEvaluations = failed_;
        for (size_t o = 0; o < nOut_; ++o) result.outputs.push_back(distributionOf(o));
        return result;
    }

private:
    void checkPredictive() const {
        if (modellib::predictErrorMany(model_.handle, nullptr, 0, nullptr, nullptr) < 0)
            throw StudyError("a predictive propagation needs a model that predicts its error (Kriging)");
        if (nOut_ != 1) throw StudyError("a predictive propagation needs a model with one output");
    }

    // The values of count points of replicate r from index first, NaN where they could not
    // be computed, and the number of points that could not.
    std::pair<std::vector<double>, size_t> evaluateBlock(size_t r, uint64_t first, size_t count) const {
        const size_t nIn = model_.inputs.size();
        std::vector<double> unit(count * k_), rows(count * nIn);
        sequences_[r].generate(first, count, unit.data());
        for (size_t p = 0; p < count; ++p) toModelInputs(model_, &unit[p * k_], &rows[p * nIn]);
        Evaluations e = evaluateRows(model_, rows, count);
        if (settings_.predictive) drawPredictive(r, first, rows, e);
        for (size_t p = 0; p < count; ++p)
            for (size_t o = 0; o < nOut_; ++o) {
                double& v = e.outputs[p * nOut_ + o];
                if (!e.ok[p] || !std::isfinite(v)) v = kNaN;
            }
        return {std::move(e.outputs), e.failed};
    }

    // Each value becomes a draw of the predictive normal law, prediction + sqrt(mse) z, with
    // z fixed by the seed, replicate and point index alone, so that any worker draws the same.
    void drawPredictive(size_t r, uint64_t first, const std::vector<double>& rows, Evaluations& e) const {
        const size_t count = e.ok.size();
        std::vector<double> errors(count);
        std::vector<unsigned char> ok(count);
        if (modellib::predictErrorMany(model_.handle, rows.data(), count, errors.data(), ok.data()) < 0)
            throw StudyError("model handle " + std::to_string(model_.handle) + " no longer predicts its error");
        const uint64_t stream = replicateSeed(replicateSeed(settings_.seed, r) ^ 0x6a09e667f3bcc909ULL, 0);
        for (size_t p = 0; p < count; ++p) {
            if (!e.ok[p]) continue;
            if (!ok[p]) {
                e.ok[p] = 0;
                ++e.failed;
                continue;
            }
            RandomStream random(stream ^ (first + p) * 0xd1b54a32d192ed03ULL);
            const double z = normalQuantile(random.open());
            e.outputs[p] += std::sqrt(errors[p]) * z;
        }
    }

    OutputDistribution distributionOf(size_t o) const {
        const Gathered& all = pooled_[o];
        const size_t replicates = settings_.replicates;
        OutputDistribution out;
        out.output = model_.outputs[o];
        out.excluded = excluded_[o];
        out.minimum = all.minimum;
        out.maximum = all.maximum;
        const double values = all.moments.count;
        for (size_t t = 0; t < settings_.thresholds.size(); ++t) {
            std::vector<double> perReplicate;
            for (size_t r = 0; r < replicates; ++r) {
                const Gathered& g = replicates_[r * nOut_ + o];
                perReplicate.push_back(g.exceeding[t] / g.moments.count);
            }
            out.exceedances.push_back(
                {settings_.thresholds[t], exceedanceInterval(all.exceeding[t] / values, perReplicate, values)});
        }
        out.constant = isConstant(all.minimum, all.maximum);
        if (out.constant) {
            const double v = all.minimum;
            out.mean = Estimate{v, v, v};
            out.standardDeviation = Estimate{0.0, 0.0, 0.0};
            out.skewness = Estimate{kNaN, kNaN, kNaN};
            for (double p : settings_.probabilities) out.quantiles.push_back({p, Estimate{v, v, v}});
            out.edges = {v, v};
            out.counts = {values};
            out.cdfValues = {v};
            out.cdfProbabilities = {1.0};
            return out;
        }
        std::vector<double> means, deviations, skewnesses;
        for (size_t r = 0; r < replicates; ++r) {
            const Moments& m = replicates_[r * nOut_ + o].moments;
            means.push_back(m.count > 0.0 ? m.mean : kNaN);
            deviations.push_back(m.standardDeviation());
            skewnesses.push_back(m.skewness());
        }
        out.mean = withReplicateInterval(all.moments.mean, means);
        out.standardDeviation = withReplicateInterval(all.moments.standardDeviation(), deviations);
        out.skewness = withReplicateInterval(all.moments.skewness(), skewnesses);

        const Binning& binning = binnings_[o];
        std::vector<double> merged(binning.bins + 2, 0.0);
        std::vector<std::vector<double>> replicateQuantiles(settings_.probabilities.size());
        for (size_t r = 0; r < replicates; ++r) {
            const Gathered& g = replicates_[r * nOut_ + o];
            for (size_t c = 0; c < merged.size(); ++c) merged[c] += g.counts[c];
            const Counts counts(binning, g.counts.data(), g.minimum, g.maximum);
            for (size_t q = 0; q < settings_.probabilities.size(); ++q)
                replicateQuantiles[q].push_back(counts.quantile(settings_.probabilities[q]));
        }
        const Counts counts(binning, merged.data(), all.minimum, all.maximum);
        for (size_t q = 0; q < settings_.probabilities.size(); ++q) {
            const double p = settings_.probabilities[q];
            out.quantiles.push_back({p, withReplicateInterval(counts.quantile(p), replicateQuantiles[q])});
        }
        const size_t bins = settings_.histogramBins;
        for (size_t b = 0; b <= bins; ++b)
            out.edges.push_back(b == bins ? all.maximum
                                          : all.minimum + (all.maximum - all.minimum) * static_cast<double>(b) /
                                                              static_cast<double>(bins));
        out.counts = counts.histogram(out.edges);
        for (size_t j = 0; j < kCdfPoints; ++j) {
            const double p = static_cast<double>(j) / static_cast<double>(kCdfPoints - 1);
            out.cdfProbabilities.push_back(p);
            out.cdfValues.push_back(j == 0 ? all.minimum : counts.quantile(p));
        }
        return out;
    }

    StudyModel model_;
    PropagationSettings settings_;
    size_t k_, nOut_;
    uint64_t rowsPerReplicate_ = 0;
    size_t chunksPerReplicate_ = 0;
    std::vector<SobolSequence> sequences_;
    std::vector<Binning> binnings_;
    size_t added_ = 0, failed_ = 0;
    std::vector<size_t> excluded_;
    // Per replicate and output (replicate-major), and per output over all replicates.
    std::vector<Gathered> replicates_, pooled_;
};

}  // namespace

std::unique_ptr<Study> makePropagationStudy(int handle, std::vector<Distribution> laws,
                                            const PropagationSettings& settings) {
    return std::make_unique<PropagationStudy>(studyModelOf(handle, std::move(laws)), settings);
}

}  // namespace studylib
