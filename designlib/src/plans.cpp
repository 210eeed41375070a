/*
 * Builds designs of experiments over a DesignSpace. makePlan draws points in the unit cube over
 * the varying inputs by the chosen method: optimised Latin hypercube, scrambled Sobol', scrambled
 * Halton, full factorial or random. finish then maps each row to input values, moves repeated grid
 * points apart and measures the result. augmentPlan instead adds new points to existing ones, cell
 * by cell per input, and improves them by exchanges. Each plan keeps two arrays side by side:
 * unit, with dims values per point, and values, with every input per point.
 */
#include <designlib/plans.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include <designlib/designerror.h>
#include <studylib/randomstream.h>
#include <studylib/sobolsequence.h>
#include <studylib/studyerror.h>

namespace designlib {

namespace {

using studylib::RandomStream;

constexpr size_t kMostHaltonDimensions = 128;

// Trial division by the primes already found, stopping once p² passes the candidate; e.g. a count
// of 4 yields 2, 3, 5 and 7.
std::vector<uint64_t> firstPrimes(size_t count) {
    std::vector<uint64_t> primes;
    for (uint64_t candidate = 2; primes.size() < count; ++candidate) {
        bool prime = true;
        for (uint64_t p : primes) {
            if (p * p > candidate) break;
            if (candidate % p == 0) {
                prime = false;
                break;
            }
        }
        if (prime) primes.push_back(candidate);
    }
    return primes;
}

// Halton points 1 .. count (0 is left out: it is a corner), each digit j of dimension k
// mapped by its own permutation x -> (a x + b) mod p, drawn from the seed (a scrambling
// in the manner of Faure and Lemieux's, random rather than chosen).
std::vector<double> haltonPoints(size_t count, size_t dims, uint64_t seed) {
    if (dims > kMostHaltonDimensions)
        throw DesignError("Halton points cover at most " + std::to_string(kMostHaltonDimensions) + " inputs");
    const std::vector<uint64_t> primes = firstPrimes(dims);
    constexpr size_t kDigits = 64;
    std::vector<uint64_t> factor(dims * kDigits), shift(dims * kDigits);
    RandomStream random(seed ^ 0x2545f4914f6cdd1dULL);
    for (size_t i = 0; i < factor.size(); ++i) {
        const uint64_t p = primes[i / kDigits];
        // The factor is drawn from 1..p−1, never 0, so with p prime the map x → (a x + b) mod p
        // permutes the digits 0..p−1. factor and shift hold kDigits entries per dimension, with
        // entry i belonging to dimension i / kDigits.
        factor[i] = 1 + random.below(p - 1);
        shift[i] = random.below(p);
    }
    std::vector<double> points(count * dims);
    for (size_t i = 0; i < count; ++i)
        for (size_t k = 0; k < dims; ++k) {
            const uint64_t p = primes[k];
            uint64_t index = i + 1;
            double value = 0.0, weight = 1.0 / static_cast<double>(p);
            // Every digit place counts, the zeros beyond the index's own digits too (they are
            // scrambled into other digits), down to below half a unit of the last place.
            for (size_t j = 0; j < kDigits && weight > 0x1p-54; ++j) {
                const uint64_t digit = index % p;
                index /= p;
                value += static_cast<double>((factor[k * kDigits + j] * digit + shift[k * kDigits + j]) % p) * weight;
                weight /= static_cast<double>(p);
            }
            // The sum can round up to 1.0, and clamping to the largest double below 1 keeps every
            // coordinate in [0, 1).
            points[i * dims + k] = std::min(value, 1.0 - 0x1p-53);
        }
    return points;
}

std::vector<double> factorialPoints(size_t levels, size_t dims, size_t& count) {
    double total = 1.0;
    // The product is formed in double so that a large levels^dims is caught by the bound rather
    // than wrapping in size_t; e.g. 3 levels in 2 inputs gives 9 points.
    for (size_t k = 0; k < dims; ++k) total *= static_cast<double>(levels);
    if (total > static_cast<double>(kMostPlanPoints))
        throw DesignError("a full factorial of " + std::to_string(levels) + " levels in " + std::to_string(dims) +
                          " inputs has more than " + std::to_string(kMostPlanPoints) + " points");
    count = static_cast<size_t>(total);
    std::vector<double> points(count * dims);
    for (size_t i = 0; i < count; ++i) {
        size_t rest = i;
        // The last input changes fastest, as in a table written by hand.
        for (size_t k = dims; k-- > 0;) {
            // Coordinates take the values 0, 1/(levels−1), …, 1, corners included. With 3 levels
            // in 2 inputs, point 5 has digits 1 and 2 and becomes (0.5, 1). makePlan checks levels
            // ≥ 2 first, since levels−1 is the divisor.
            points[i * dims + k] = static_cast<double>(rest % levels) / static_cast<double>(levels - 1);
            rest /= levels;
        }
    }
    return points;
}

// In a space of integer inputs only, two cells of a plan can fall on the same grid point:
// each repeated point moves to the free grid point farthest from the rest of the plan.
void separateRepeatedPoints(const DesignSpace& space, Plan& plan) {
    const size_t grid = space.gridSize(), nIn = space.size(), dims = space.varying().size();
    // A grid size of 0 is treated as no grid, as in checkCount. Above a million the search is
    // skipped, because it visits every grid point for each repeat.
    if (grid == 0 || grid > 1'000'000) return;
    std::set<std::vector<double>> seen;
    std::vector<size_t> repeated;
    for (size_t i = 0; i < plan.count; ++i) {
        std::vector<double> row(&plan.values[i * nIn], &plan.values[i * nIn] + nIn);
        // The first occurrence of a row stays where it is; only later copies are moved.
        if (!seen.insert(row).second) repeated.push_back(i);
    }
    if (repeated.empty()) return;
    // Every grid point in unit coordinates, and whether the plan holds it.
    std::vector<double> levels(dims);
    for (size_t v = 0; v < dims; ++v) {
        const InputRange& in = space.inputs()[space.varying()[v]];
        // Takes the bounds as integers, so that an input from 2 to 5 has 4 levels.
        levels[v] = in.hi - in.lo + 1.0;
    }
    std::vector<double> unit(dims), values(nIn);
    for (size_t i : repeated) {
        double bestGap = -1.0;
        std::vector<double> best(dims);
        for (size_t g = 0; g < grid; ++g) {
            size_t rest = g;
            for (size_t v = dims; v-- > 0;) {
                const auto count = static_cast<size_t>(levels[v]);
                // Grid index g is read with the last varying input changing fastest, and each
                // level sits at the centre of its cell in unit terms, e.g. 3 levels give 1/6, 1/2
                // and 5/6.
                unit[v] = (static_cast<double>(rest % count) + 0.5) / levels[v];
                rest /= count;
            }
            space.toInputs(unit.data(), values.data());
            // Rows are compared as input values, the same form that seen holds.
            if (seen.count(values)) continue;
            double gap = std::numeric_limits<double>::infinity();
            for (size_t j = 0; j < plan.count; ++j) {
                if (j == i) continue;
                double s = 0.0;
                for (size_t v = 0; v < dims; ++v)
                    s += (plan.unit[j * dims + v] - unit[v]) * (plan.unit[j * dims + v] - unit[v]);
                // gap is the squared distance to the nearest other point of the plan, counting
                // both points already moved and repeats not yet moved.
                gap = std::min(gap, s);
            }
            // bestGap starts below any gap, so the first free grid point is taken even when its
            // distance is 0.
            if (gap > bestGap) bestGap = gap, best = unit;
        }
        std::copy(best.begin(), best.end(), &plan.unit[i * dims]);
        space.toInputs(best.data(), &plan.values[i * nIn]);
        // Marking the new point as taken keeps a later repeat from choosing it too.
        seen.insert(std::vector<double>(&plan.values[i * nIn], &plan.values[i * nIn] + nIn));
    }
}

void checkCount(const DesignSpace& space, size_t points) {
    // The checks run in this order, so an all-fixed space is reported before a bad count; a grid
    // size of 0 places no cap on points.
    if (space.varying().empty()) throw DesignError("every input is fixed: there is nothing to plan");
    if (points == 0) throw DesignError("a plan needs at least one point");
    if (points > kMostPlanPoints)
        throw DesignError("a plan holds at most " + std::to_string(kMostPlanPoints) + " points");
    const size_t grid = space.gridSize();
    if (grid != 0 && points > grid)
        throw DesignError(std::to_string(points) + " points were asked for but the integer inputs have only " +
                          std::to_string(grid) + " combinations");
}

void finish(const DesignSpace& space, Plan& plan) {
    const size_t nIn = space.size(), dims = space.varying().size();
    plan.values.resize(plan.count * nIn);
    // Each row of unit (dims values) maps to a full row of values (every input). Separation
    // rewrites both arrays, so it must come after this mapping, and the metrics are then taken in
    // unit coordinates.
    for (size_t i = 0; i < plan.count; ++i) space.toInputs(&plan.unit[i * dims], &plan.values[i * nIn]);
    separateRepeatedPoints(space, plan);
    plan.metrics = measurePlan(plan.unit.data(), plan.count, dims);
}

}  // namespace

Plan makePlan(const DesignSpace& space, const PlanRequest& request) {
    const size_t dims = space.varying().size();
    Plan plan;
    if (request.method == PlanMethod::Factorial) {
        // A factorial is sized by levels alone and does not go through checkCount, so neither the
        // points= count nor the grid cap applies to it.
        if (dims == 0) throw DesignError("every input is fixed: there is nothing to plan");
        if (request.levels < 2) throw DesignError("a factorial needs at least 2 levels");
        plan.unit = factorialPoints(request.levels, dims, plan.count);
        finish(space, plan);
        return plan;
    }
    checkCount(space, request.points);
    plan.count = request.points;
    switch (request.method) {
        case PlanMethod::Lhs:
            // The optimiser receives criterion, rounds and seed, in that order, as one braced
            // argument.
            plan.unit = optimizedLatinHypercube(plan.count, dims, {request.criterion, request.rounds, request.seed});
            break;
        case PlanMethod::Sobol:
            if (dims > studylib::SobolSequence::kMaxDimensions)
                throw DesignError("Sobol' points cover at most " +
                                  std::to_string(studylib::SobolSequence::kMaxDimensions) + " inputs");
            plan.unit.resize(plan.count * dims);
            // generate(0, count) takes the sequence from its first index, scrambled by the seed.
            studylib::SobolSequence(dims, request.seed).generate(0, plan.count, plan.unit.data());
            break;
        case PlanMethod::Halton:
            plan.unit = haltonPoints(plan.count, dims, request.seed);
            break;
        default: {
            RandomStream random(request.seed);
            plan.unit.resize(plan.count * dims);
            for (double& u : plan.unit) u = random.open();
        }
    }
    finish(space, plan);
    return plan;
}

Plan augmentPlan(const DesignSpace& space, const std::vector<double>& existing, size_t points,
                 const PlanRequest& request) {
    // If existing's size is not a multiple of nIn, the integer division leaves out the trailing
    // partial row.
    const size_t nIn = space.size(), dims = space.varying().size(), old = existing.size() / nIn;
    // checkCount bounds the new points alone; the test that follows bounds old and new together.
    checkCount(space, points);
    if (old + points > kMostPlanPoints)
        throw DesignError("a plan holds at most " + std::to_string(kMostPlanPoints) + " points");
    std::vector<double> all((old + points) * dims);
    for (size_t i = 0; i < old; ++i)
        if (!space.toUnit(&existing[i * nIn], &all[i * dims]))
            throw DesignError("existing point " + std::to_string(i + 1) + " lies outside the inputs' bounds");
    const size_t total = old + points;
    RandomStream random(request.seed);
    std::vector<size_t> used(total), order(points);
    for (size_t k = 0; k < dims; ++k) {
        // The cells of a Latin hypercube of every point that no old point sits in, then (when
        // old points share cells) the cells that hold the fewest.
        std::fill(used.begin(), used.end(), 0);
        // Each input's range is cut into total cells of width 1/total, and an old coordinate u
        // falls in cell floor(u × total), clamped so that u = 1 lands in the last cell; e.g. with
        // total 5, both 0.99 and 1.0 go to cell 4.
        for (size_t i = 0; i < old; ++i)
            ++used[std::min(total - 1, static_cast<size_t>(all[i * dims + k] * static_cast<double>(total)))];
        std::vector<size_t> cells(total);
        for (size_t c = 0; c < total; ++c) cells[c] = c;
        // In random order among cells that hold as many, so that no end of the range is
        // preferred when there are more free cells than new points.
        for (size_t c = total; c > 1; --c) std::swap(cells[c - 1], cells[random.below(c)]);
        // After the shuffle, the stable sort orders cells by how many old points they hold while
        // keeping the random order among equals, and the new points take the first `points` cells.
        std::stable_sort(cells.begin(), cells.end(), [&](size_t a, size_t b) { return used[a] < used[b]; });
        for (size_t i = 0; i < points; ++i) order[i] = cells[i];
        // Shuffling the chosen cells again for each input pairs the inputs' cells at random,
        // rather than in the same order in every input.
        for (size_t i = points; i > 1; --i) std::swap(order[i - 1], order[random.below(i)]);
        for (size_t i = 0; i < points; ++i)
            all[(old + i) * dims + k] = (static_cast<double>(order[i]) + 0.5) / static_cast<double>(total);
    }
    // The exchange search always uses phi-p here, whatever criterion the request holds, and it
    // receives old, the number of leading rows that are existing points.
    improveByExchanges(all, total, dims, old, {PlanCriterion::PhiP, request.rounds, request.seed});
    Plan plan;
    plan.count = points;
    // The returned plan holds only the new points, but its metrics below measure old and new
    // together, and no repeats are separated here.
    plan.unit.assign(all.begin() + static_cast<std::ptrdiff_t>(old * dims), all.end());
    plan.values.resize(points * nIn);
    for (size_t i = 0; i < points; ++i) space.toInputs(&plan.unit[i * dims], &plan.values[i * nIn]);
    plan.metrics = measurePlan(all.data(), total, dims);
    return plan;
}

PlanMethod parsePlanMethod(std::string_view name) {
    // Names must match exactly in lower case, since setKey passes values on unlowered.
    if (name == "lhs") return PlanMethod::Lhs;
    if (name == "sobol") return PlanMethod::Sobol;
    if (name == "halton") return PlanMethod::Halton;
    if (name == "factorial") return PlanMethod::Factorial;
    if (name == "random") return PlanMethod::Random;
    throw DesignError("unknown method '" + std::string(name) + "' (lhs, sobol, halton, factorial or random)");
}

PlanCriterion parsePlanCriterion(std::string_view name) {
    if (name == "phip") return PlanCriterion::PhiP;
    if (name == "discrepancy") return PlanCriterion::Discrepancy;
    throw DesignError("unknown criterion '" + std::string(name) + "' (phip or discrepancy)");
}

}  // namespace designlib
