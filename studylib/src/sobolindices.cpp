#include <studylib/sobolindices.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <modellib/models.h>
#include <studylib/sobolsequence.h>
#include <studylib/study.h>
#include <studylib/studyerror.h>
#include <studylib/studymodel.h>

#include <studylib/randomstream.h>

namespace studylib {

namespace {

// Points the pilot evaluates to centre the sums of each output.
constexpr size_t kPilotRows = 64;
// The surrogate's paths: drawn jointly at the samples and at this many support points, and
// each path's indices estimated from this many rows (its own sampling error is small beside
// the spread of the paths, and all paths share the rows).
constexpr size_t kSupportPoints = 400;
constexpr size_t kPathRows = 4096;
// Seeds of the support points and of the paths' rows, apart from every replicate's.
constexpr size_t kSupportStream = 1000001, kPathRowStream = 1000002, kPathStream = 1000003;
constexpr size_t kBootstrapStream = 1000004;

// Poisson(1) counts by inverse CDF over 16-bit uniforms, four from each 64-bit draw: the
// 2^-16 steps of the table move a count's probability by less than 2e-5.
const std::array<uint8_t, 65536>& poissonTable() {
    static const std::array<uint8_t, 65536> table = [] {
        std::array<uint8_t, 65536> t{};
        double cdf = std::exp(-1.0), term = cdf;
        uint8_t count = 0;
        for (size_t u = 0; u < t.size(); ++u) {
            while ((static_cast<double>(u) + 0.5) / 65536.0 > cdf && count < 20) {
                ++count;
                term /= count;
                cdf += term;
            }
            t[u] = count;
        }
        return t;
    }();
    return table;
}

// Where each output's sums sit in a chunk's partial: a count of failed points first, then per
// output the rows that entered and were left out, the sum and sum of squares of f(A) and f(B),
// and per varying input the first-order products and the squared differences, then the
// second-order products per pair of varying inputs.
struct Layout {
    size_t varying = 0, outputs = 0, pairs = 0;

    size_t perOutput() const { return 4 + 2 * varying + pairs; }
    size_t size() const { return 1 + outputs * perOutput(); }
    size_t output(size_t o) const { return 1 + o * perOutput(); }
    static constexpr size_t kRows = 0, kExcluded = 1, kSum = 2, kSquares = 3;
    size_t firstProduct(size_t i) const { return 4 + i; }
    size_t squaredDifference(size_t i) const { return 4 + varying + i; }
    size_t pairProduct(size_t p) const { return 4 + 2 * varying + p; }
};

// The sums behind the estimators, for one output over some rows.
struct Sums {
    const double* at;
    const Layout& layout;

