#include <designlib/lhsoptimizer.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include <designlib/planmetrics.h>
#include <studylib/randomstream.h>

namespace designlib {

namespace {

using studylib::RandomStream;

// What an exchange of the values of rows r1 and r2 in column k does to a criterion, in O(count)
// from what the criterion keeps of the points; lower is better.
class Criterion {
public:
    virtual ~Criterion() = default;
    virtual double value() const = 0;
    virtual double afterExchange(size_t r1, size_t r2, size_t k) const = 0;
    virtual void exchange(size_t r1, size_t r2, size_t k) = 0;
    // Recomputed from the points, so that rounding does not build up over many exchanges.
    virtual void refresh() = 0;
};

// phiP = (sum of d^-50)^(1/50) over the pairs with a row that moves (pairs of fixed rows never
// change and are left out), kept as the sum of (d^2 / scale)^-25: the scale, the smallest
// squared distance when the terms were last recomputed, keeps the powers in range as the
// points spread.
class PhiP final : public Criterion {
public:
    PhiP(std::vector<double>& x, size_t n, size_t d, size_t fixed)
        : x_(x), n_(n), d_(d), fixed_(fixed), q_(n * n, 0.0), t_(n * n, 0.0) {
        refresh();
    }
    double value() const override { return phiOf(sum_); }
    double afterExchange(size_t r1, size_t r2, size_t k) const override { return phiOf(sum_ + change(r1, r2, k)); }
    void exchange(size_t r1, size_t r2, size_t k) override {
        const double a = x_[r1 * d_ + k], b = x_[r2 * d_ + k];
        sum_ += change(r1, r2, k);
        for (size_t j = 0; j < n_; ++j) {
            if (j == r1 || j == r2) continue;
            const double c = x_[j * d_ + k];
            const double moved = ((b - c) * (b - c) - (a - c) * (a - c)) / scale_;
            q_[r1 * n_ + j] = q_[j * n_ + r1] = q_[r1 * n_ + j] + moved;
            q_[r2 * n_ + j] = q_[j * n_ + r2] = q_[r2 * n_ + j] - moved;
            t_[r1 * n_ + j] = t_[j * n_ + r1] = term(q_[r1 * n_ + j]);
            t_[r2 * n_ + j] = t_[j * n_ + r2] = term(q_[r2 * n_ + j]);
        }
        std::swap(x_[r1 * d_ + k], x_[r2 * d_ + k]);
    }
    void refresh() override {
        double least = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < n_; ++i)
            for (size_t j = i + 1; j < n_; ++j) {
                double s = 0.0;
                for (size_t k = 0; k < d_; ++k)
                    s += (x_[i * d_ + k] - x_[j * d_ + k]) * (x_[i * d_ + k] - x_[j * d_ + k]);
                q_[i * n_ + j] = q_[j * n_ + i] = s;
                if (j >= fixed_) least = std::min(least, s);
            }
        // Two points on one another (an augmented plan's old points may be): the smallest
        // distance that is not zero sets the scale, and such a pair's term is infinite.
        if (!(least > 0.0)) {
            least = std::numeric_limits<double>::infinity();
            for (size_t i = 0; i < n_; ++i)
                for (size_t j = std::max(i + 1, fixed_); j < n_; ++j)
                    if (q_[i * n_ + j] > 0.0) least = std::min(least, q_[i * n_ + j]);
        }
        scale_ = least > 0.0 && std::isfinite(least) ? least : 1.0;
        sum_ = 0.0;
        for (size_t i = 0; i < n_; ++i)
            for (size_t j = 0; j < n_; ++j) {
                q_[i * n_ + j] /= scale_;
                t_[i * n_ + j] = term(q_[i * n_ + j]);
                if (j > i && j >= fixed_) sum_ += t_[i * n_ + j];
            }
    }

private:
    // q^-25, by squaring: the exponent of phiP over the squared distance.
    static double term(double q) {
        const double y = 1.0 / q, y2 = y * y, y4 = y2 * y2, y8 = y4 * y4, y16 = y8 * y8;
        return y16 * y8 * y;
    }
    double phiOf(double sum) const { return std::pow(sum, 1.0 / kPhiPower) / std::sqrt(scale_); }
    // What exchanging the values of rows r1 and r2 in column k adds to the sum.
    double change(size_t r1, size_t r2, size_t k) const {
        const double a = x_[r1 * d_ + k], b = x_[r2 * d_ + k];
        double delta = 0.0;
        for (size_t j = 0; j < n_; ++j) {
            if (j == r1 || j == r2) continue;
            const double c = x_[j * d_ + k];
            const double moved = ((b - c) * (b - c) - (a - c) * (a - c)) / scale_;
            delta += term(q_[r1 * n_ + j] + moved) - t_[r1 * n_ + j];
            delta += term(q_[r2 * n_ + j] - moved) - t_[r2 * n_ + j];
        }
        return delta;
    }

