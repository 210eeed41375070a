// The Levenberg-Marquardt trainer: its iteration, the Jacobian it is built on, and the
// held-out samples and repeated starts around it.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <memory>
#include <numeric>
#include <typeinfo>

#include <matrix/mtr.h>
#include <matrix/rowgram.h>

#include "cholesky.h"
#include "flatnet.h"
#include "training.h"

using namespace kvAnn;

ICommand* LvnMarTrainer::newColumns() const {
    ICommand* columns = newCommand("TABLE", nullptr);
    columns->addProperty(newStringProperty("iteration", "INTEGER"));
    columns->addProperty(newStringProperty("evals", "INTEGER"));
    columns->addProperty(newStringProperty("totError", "DOUBLE"));
    columns->addProperty(newStringProperty("testError", "DOUBLE"));
    columns->addProperty(newStringProperty("dirDeriv", "DOUBLE"));
    columns->addProperty(newStringProperty("muFactor", "DOUBLE"));
    return columns;
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

bool running(ITrainTsk* task) { return !task || task->isRunning(); }

// A data set read once: the fitness reads `set`, the flat network the arrays.
struct SampleSet {
    ITrainData* set = nullptr;
    size_t count = 0;
    std::vector<double> raw, scaled, targets;  // sample-major
};

struct Row {
    int32_t iteration, evals;
    double totError, testError, dirDeriv, muFactor;
};

// Where one run from one set of starting weights stands: its running quantities, so that
// a run stopped at an iteration limit can go on exactly as if it had not stopped, and what
// it ended with.
struct Outcome {
    std::vector<double> w, best;
    double mu = 0.001, E = 0.0, F = 0.0, bestTest = kInf, gainReference = kInf, testError = 0.0;
    uint64_t iteration = 0, evals = 1, overfit = 0;

    std::vector<Row> rows;
    int status = TRAIN_GOAL_MISSED;
    const char* message = nullptr;
    bool stopped = false;  // by the host
    std::vector<double> weights;
    // The held-out error of the kept weights, or without held-out samples the objective.
    double score = kInf;
    bool atLimit = false;  // ended on the iteration limit, with more to gain
    // The score as it stood after iteration markAt, for judging how fast a run still gains.
    uint64_t markAt = std::numeric_limits<uint64_t>::max();
    double marked = kInf;
    // The decay in force, decay x mean squared output slope; with automatic decay it is
    // chosen anew as the run goes.
    double decayFactor = 0.0;
};

void readSamples(ITrainData* data, size_t nIn, size_t nOut, const FlatNetwork* flat, SampleSet& out) {
    out.set = data;
    out.count = data->getNSamples();
    out.raw.assign(out.count * nIn, 0.0);
    out.targets.assign(out.count * nOut, 0.0);
    for (size_t s = 0; s < out.count; ++s) data->getSample(s, out.raw.data() + s * nIn, out.targets.data() + s * nOut);
    out.scaled.assign(out.raw.size(), 0.0);
    if (flat)
        for (size_t s = 0; s < out.count; ++s) flat->scaleInputs(out.raw.data() + s * nIn, out.scaled.data() + s * nIn);
}

double squaredNorm(const std::vector<double>& w) {
    double squares = 0.0;
    for (double v : w) squares += v * v;
    return squares;
}

// A seed of its own for every use of the trainer's seed.
uint32_t mixSeed(uint32_t seed, uint32_t use) { return seed ^ (0x9E3779B9u * (use + 1u)); }

// dst (cols x rows) := src (rows x cols) transposed, in tiles that keep both sides in cache.
void transpose(const double* src, size_t rows, size_t cols, double* dst) {
    constexpr size_t kTile = 16;
    for (size_t r0 = 0; r0 < rows; r0 += kTile) {
        const size_t r1 = std::min(rows, r0 + kTile);
        for (size_t c0 = 0; c0 < cols; c0 += kTile) {
            const size_t c1 = std::min(cols, c0 + kTile);
            for (size_t c = c0; c < c1; ++c)
                for (size_t r = r0; r < r1; ++r) dst[c * rows + r] = src[r * cols + c];
        }
    }
}

// One trainer run over fixed samples; the buffers are sized once for all its iterations.
class LmRun {
public:
    LmRun(const LvnMarTrainer::Settings& settings, INetwork* network, INetHelper* helper, INetFitness* fitness,
          ITrainTsk* task)
        : settings_(settings),
          network_(network),
          helper_(helper),
          fitness_(fitness),
          task_(task),
          P_(helper->getNPrms()),
          nIn_(network->getNInputs()),
          O_(network->getNOutputs()) {}

    // Splits off the held-out samples (or takes the caller's) and sizes the buffers.
    void prepare(ITrainData* training, ITrainData* validation);
    // A run from w, before its first iteration.
    Outcome start(std::vector<double> w);
    // The run's iterations until the one past `last` at the latest (or to the end).
    void advance(Outcome& run, uint64_t last);
    bool holdsOut() const { return held_.set != nullptr; }

private:
    double error(const double* w, const SampleSet& data);
    // The error on the training samples at w, its pass kept for the Jacobian at w should
    // the step be taken.
    double fitError(const double* w);
    double meanSquares(const SampleSet& data, const double* outputs);
    double objective(double error, const std::vector<double>& w) const;
    // Automatic decay: the decay at w from the evidence of the samples, H and g moved to it.
    bool chooseDecay(const std::vector<double>& w, double E, uint64_t iteration);
    void linearise(const std::vector<double>& w);
    // H = J^T J and g = J^T e (e = target - output, J of e) with the decay's terms.
    double normalEquations(const std::vector<double>& w);
    bool solve(double mu);

    const LvnMarTrainer::Settings& settings_;
    INetwork* network_;
    INetHelper* helper_;
    INetFitness* fitness_;
    ITrainTsk* task_;
    const size_t P_, nIn_, O_;
    FlatNetwork flat_;
    bool flatJacobian_ = false;  // back-propagation
    bool flatErrors_ = false;    // the fitness is the mean squared error the flat network repeats
    bool keptAtW_ = false;       // the flat network's kept pass and y1 are those at w
    std::unique_ptr<ITrainData> fitPart_, heldPart_;
    SampleSet fit_, held_;
    bool keepBest_ = false;
    double initialDecay_ = 0.0;  // decay x mean squared output slope
    double decayFactor_ = 0.0;   // that of the run in progress
    // Per iteration: outputs at w and at a trial, dOutput/dw (R x P, differences only) and
    // its transpose with one row more for the residuals (so that one Gram matrix of its rows
    // holds J^T J and J^T e), that Gram matrix, H, g, the Cholesky factor, the step; the
    // outputs of an error pass and their sums.
    std::vector<double> y0_, y1_, jac_, jacT_, gram_, H_, g_, factor_, d_, errorOut_, errorSum_, inverseColumns_;
};

void LmRun::prepare(ITrainData* training, ITrainData* validation) {
    flatJacobian_ = !settings_.differences && flat_.compile(network_, *helper_);
    flatErrors_ = flatJacobian_ && fitness_ && typeid(*fitness_) == typeid(MseFitness);
    const FlatNetwork* flat = flatJacobian_ ? &flat_ : nullptr;
    // A held-out share needs a sample for each side.
    const size_t S = training->getNSamples();
    size_t holdOut = 0;
    if (!validation && settings_.validation > 0.0 && S >= 2) {
        holdOut = static_cast<size_t>(std::llround(settings_.validation * static_cast<double>(S)));
        holdOut = std::clamp<size_t>(holdOut, 1, S - 1);
    }
    if (holdOut > 0) {
        std::vector<size_t> order(S);
        std::iota(order.begin(), order.end(), size_t(0));
        RndGen generator;
        generator.seed(mixSeed(settings_.clockSeed ? static_cast<uint32_t>(std::clock()) : settings_.seed, 0));
        for (size_t i = S - 1; i > 0; --i) std::swap(order[i], order[generator.nextInRange(i + 1, 0)]);
        std::vector<bool> isHeld(S, false);
        for (size_t i = 0; i < holdOut; ++i) isHeld[order[i]] = true;
        fitPart_.reset(new StdTrainData(nIn_, O_));
        heldPart_.reset(new StdTrainData(nIn_, O_));
        std::vector<double> in(nIn_), out(O_);
        for (size_t s = 0; s < S; ++s) {
            training->getSample(s, in.data(), out.data());
            (isHeld[s] ? heldPart_ : fitPart_)->addSample(in.data(), out.data());
        }
        training = fitPart_.get();
        validation = heldPart_.get();
    }
    readSamples(training, nIn_, O_, flat, fit_);
    if (validation) readSamples(validation, nIn_, O_, flat, held_);
    keepBest_ = validation && settings_.validation > 0.0;

    if (settings_.decay > 0.0) {
        std::vector<IOutputNode*> outputs;
        network_->getOutputNodes(outputs);
        double sum = 0.0;
        for (IOutputNode* node : outputs) {
            const IScaleFnc* scaling = node->getScaleFnc();
            const double slope = scaling ? 0.5 * (scaling->unscale(1.0) - scaling->unscale(-1.0)) : 1.0;
            sum += std::isfinite(slope) ? slope * slope : 1.0;
        }
        initialDecay_ = settings_.decay * (outputs.empty() ? 1.0 : sum / static_cast<double>(outputs.size()));
    }
    const size_t R = fit_.count * O_;
    y0_.assign(R, 0.0);
    y1_.assign(R, 0.0);
    jac_.assign(flatJacobian_ ? 0 : R * P_, 0.0);
    jacT_.assign(R * (P_ + 1), 0.0);
    gram_.assign((P_ + 1) * (P_ + 1), 0.0);
    H_.assign(P_ * P_, 0.0);
    factor_.assign(P_ * P_, 0.0);
    g_.assign(P_, 0.0);
    d_.assign(P_, 0.0);
    errorOut_.assign(std::max(fit_.count, held_.count) * O_, 0.0);
    errorSum_.assign(O_, 0.0);
}

// The total of the per-output mean squared errors, with the fitness's own arithmetic.
double LmRun::error(const double* w, const SampleSet& data) {
    if (!flatErrors_) {
        helper_->setPrmValues(w);
        return fitness_->getTotalError(network_, data.set);
    }
    flat_.forward(w, data.scaled.data(), data.count, errorOut_.data());
    return meanSquares(data, errorOut_.data());
}

double LmRun::fitError(const double* w) {
    if (!flatErrors_) return error(w, fit_);
    flat_.forward(w, fit_.scaled.data(), fit_.count, y1_.data(), true);
    return meanSquares(fit_, y1_.data());
}

double LmRun::meanSquares(const SampleSet& data, const double* outputs) {
    std::fill(errorSum_.begin(), errorSum_.end(), 0.0);
    for (size_t s = 0; s < data.count; ++s) {
        const double* target = data.targets.data() + s * O_;
        const double* output = outputs + s * O_;
        for (size_t j = 0; j < O_; ++j) errorSum_[j] += (target[j] - output[j]) * (target[j] - output[j]);
    }
    double total = 0.0;
    for (size_t j = 0; j < O_; ++j) total += errorSum_[j] / static_cast<double>(data.count);
    return total;
}

double LmRun::objective(double error, const std::vector<double>& w) const {
    if (!(decayFactor_ > 0.0)) return error;
    return error + decayFactor_ * squaredNorm(w);
}

// Outputs y0 and their derivatives at w, in the transpose of J: back-propagated, or by
// forward differences through the network itself (into J, then transposed).
void LmRun::linearise(const std::vector<double>& w) {
    const size_t S = fit_.count, R = S * O_;
    if (flatJacobian_ && keptAtW_) {
        y0_.swap(y1_);
        keptAtW_ = false;  // y1 no longer holds the outputs
        flat_.keptJacobian(w.data(), jacT_.data(), R);
        return;
    }
    if (flatJacobian_) {
        flat_.jacobian(w.data(), fit_.scaled.data(), S, y0_.data(), jacT_.data(), R);
        return;
    }
    const auto evaluateAll = [&](std::vector<double>& y) {
        for (size_t s = 0; s < S; ++s) network_->evaluate(fit_.raw.data() + s * nIn_, y.data() + s * O_, 0);
    };
    constexpr double step = 1e-8;
    helper_->setPrmValues(w.data());
    evaluateAll(y0_);
    std::vector<double> shifted = w;
    for (size_t p = 0; p < P_; ++p) {
        shifted[p] = w[p] + step;
        helper_->setPrmValues(shifted.data());
        evaluateAll(y1_);
        for (size_t r = 0; r < R; ++r) jac_[r * P_ + p] = (y1_[r] - y0_[r]) / step;
        shifted[p] = w[p];
    }
    helper_->setPrmValues(w.data());
    transpose(jac_.data(), R, P_, jacT_.data());
}

double LmRun::normalEquations(const std::vector<double>& w) {
    const size_t R = fit_.count * O_;
    double* e = jacT_.data() + P_ * R;
    for (size_t r = 0; r < R; ++r) e[r] = fit_.targets[r] - y0_[r];
    // J^T J is most of the work of an iteration; the solvers read its lower triangle only.
    std::fill(gram_.begin(), gram_.end(), 0.0);
    mtr::detail::addRowGramLower(P_ + 1, R, jacT_.data(), R, gram_.data(), P_ + 1);
    for (size_t i = 0; i < P_; ++i) std::copy(&gram_[i * (P_ + 1)], &gram_[i * (P_ + 1)] + i + 1, &H_[i * P_]);
    // The rows hold dOutput/dw, the derivative of e is its negation.
    const double c = decayFactor_ * static_cast<double>(fit_.count);
    double gradSq = 0.0;
    for (size_t i = 0; i < P_; ++i) {
        g_[i] = -gram_[P_ * (P_ + 1) + i];
        if (c > 0.0) {
            g_[i] += c * w[i];
            H_[i * P_ + i] += c;
        }
        gradSq += g_[i] * g_[i];
    }
    return gradSq;
}

bool LmRun::solve(double mu) {
    if (P_ == 0) return false;
    if (cholesky::solve(H_, mu, P_, factor_, g_.data(), d_.data())) return true;
    // Rounding can leave a nearly singular system without a Cholesky factor that pivoting
    // still solves.
    mtr::Full<double> A(P_, P_), rhs(P_, 1), x;
    for (size_t i = 0; i < P_; ++i) {
        rhs(i, 0) = g_[i];
        for (size_t j = 0; j <= i; ++j) A(i, j) = A(j, i) = H_[i * P_ + j];
        A(i, i) += mu;
    }
    if (!mtr::luSolve(x, A, rhs)) return false;
    for (size_t i = 0; i < P_; ++i) d_[i] = x(i, 0);
    return true;
}

// Automatic decay follows the evidence approximation: with the squared errors weighted by
// beta and the squared weights by alpha, the most probable values given the samples are
// alpha = gamma / |w|^2 and beta = (R - gamma) / SSE, gamma = P - alpha tr((beta J^T J +
// alpha I)^-1) the number of weights the samples determine, R the number of residuals. The
// decay is their ratio. From the starting weights the error is still far above its level
// and would choke the network into a trivial fit, so the first choice waits some
// iterations; later ones come every few, as the choice moves slowly and each costs a
// factorisation.
constexpr uint64_t kFirstDecayIteration = 10;
constexpr uint64_t kDecayInterval = 4;

bool LmRun::chooseDecay(const std::vector<double>& w, double E, uint64_t iteration) {
    if (iteration < kFirstDecayIteration || (iteration - kFirstDecayIteration) % kDecayInterval != 0) return false;
    const double N = static_cast<double>(fit_.count), R = N * static_cast<double>(O_);
    if (R < 2.0) return false;
    // On the sum of squares: H = J^T J + c I, c = alpha / beta.
    const double c = decayFactor_ * N;
    double gamma = static_cast<double>(P_);
    if (c > 0.0) {
        if (!cholesky::factor(H_, 0.0, P_, factor_)) return false;
        gamma -= c * cholesky::traceOfInverse(factor_, P_, inverseColumns_);
    }
    gamma = std::clamp(gamma, 1.0, R - 1.0);
    const double chosen = gamma * E * N / ((R - gamma) * squaredNorm(w));
    if (!std::isfinite(chosen) || !(chosen > 0.0)) return false;
    for (size_t i = 0; i < P_; ++i) {
        H_[i * P_ + i] += chosen - c;
        g_[i] += (chosen - c) * w[i];
    }
    decayFactor_ = chosen / N;
    return true;
}

// The least relative fall of the held-out error that counts as progress (validation only).
constexpr double kLeastHeldOutGain = 1e-3;

Outcome LmRun::start(std::vector<double> w) {
    Outcome run;
    decayFactor_ = run.decayFactor = settings_.autoDecay ? 0.0 : initialDecay_;
    run.E = fitError(w.data());
    run.F = objective(run.E, w);
    run.bestTest = holdsOut() ? error(w.data(), held_) : kInf;
    run.gainReference = run.bestTest;
    run.best = w;
    run.w = std::move(w);
    return run;
}

// The iteration as it always was, checks and table included; the held-out samples and the
// decay join in only where they are set. Kept as the one algorithm it is written as: its
// steps share a dozen running quantities.
// NOLINTNEXTLINE(readability-function-cognitive-complexity,readability-function-size)
void LmRun::advance(Outcome& run, uint64_t last) {
    run.message = nullptr;
    run.atLimit = false;
    std::vector<double>& w = run.w;
    std::vector<double> trial(P_);
    double& mu = run.mu;
    double& E = run.E;
    double& F = run.F;
    double& bestTest = run.bestTest;
    double& testError = run.testError;
    uint64_t& iteration = run.iteration;
    uint64_t& overfit = run.overfit;
    const bool held = holdsOut();
    keptAtW_ = false;  // other runs may have passed through the network since
    decayFactor_ = run.decayFactor;

    for (;;) {
        linearise(w);
        const double gradSq = normalEquations(w);
        if (settings_.autoDecay && chooseDecay(w, E, iteration)) F = objective(E, w);

        if (!running(task_)) {
            run.status = TRAIN_DONE;
            run.stopped = true;
            run.message = "User termination (Training has been stopped by the user).";
        } else if (settings_.errTol > E) {
            run.status = TRAIN_DONE;
            run.message = "Performance goal met on error function.";
        } else if (iteration > last) {
            run.message = "Maximum number of iterations exceeded, performance goal not met.";
            run.atLimit = true;
        } else if (settings_.minGrad > gradSq) {
            run.message = "Minimum gradient reached, performance goal not met.";
        } else if (mu > settings_.muMax) {
            run.message = "Maximum MU reached, performance goal not met.";
        }
        if (run.message) break;

        while (mu <= settings_.muMax) {
            // A singular system gives no step: it is treated like a step that does not
            // lower the error, so mu grows until the system is regular or mu runs out.
            double candidate = kInf, candidateError = kInf;
            if (solve(mu)) {
                for (size_t i = 0; i < P_; ++i) trial[i] = w[i] - d_[i];
                candidateError = fitError(trial.data());
                keptAtW_ = false;
                candidate = objective(candidateError, trial);
                ++run.evals;
            }
            if (candidate < F) {
                F = candidate;
                E = candidateError;
                keptAtW_ = flatErrors_;
                mu *= settings_.muDecr;
                w.swap(trial);
                break;
            }
            mu *= settings_.muIncr;
            // A factor that does not grow mu, or a limit that mu never passes, would never
            // end the search.
            if (!(settings_.muIncr > 1.0)) mu = kInf;
            if (std::isinf(mu)) break;
        }

        if (held) {
            testError = error(w.data(), held_);
            if (testError > bestTest) {
                ++overfit;
            } else {
                bestTest = testError;
                if (keepBest_) run.best = w;
                // On samples held out by the validation setting, a fall of less than a
                // thousandth since the last real one counts as none: smooth functions
                // otherwise train to the iteration limit for the last digits.
                if (!keepBest_ || testError < run.gainReference * (1.0 - kLeastHeldOutGain)) {
                    overfit = 0;
                    run.gainReference = testError;
                } else {
                    ++overfit;
                }
            }
        }
        run.rows.push_back(
            {static_cast<int32_t>(iteration), static_cast<int32_t>(run.evals), E, held ? testError : 0.0, gradSq, mu});
        if (iteration == run.markAt) run.marked = held ? (keepBest_ ? bestTest : testError) : F;

        ++iteration;
        if (held && overfit > settings_.overfittingIters) {
            run.message = "Training stopped due to increasing error on validation set, performance goal not met";
            break;
        }
    }
    run.decayFactor = decayFactor_;
    run.weights = keepBest_ ? run.best : w;
    run.score = held ? (keepBest_ ? bestTest : error(run.weights.data(), held_))
                     : objective(error(run.weights.data(), fit_), run.weights);
}

bool better(double score, double than) { return std::isnan(than) ? !std::isnan(score) : score < than; }

}  // namespace