    double rows() const { return at[Layout::kRows]; }
    // Variance of f over A and B together (divided by the count).
    double variance() const {
        const double n = 2.0 * rows(), mean = at[Layout::kSum] / n;
        return at[Layout::kSquares] / n - mean * mean;
    }
    // Saltelli et al. (2010), Comput. Phys. Commun. 181, 259-270: mean(f(B) (f(A_B^i) - f(A))) / V.
    double first(size_t i) const { return at[layout.firstProduct(i)] / rows() / variance(); }
    // Jansen (1999): mean((f(A) - f(A_B^i))^2) / 2V.
    double total(size_t i) const { return at[layout.squaredDifference(i)] / (2.0 * rows()) / variance(); }
    // Saltelli (2002): the closed index of the pair from mean(f(B_A^i) f(A_B^j) - f(A) f(B)),
    // less both first-order indices.
    double second(size_t p, size_t i, size_t j) const {
        return at[layout.pairProduct(p)] / rows() / variance() - first(i) - first(j);
    }
};

bool isConstant(const Sums& s, double centre) {
    const double v = s.variance(), mean = centre + s.at[Layout::kSum] / (2.0 * s.rows());
    return !(v > 1e-28 * std::max(mean * mean, 1e-300));
}

// The standard error of the mean of the replicate estimates (NaN below two).
double standardError(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values) sum += v;
    const double n = static_cast<double>(values.size()), mean = sum / n;
    double squares = 0.0;
    for (double v : values) squares += (v - mean) * (v - mean);
    return values.size() < 2 ? std::numeric_limits<double>::quiet_NaN() : std::sqrt(squares / (n - 1.0) / n);
}

// The sampling error of the estimate and the spread of the index over the surrogate's paths
// are independent: their variances add, and the interval around the estimate on the
// surrogate's mean takes the replicates' Student quantile, so that it is never narrower than
// the sampling interval alone.
void addSurrogate(Estimate& combined, double& share, double value, double samplingError, double quantile,
                  const std::vector<double>& overPaths) {
    double sum = 0.0;
    for (double v : overPaths) sum += v;
    const double n = static_cast<double>(overPaths.size()), mean = sum / n;
    double squares = 0.0;
    for (double v : overPaths) squares += (v - mean) * (v - mean);
    const double surrogate = n > 1 ? squares / (n - 1.0) : 0.0, sampling = samplingError * samplingError;
    const double half = quantile * std::sqrt(surrogate + sampling);
    combined = Estimate{value, value - half, value + half};
    share = surrogate + sampling > 0.0 ? surrogate / (surrogate + sampling) : 0.0;
}

class SobolStudy final : public Study {
public:
    SobolStudy(int handle, std::vector<Distribution> laws, const SobolSettings& settings)
        : model_(studyModelOf(handle, std::move(laws))), settings_(settings) {
        const size_t k = model_.varying.size();
        if (k == 0) throw StudyError("every input is fixed: there is nothing to vary");
        if (settings.bootstrap) {
            settings_.replicates = 1;
            if (settings.resamples < 2 || settings.resamples > 100000)
                throw StudyError("a bootstrap takes 2 to 100000 resamples");
        } else if (settings.replicates < 2) {
            throw StudyError("Sobol' indices need 2 or more replicates for their intervals");
        }
        if (settings.baseSamples < settings_.replicates * 2)
            throw StudyError("Sobol' indices need at least 2 base samples per replicate");
        if (settings.baseSamples > (uint64_t{1} << 62)) throw StudyError("at most 2^62 base samples");
        if (settings.blockRows == 0) throw StudyError("a chunk needs at least one row");
        if (2 * k > SobolSequence::kMaxDimensions)
            throw StudyError("Sobol' indices take at most " + std::to_string(SobolSequence::kMaxDimensions / 2) +
                             " varying inputs");
        layout_ = Layout{k, model_.outputs.size(), settings.secondOrder ? k * (k - 1) / 2 : 0};
        rowsPerReplicate_ = (settings.baseSamples + settings_.replicates - 1) / settings_.replicates;
        if (rowsPerReplicate_ > (uint64_t{1} << 32))
            throw StudyError("at most 2^32 base samples per replicate: ask for more replicates");
        chunksPerReplicate_ = (rowsPerReplicate_ + settings.blockRows - 1) / settings.blockRows;
        for (size_t r = 0; r < settings_.replicates; ++r)
            sequences_.emplace_back(2 * k, replicateSeed(settings.seed, r));
        replicateTotals_.assign(settings_.replicates, Partial(layout_.size(), 0.0));
        bootstrapTotals_.assign(bootstrapSize(), 0.0);
        centreOutputs();
        if (settings.surrogateSimulations > 0) drawPaths();
    }

    const char* kind() const override { return "sobol"; }
    size_t chunkCount() const override { return mainChunks() + pathChunks(); }
    uint64_t evaluationCount() const override { return modelEvaluations() + pathRows_ * (2 + model_.varying.size()); }