    std::vector<double>& x_;
    size_t n_, d_, fixed_;
    std::vector<double> q_;  // squared distances over the scale
    std::vector<double> t_;  // their terms
    double scale_ = 1.0, sum_ = 0.0;
};

// The squared centred L2 discrepancy (13/12)^d - 2/n sum_i R_i + 1/n^2 sum_ij P_ij, keeping
// every row's product R_i and every pair's product P_ij: an exchange in column k changes the
// factors of column k in the rows and pairs of the two rows only.
class CentredDiscrepancy final : public Criterion {
public:
    CentredDiscrepancy(std::vector<double>& x, size_t n, size_t d) : x_(x), n_(n), d_(d), row_(n), pair_(n * n) {
        refresh();
    }
    double value() const override { return value_; }
    double afterExchange(size_t r1, size_t r2, size_t k) const override {
        const double a = x_[r1 * d_ + k], b = x_[r2 * d_ + k];
        const double nn = static_cast<double>(n_);
        double rows = row_[r1] * (rowFactor(b) / rowFactor(a) - 1.0) + row_[r2] * (rowFactor(a) / rowFactor(b) - 1.0);
        double pairs = pair_[r1 * n_ + r1] * (selfFactor(b) / selfFactor(a) - 1.0) +
                       pair_[r2 * n_ + r2] * (selfFactor(a) / selfFactor(b) - 1.0);
        double cross = 0.0;
        for (size_t j = 0; j < n_; ++j) {
            if (j == r1 || j == r2) continue;
            const double c = x_[j * d_ + k];
            const double fa = pairFactor(a, c), fb = pairFactor(b, c);
            cross += pair_[r1 * n_ + j] * (fb / fa - 1.0) + pair_[r2 * n_ + j] * (fa / fb - 1.0);
        }
        pairs += 2.0 * cross;
        return value_ - 2.0 / nn * rows + pairs / (nn * nn);
    }
    void exchange(size_t r1, size_t r2, size_t k) override {
        const double a = x_[r1 * d_ + k], b = x_[r2 * d_ + k];
        value_ = afterExchange(r1, r2, k);
        row_[r1] *= rowFactor(b) / rowFactor(a);
        row_[r2] *= rowFactor(a) / rowFactor(b);
        pair_[r1 * n_ + r1] *= selfFactor(b) / selfFactor(a);
        pair_[r2 * n_ + r2] *= selfFactor(a) / selfFactor(b);
        for (size_t j = 0; j < n_; ++j) {
            if (j == r1 || j == r2) continue;
            const double c = x_[j * d_ + k];
            const double fa = pairFactor(a, c), fb = pairFactor(b, c);
            pair_[r1 * n_ + j] = pair_[j * n_ + r1] = pair_[r1 * n_ + j] * (fb / fa);
            pair_[r2 * n_ + j] = pair_[j * n_ + r2] = pair_[r2 * n_ + j] * (fa / fb);
        }
        std::swap(x_[r1 * d_ + k], x_[r2 * d_ + k]);
    }
    void refresh() override {
        const double nn = static_cast<double>(n_);
        double rows = 0.0, pairs = 0.0;
        for (size_t i = 0; i < n_; ++i) {
            double r = 1.0;
            for (size_t k = 0; k < d_; ++k) r *= rowFactor(x_[i * d_ + k]);
            row_[i] = r;
            rows += r;
            for (size_t j = 0; j < n_; ++j) {
                double p = 1.0;
                for (size_t k = 0; k < d_; ++k) p *= pairFactor(x_[i * d_ + k], x_[j * d_ + k]);
                pair_[i * n_ + j] = p;
                pairs += p;
            }
        }
        value_ = std::pow(13.0 / 12.0, static_cast<double>(d_)) - 2.0 / nn * rows + pairs / (nn * nn);
    }

private:
    static double rowFactor(double x) {
        const double z = std::fabs(x - 0.5);
        return 1.0 + 0.5 * z - 0.5 * z * z;
    }
    static double pairFactor(double x, double y) {
        return 1.0 + 0.5 * std::fabs(x - 0.5) + 0.5 * std::fabs(y - 0.5) - 0.5 * std::fabs(x - y);
    }
    static double selfFactor(double x) { return 1.0 + std::fabs(x - 0.5); }