void LvnMarTrainer::run(ITrainData* training, ITrainData* validation, ITrainTsk* task, ITrainRslt& result) {
    LmRun lm(settings_, helper_->getNetwork(), helper_, fitness_, task);
    lm.prepare(training, validation);
    const size_t P = helper_->getNPrms();
    std::vector<double> w(P);
    helper_->getPrmValues(w.data());

    // The first run starts from the network's weights, the others from weights of their
    // own seed, spread as the helper spreads them. With several starts every run first goes
    // a fifth of the way; then only the better half of them (on their scores so far) go on
    // to the limit, and any other that still halved its score over the last quarter of the
    // way: a start that is behind by then and gaining slowly seldom wins, and the time goes
    // to those that may.
    const uint32_t seed = settings_.clockSeed ? static_cast<uint32_t>(std::clock()) : settings_.seed;
    const uint64_t starts = std::max<uint64_t>(settings_.starts, 1);
    const uint64_t probe = starts > 1 ? settings_.maxIter / 5 : settings_.maxIter;
    std::vector<Outcome> runs;
    bool stopped = false;
    for (uint64_t start = 0; start < starts && !stopped; ++start) {
        if (start > 0) {
            RndGen generator;
            generator.seed(mixSeed(seed, static_cast<uint32_t>(start)));
            for (double& v : w) v = 2.0 * generator.nextDouble() - 1.0;
        }
        runs.push_back(lm.start(w));
        runs.back().markAt = probe - probe / 4;
        lm.advance(runs.back(), probe);
        stopped = runs.back().stopped;
    }
    std::vector<size_t> order(runs.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return better(runs[a].score, runs[b].score); });
    for (size_t r = 0; r < runs.size() && !stopped; ++r) {
        Outcome& run = runs[order[r]];
        const bool gaining = run.score < 0.5 * run.marked;
        if (!run.atLimit || probe >= settings_.maxIter || (r >= (runs.size() + 1) / 2 && !gaining)) continue;
        lm.advance(run, settings_.maxIter);
        stopped = run.stopped;
    }
    // The best, the earliest start among equals.
    size_t keptIndex = 0;
    for (size_t r = 1; r < runs.size(); ++r)
        if (better(runs[r].score, runs[keptIndex].score)) keptIndex = r;
    Outcome& kept = runs[keptIndex];
    helper_->setPrmValues(kept.weights.data());
    for (const Row& r : kept.rows) {
        std::unique_ptr<ICommand> row(newCommand("ROW", nullptr));
        row->addProperty(newInt32Property("iteration", r.iteration));
        row->addProperty(newInt32Property("evals", r.evals));
        row->addProperty(newDoubleProperty("totError", r.totError));
        row->addProperty(newDoubleProperty("testError", r.testError));
        row->addProperty(newDoubleProperty("dirDeriv", r.dirDeriv));
        row->addProperty(newDoubleProperty("muFactor", r.muFactor));
        result.getTable()->addRow(row.get(), false);
    }
    if (stopped) {
        kept.status = TRAIN_DONE;
        kept.message = "User termination (Training has been stopped by the user).";
    }
    result.setStatus(kept.status);
    result.setMessage(kept.message);
}