    Partial computeChunk(size_t chunk) const override {
        if (chunk >= chunkCount()) throw StudyError("no chunk " + std::to_string(chunk) + " in this study");
        if (chunk >= mainChunks()) return computePathChunk(chunk - mainChunks());
        const size_t replicate = chunk / chunksPerReplicate_;
        const uint64_t first = static_cast<uint64_t>(chunk % chunksPerReplicate_) * settings_.blockRows;
        const size_t rows = static_cast<size_t>(std::min<uint64_t>(settings_.blockRows, rowsPerReplicate_ - first));
        Partial partial(layout_.size() + bootstrapSize(), 0.0);
        // Sub-blocks bound the memory of one chunk's points whatever its row count.
        constexpr size_t kSubRows = 256;
        for (size_t done = 0; done < rows; done += kSubRows)
            addRows(sequences_[replicate], first + done, std::min(kSubRows, rows - done), partial);
        return partial;
    }

    void addChunk(size_t chunk, const Partial& partial) override {
        if (chunk != added_) throw StudyError("chunk " + std::to_string(chunk) + " added out of order");
        const bool ofPaths = chunk >= mainChunks();
        if (partial.size() != (ofPaths ? pathTotals_.size() : layout_.size() + bootstrapSize()))
            throw StudyError("a chunk's sums do not fit this study");
        Partial& total = ofPaths ? pathTotals_ : replicateTotals_[chunk / chunksPerReplicate_];
        for (size_t j = 0; j < total.size(); ++j) total[j] += partial[j];
        if (!ofPaths)
            for (size_t j = 0; j < bootstrapTotals_.size(); ++j) bootstrapTotals_[j] += partial[layout_.size() + j];
        ++added_;
    }

    size_t chunksAdded() const override { return added_; }

    StudyResult result() const override {
        if (added_ != chunkCount()) throw StudyError("the study has chunks still to add");
        Partial pooled(layout_.size(), 0.0);
        for (const Partial& r : replicateTotals_)
            for (size_t j = 0; j < pooled.size(); ++j) pooled[j] += r[j];
        SobolResult result;
        result.inputs = model_.inputs;
        for (const Distribution& law : model_.laws) result.fixed.push_back(isFixed(law));
        result.seed = settings_.seed;
        result.secondOrder = settings_.secondOrder;
        result.replicates = settings_.replicates;
        result.bootstrapResamples = settings_.bootstrap ? settings_.resamples : 0;
        result.rowsPerReplicate = rowsPerReplicate_;
        result.evaluations = modelEvaluations();
        result.surrogateSimulations = paths_ ? paths_->paths() : 0;
        result.failedEvaluations = static_cast<size_t>(pooled[0]);
        for (size_t o = 0; o < model_.outputs.size(); ++o) result.outputs.push_back(outputIndices(o, pooled));
        return result;
    }

private:
    size_t mainChunks() const { return chunksPerReplicate_ * settings_.replicates; }
    // A bootstrap's weighted sums after the plain ones: per output, each sum of the layout
    // for every resample (a sum's resamples side by side).
    size_t bootstrapSize() const {
        return settings_.bootstrap ? model_.outputs.size() * layout_.perOutput() * settings_.resamples : 0;
    }
    size_t pathChunks() const { return (pathRows_ + settings_.blockRows - 1) / settings_.blockRows; }
    uint64_t modelEvaluations() const {
        return static_cast<uint64_t>(rowsPerReplicate_) * settings_.replicates * pointsPerRow();
    }
    // Per path: rows, the sum and squares of f(A) and f(B), then per varying input the
    // first-order products and squared differences, after a count of points not computed.
    size_t perPath() const { return 3 + 2 * model_.varying.size(); }