    std::vector<double>& x_;
    size_t n_, d_;
    std::vector<double> row_, pair_;
    double value_ = 0.0;
};

// The search's threshold rules (Jin, Chen and Sudjianto 2005, section 3.2).
class Threshold {
public:
    explicit Threshold(double start) : t_(start) {}
    double value() const { return t_; }
    void update(bool improved, double accepted, double improving) {
        if (improved) {
            // Improving: cool while many exchanges pass without improving, warm when few pass.
            if (accepted > 0.1 && improving < accepted)
                t_ *= 0.8;
            else if (accepted <= 0.1)
                t_ /= 0.8;
            return;
        }
        // Exploring: warm quickly until most exchanges pass, then cool slowly until few do.
        if (warming_ && accepted > 0.8) warming_ = false;
        if (!warming_ && accepted < 0.1) warming_ = true;
        t_ = warming_ ? t_ / 0.7 : t_ * 0.9;
    }

private:
    double t_;
    bool warming_ = true;
};

}  // namespace

namespace {

// The paper's J and M: exchanges tried at each step, and steps in a round.
size_t exchangesTried(size_t free) { return std::clamp<size_t>(free * (free - 1) / 2 / 5, 2, 50); }
size_t stepsPerRound(size_t free, size_t dimensions) {
    return std::clamp<size_t>(free * (free - 1) * dimensions / exchangesTried(free), 1, 100);
}

}  // namespace

size_t defaultRounds(size_t count, size_t dimensions) {
    // About 10^7 pair terms for 50 points or fewer (a few hundredths of a second), growing
    // as the square of the count beyond (a few tenths at 200 points), in 5 to 200 rounds: the
    // search has then found most of what longer ones find (bench/designs).
    if (count < 2) return 1;
    const double perRound = static_cast<double>(stepsPerRound(count, std::max<size_t>(dimensions, 1))) *
                            static_cast<double>(exchangesTried(count)) * 2.0 * static_cast<double>(count);
    const double growth = std::max(1.0, static_cast<double>(count) / 50.0);
    return static_cast<size_t>(std::clamp(1e7 * growth * growth / perRound, 5.0, 200.0));
}

void improveByExchanges(std::vector<double>& points, size_t count, size_t dimensions, size_t fixedRows,
                        const LhsSettings& settings) {
    const size_t free = count > fixedRows ? count - fixedRows : 0;
    if (free < 2 || dimensions == 0) return;
    std::unique_ptr<Criterion> criterion;
    if (settings.criterion == PlanCriterion::PhiP)
        criterion = std::make_unique<PhiP>(points, count, dimensions, fixedRows);
    else
        criterion = std::make_unique<CentredDiscrepancy>(points, count, dimensions);
    RandomStream random(settings.seed ^ 0x5851f42d4c957f2dULL);
    const size_t tried = exchangesTried(free), steps = stepsPerRound(free, dimensions);
    const size_t rounds = settings.rounds ? settings.rounds : defaultRounds(count, dimensions);
    std::vector<double> best = points;
    double bestValue = criterion->value(), current = bestValue;
    Threshold threshold(0.005 * std::fabs(current));
    for (size_t round = 0; round < rounds; ++round) {
        const double roundStart = bestValue;
        size_t accepted = 0, improving = 0;
        for (size_t step = 0; step < steps; ++step) {
            const size_t k = step % dimensions;
            size_t r1 = 0, r2 = 0;
            double trial = std::numeric_limits<double>::infinity();
            for (size_t t = 0; t < tried; ++t) {
                const size_t a = fixedRows + random.below(free);
                size_t b = fixedRows + random.below(free - 1);
                if (b >= a) ++b;
                const double v = criterion->afterExchange(a, b, k);
                if (v < trial) trial = v, r1 = a, r2 = b;
            }
            if (!(trial - current <= threshold.value() * random.open())) continue;
            criterion->exchange(r1, r2, k);
            current = criterion->value();
            ++accepted;
            if (current < bestValue) {
                bestValue = current;
                best = points;
                ++improving;
            }
        }
        criterion->refresh();
        current = criterion->value();
        const double m = static_cast<double>(steps);
        threshold.update(bestValue < roundStart, static_cast<double>(accepted) / m, static_cast<double>(improving) / m);
    }
    points = std::move(best);
}

std::vector<double> optimizedLatinHypercube(size_t count, size_t dimensions, const LhsSettings& settings) {
    std::vector<double> points(count * dimensions);
    RandomStream random(settings.seed);
    std::vector<size_t> order(count);
    for (size_t k = 0; k < dimensions; ++k) {
        for (size_t i = 0; i < count; ++i) order[i] = i;
        for (size_t i = count; i > 1; --i) std::swap(order[i - 1], order[random.below(i)]);
        for (size_t i = 0; i < count; ++i)
            points[i * dimensions + k] = (static_cast<double>(order[i]) + 0.5) / static_cast<double>(count);
    }
    improveByExchanges(points, count, dimensions, 0, settings);
    return points;
}

}  // namespace designlib