    // Paths of a model that draws them (one output); any other model is studied on its
    // predictions alone, as the settings say.
    void drawPaths() {
        if (model_.outputs.size() != 1) return;
        const size_t k = model_.varying.size(), nIn = model_.inputs.size();
        const SobolSequence supportSequence(k, replicateSeed(settings_.seed, kSupportStream));
        std::vector<double> unit(kSupportPoints * k), support(kSupportPoints * nIn);
        supportSequence.generate(0, kSupportPoints, unit.data());
        for (size_t j = 0; j < kSupportPoints; ++j) toModelInputs(model_, &unit[j * k], &support[j * nIn]);
        paths_ = modellib::samplePaths(model_.handle, support.data(), kSupportPoints, settings_.surrogateSimulations,
                                       replicateSeed(settings_.seed, kPathStream));
        if (!paths_) return;
        pathSequence_.emplace(2 * k, replicateSeed(settings_.seed, kPathRowStream));
        pathRows_ = kPathRows;
        pathTotals_.assign(1 + paths_->paths() * perPath(), 0.0);
    }

    Partial computePathChunk(size_t chunk) const {
        const size_t k = model_.varying.size(), nIn = model_.inputs.size(), M = paths_->paths(), perRow = 2 + k;
        const uint64_t first = static_cast<uint64_t>(chunk) * settings_.blockRows;
        const size_t rows = static_cast<size_t>(std::min<uint64_t>(settings_.blockRows, pathRows_ - first));
        std::vector<double> unit(rows * 2 * k), inputs(rows * perRow * nIn), mixed(k);
        pathSequence_->generate(first, rows, unit.data());
        for (size_t r = 0; r < rows; ++r) {
            const double* a = &unit[r * 2 * k];
            double* row = &inputs[r * perRow * nIn];
            toModelInputs(model_, a, row);
            toModelInputs(model_, a + k, row + nIn);
            for (size_t i = 0; i < k; ++i) {
                std::copy(a, a + k, mixed.begin());
                mixed[i] = a[k + i];
                toModelInputs(model_, mixed.data(), row + (2 + i) * nIn);
            }
        }
        std::vector<double> values(rows * perRow * M);
        std::vector<unsigned char> ok(rows * perRow);
        paths_->evaluate(inputs.data(), rows * perRow, values.data(), ok.data());
        Partial partial(pathTotals_.size(), 0.0);
        const double c = centres_[0];
        for (size_t r = 0; r < rows; ++r) {
            bool computed = true;
            for (size_t p = r * perRow; p < (r + 1) * perRow; ++p) computed = computed && ok[p];
            if (!computed) {
                partial[0] += 1.0;
                continue;
            }
            for (size_t s = 0; s < M; ++s) {
                auto value = [&](size_t point) { return values[(r * perRow + point) * M + s] - c; };
                double* sums = &partial[1 + s * perPath()];
                const double fa = value(0), fb = value(1);
                sums[0] += 1.0;
                sums[1] += fa + fb;
                sums[2] += fa * fa + fb * fb;
                for (size_t i = 0; i < k; ++i) {
                    const double difference = value(2 + i) - fa;
                    sums[3 + i] += fb * difference;
                    sums[3 + k + i] += difference * difference;
                }
            }
        }
        return partial;
    }

    // Each path's first-order and total index of varying input i.
    std::pair<std::vector<double>, std::vector<double>> pathIndices(size_t i) const {
        const size_t k = model_.varying.size();
        std::vector<double> first, total;
        for (size_t s = 0; s < paths_->paths(); ++s) {
            const double* sums = &pathTotals_[1 + s * perPath()];
            const double n = sums[0], mean = sums[1] / (2.0 * n), variance = sums[2] / (2.0 * n) - mean * mean;
            if (!(n > 0.0) || !(variance > 0.0)) continue;
            first.push_back(sums[3 + i] / n / variance);
            total.push_back(sums[3 + k + i] / (2.0 * n) / variance);
        }
        return {first, total};
    }

    size_t pointsPerRow() const { return 2 + model_.varying.size() * (settings_.secondOrder ? 2 : 1); }

    // The sums are taken about a centre near each output's mean, so that an output far from
    // zero loses no digits to cancellation; a fixed centre (not each chunk's own mean) keeps
    // the chunks' sums plain sums that add in any grouping of the same order.
    void centreOutputs() {
        centres_.assign(model_.outputs.size(), 0.0);
        const size_t rows = static_cast<size_t>(std::min<uint64_t>(kPilotRows, rowsPerReplicate_));
        const size_t k = model_.varying.size(), nIn = model_.inputs.size(), nOut = model_.outputs.size();
        std::vector<double> unit(rows * 2 * k), inputs(rows * nIn);
        sequences_[0].generate(0, rows, unit.data());
        for (size_t r = 0; r < rows; ++r) toModelInputs(model_, &unit[r * 2 * k], &inputs[r * nIn]);
        const Evaluations e = evaluateRows(model_, inputs, rows);
        for (size_t o = 0; o < nOut; ++o) {
            double sum = 0.0;
            size_t n = 0;
            for (size_t r = 0; r < rows; ++r)
                if (e.ok[r] && std::isfinite(e.outputs[r * nOut + o])) {
                    sum += e.outputs[r * nOut + o];
                    ++n;
                }
            centres_[o] = n ? sum / static_cast<double>(n) : 0.0;
        }
    }

    // Rows of A and B from the sequence; then per row A, B, A_B^(i) for each varying input
    // and, for second-order indices, B_A^(i).
    void addRows(const SobolSequence& sequence, uint64_t firstRow, size_t rows, Partial& partial) const {
        const size_t k = model_.varying.size(), nIn = model_.inputs.size(), perRow = pointsPerRow();
        std::vector<double> unit(rows * 2 * k);
        sequence.generate(firstRow, rows, unit.data());
        if (!settings_.secondOrder) {
            // A_B^(i) takes input i from B, and an input's value depends on its own coordinate
            // alone: the model is given the rows of A and B.
            std::vector<double> a(rows * nIn), b(rows * nIn);
            for (size_t r = 0; r < rows; ++r) {
                toModelInputs(model_, &unit[r * 2 * k], &a[r * nIn]);
                toModelInputs(model_, &unit[r * 2 * k + k], &b[r * nIn]);
            }
            addEvaluations(evaluatePickFreeze(model_, a, b, rows), firstRow, rows, partial);
            return;
        }
        std::vector<double> inputs(rows * perRow * nIn), mixed(k);
        for (size_t r = 0; r < rows; ++r) {
            const double* a = &unit[r * 2 * k];
            const double* b = a + k;
            double* row = &inputs[r * perRow * nIn];
            toModelInputs(model_, a, row);
            toModelInputs(model_, b, row + nIn);
            for (size_t i = 0; i < k; ++i) {
                std::copy(a, a + k, mixed.begin());
                mixed[i] = b[i];
                toModelInputs(model_, mixed.data(), row + (2 + i) * nIn);
            }
            if (!settings_.secondOrder) continue;
            for (size_t i = 0; i < k; ++i) {
                std::copy(b, b + k, mixed.begin());
                mixed[i] = a[i];
                toModelInputs(model_, mixed.data(), row + (2 + k + i) * nIn);
            }
        }
        addEvaluations(evaluateRows(model_, inputs, rows * perRow), firstRow, rows, partial);
    }

    void addEvaluations(const Evaluations& e, uint64_t firstRow, size_t rows, Partial& partial) const {
        partial[0] += static_cast<double>(e.failed);
        for (size_t o = 0; o < model_.outputs.size(); ++o) addOutput(e, firstRow, rows, o, partial);
    }

    // Row r's terms of every sum of output o (its count 1 first), about the output's centre.
    void rowTerms(const Evaluations& e, size_t r, size_t o, double* terms) const {
        const size_t k = model_.varying.size(), nOut = model_.outputs.size(), perRow = pointsPerRow();
        const double c = centres_[o];
        auto value = [&](size_t point) { return e.outputs[(r * perRow + point) * nOut + o] - c; };
        const double fa = value(0), fb = value(1);
        terms[Layout::kRows] = 1.0;
        terms[Layout::kExcluded] = 0.0;
        terms[Layout::kSum] = fa + fb;
        terms[Layout::kSquares] = fa * fa + fb * fb;
        for (size_t i = 0; i < k; ++i) {
            const double difference = value(2 + i) - fa;
            terms[layout_.firstProduct(i)] = fb * difference;
            terms[layout_.squaredDifference(i)] = difference * difference;
        }
        if (!settings_.secondOrder) return;
        size_t p = 0;
        for (size_t i = 0; i < k; ++i)
            for (size_t j = i + 1; j < k; ++j, ++p)
                terms[layout_.pairProduct(p)] = value(2 + k + i) * value(2 + j) - fa * fb;
    }

    // The rows' terms into output o's sums and, for a bootstrap, into every resample's with
    // the row's Poisson(1) weight there: a Poisson bootstrap (Hanley and MacGibbon 2006), whose
    // resamples are sums like the estimate's, so that it streams like the replicates.
    void addOutput(const Evaluations& e, uint64_t firstRow, size_t rows, size_t o, Partial& partial) const {
        const size_t nOut = model_.outputs.size(), perRow = pointsPerRow(), size = layout_.perOutput();
        const size_t R = settings_.bootstrap ? settings_.resamples : 0;
        double* sums = &partial[layout_.output(o)];
        double* resampled = R ? &partial[layout_.size() + o * size * R] : nullptr;
        const std::array<uint8_t, 65536>& poisson = poissonTable();
        std::vector<double> terms(size), weights(R);
        const uint64_t streams = replicateSeed(settings_.seed, kBootstrapStream);
        for (size_t r = 0; r < rows; ++r) {
            bool computed = true;
            for (size_t p = r * perRow; p < (r + 1) * perRow && computed; ++p)
                computed = e.ok[p] && std::isfinite(e.outputs[p * nOut + o]);
            if (!computed) {
                sums[Layout::kExcluded] += 1.0;
                continue;
            }
            rowTerms(e, r, o, terms.data());
            for (size_t j = 0; j < size; ++j) sums[j] += terms[j];
            if (!R) continue;
            RandomStream stream(replicateSeed(streams, firstRow + r));
            for (size_t b = 0; b < R; b += 4) {
                const uint64_t draw = stream.next();
                for (size_t q = 0; q < 4 && b + q < R; ++q) weights[b + q] = poisson[(draw >> (16 * q)) & 0xffff];
            }
            for (size_t j = 0; j < size; ++j) {
                const double t = terms[j];
                double* target = resampled + j * R;
                for (size_t b = 0; b < R; ++b) target[b] += weights[b] * t;
            }
        }
    }

    // Each resample's sums in the layout of a replicate's.
    std::vector<Partial> resamples() const {
        const size_t R = settings_.resamples, size = layout_.perOutput();
        std::vector<Partial> sums(R, Partial(layout_.size(), 0.0));
        for (size_t o = 0; o < model_.outputs.size(); ++o)
            for (size_t j = 0; j < size; ++j)
                for (size_t b = 0; b < R; ++b)
                    sums[b][layout_.output(o) + j] = bootstrapTotals_[(o * size + j) * R + b];
        return sums;
    }

    OutputIndices outputIndices(size_t o, const Partial& pooled) const {
        const Sums all{&pooled[layout_.output(o)], layout_};
        OutputIndices out;
        out.output = model_.outputs[o];
        out.excludedRows = static_cast<size_t>(all.at[Layout::kExcluded]);
        out.constant = all.rows() == 0 || isConstant(all, centres_[o]);
        out.mean = all.rows() ? centres_[o] + all.at[Layout::kSum] / (2.0 * all.rows()) : 0.0;
        out.variance = all.rows() ? all.variance() : 0.0;
        if (out.constant) return out;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // The estimates whose spread gives the intervals: one per replicate, or one per
        // bootstrap resample of the rows.
        const std::vector<Partial> spreadSums = settings_.bootstrap ? resamples() : replicateTotals_;
        std::vector<Sums> spread;
        for (const Partial& r : spreadSums) spread.push_back(Sums{&r[layout_.output(o)], layout_});
        auto across = [&](auto&& estimate) {
            std::vector<double> values;
            for (const Sums& s : spread) values.push_back(s.rows() > 0 ? estimate(s) : nan);
            return values;
        };
        auto interval = [&](double value, const std::vector<double>& values) {
            return settings_.bootstrap ? withPercentileInterval(value, values) : withReplicateInterval(value, values);
        };
        // The standard error of the estimate and the quantile its interval uses.
        auto samplingError = [&](const std::vector<double>& values) {
            const double error = standardError(values);
            return settings_.bootstrap ? error * std::sqrt(static_cast<double>(values.size())) : error;
        };
        const double quantile = settings_.bootstrap
                                    ? 1.959963984540054
                                    : studentQuantile(0.975, static_cast<double>(settings_.replicates - 1));
        const size_t k = model_.varying.size();
        out.inputs.assign(model_.inputs.size(), InputIndices{});
        for (size_t i = 0; i < k; ++i) {
            InputIndices& target = out.inputs[model_.varying[i]];
            const auto firsts = across([&](const Sums& s) { return s.first(i); });
            const auto totals = across([&](const Sums& s) { return s.total(i); });
            target.first = interval(all.first(i), firsts);
            target.total = interval(all.total(i), totals);
            if (!paths_) continue;
            const auto [pathFirsts, pathTotals] = pathIndices(i);
            if (pathFirsts.size() < 2) continue;
            target.surrogate = true;
            addSurrogate(target.firstWithSurrogate, target.firstSurrogateShare, target.first.value,
                         samplingError(firsts), quantile, pathFirsts);
            addSurrogate(target.totalWithSurrogate, target.totalSurrogateShare, target.total.value,
                         samplingError(totals), quantile, pathTotals);
        }
        if (!settings_.secondOrder) return out;
        size_t p = 0;
        for (size_t i = 0; i < k; ++i)
            for (size_t j = i + 1; j < k; ++j, ++p) {
                const auto values = across([&](const Sums& s) { return s.second(p, i, j); });
                out.pairs.push_back(
                    PairIndex{model_.varying[i], model_.varying[j], interval(all.second(p, i, j), values)});
            }
        return out;
    }

    StudyModel model_;
    SobolSettings settings_;
    Layout layout_;
    uint64_t rowsPerReplicate_ = 0;
    size_t chunksPerReplicate_ = 0;
    std::vector<SobolSequence> sequences_;
    std::vector<double> centres_;
    std::vector<Partial> replicateTotals_;
    size_t added_ = 0;
    // The surrogate's paths, when the model draws them.
    std::shared_ptr<const modellib::PathSample> paths_;
    std::optional<SobolSequence> pathSequence_;
    uint64_t pathRows_ = 0;
    Partial pathTotals_;
    // A bootstrap's weighted sums (see bootstrapSize).
    Partial bootstrapTotals_;
};

}  // namespace

// Why replicates rather than a bootstrap: a bootstrap resamples the rows, so it must keep
// every model value until the end, and for scrambled nets it ignores the stratification and
// overstates the error. R independently scrambled replicates each give an unbiased estimate
// from sums alone, so the study streams in chunks, and the spread of the R estimates is an
// honest measure of the error of a randomised quasi-Monte Carlo estimate.
std::unique_ptr<Study> makeSobolStudy(int handle, std::vector<Distribution> laws, const SobolSettings& settings) {
    return std::make_unique<SobolStudy>(handle, std::move(laws), settings);
}

SobolResult sobolIndices(int handle, const std::vector<Distribution>& laws, const SobolSettings& settings) {
    const std::unique_ptr<Study> study = makeSobolStudy(handle, laws, settings);
    RunControl control;
    control.threads = settings.threads;
    return std::get<SobolResult>(runStudy(*study, control));
}

}  // namespace studylib
