// The likelihood search's local optimiser against NLopt's bounded ones, on the same
// likelihood (Gaussian correlation, constant trend, free nugget) from the same start points.
// Usage: kriging_optimizers SAMPLES.csv [STARTS]
// The file: a header line, then rows of inputs with the output last. Prints one JSON object
// per optimiser: the best log-likelihood it reached, how many of the starts ended within 0.1
// of the best any optimiser reached, and its evaluations and seconds over all starts.
#include <nlopt.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "boundedminimizer.h"
#include "kriginglikelihood.h"

namespace {

struct Data {
    std::vector<double> inputs, outputs, terms;
    size_t N = 0, n = 0;
};

bool readCsv(const char* path, Data& data) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return false;
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');) row.push_back(std::stod(field));
        if (!rows.empty() && row.size() != rows.front().size()) return false;
        if (row.size() >= 2) rows.push_back(row);
    }
    if (rows.size() < 2) return false;
    data.N = rows.size();
    data.n = rows.front().size() - 1;
    // Inputs and output standardised, as the Kriging model scales them.
    for (size_t c = 0; c <= data.n; ++c) {
        double mean = 0, var = 0;
        for (const auto& row : rows) mean += row[c] / data.N;
        for (const auto& row : rows) var += (row[c] - mean) * (row[c] - mean) / (data.N - 1);
        const double sd = var > 0 ? std::sqrt(var) : 1.0;
        for (auto& row : rows) row[c] = (row[c] - mean) / sd;
    }
    for (const auto& row : rows) {
        data.inputs.insert(data.inputs.end(), row.begin(), row.begin() + data.n);
        data.outputs.push_back(row[data.n]);
        data.terms.push_back(1.0);
    }
    return true;
}

struct Outcome {
    double best = std::numeric_limits<double>::infinity();  // lowest psi
    std::vector<double> ends;                               // psi at the end of each start
    size_t evaluations = 0;
    double seconds = 0;
};

// Counts the evaluations and keeps the lowest defined psi any of them saw.
struct Counted {
    kriginglikelihood::Likelihood& likelihood;
    size_t evaluations = 0;
    double lowest = std::numeric_limits<double>::infinity();
    bool operator()(const double* x, double& psi, double* gradient) {
        ++evaluations;
        if (!likelihood.evaluate(x, psi, gradient)) return false;
        lowest = std::min(lowest, psi);
        return true;
    }
};

struct NloptCall {
    Counted* counted;
};

double nloptObjective(unsigned, const double* x, double* gradient, void* data) {
    double psi = 0;
    if (!(*static_cast<NloptCall*>(data)->counted)(x, psi, gradient)) return HUGE_VAL;
    return psi;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kriging_optimizers SAMPLES.csv [STARTS]\n");
        return 2;
    }
    Data data;
    if (!readCsv(argv[1], data)) {
        std::fprintf(stderr, "kriging_optimizers: cannot read samples from %s\n", argv[1]);
        return 1;
    }
    const size_t starts = argc > 2 ? std::stoul(argv[2]) : 8;
    const size_t N = data.N, n = data.n, dim = n + 1;
    const kriginglikelihood::Samples samples{data.inputs.data(), data.outputs.data(), data.terms.data(), N, n, 1};
    const double floor = (10.0 + N) * std::numeric_limits<double>::epsilon();
    std::vector<double> lower(n, std::log(1e-8)), upper(n, std::log(100.0));
    lower.push_back(std::log(floor));
    upper.push_back(0.0);
    const double tolerance = 2e-2 / N;  // psi is -2/N log-likelihood: a hundredth of it

    // Seeded start points in the box, each with the smallest nugget (in steps of 100) at
    // which the matrix factors, as the search takes them.
    std::vector<std::vector<double>> points;
    uint64_t state = 2024;
    const auto uniform = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    kriginglikelihood::Likelihood probe(kriginglikelihood::Family::Gaussian, samples, true, floor);
    while (points.size() < starts) {
        std::vector<double> x(dim);
        for (size_t j = 0; j < n; ++j) x[j] = lower[j] + uniform() * (upper[j] - lower[j]);
        double psi = 0;
        for (x[n] = lower[n]; x[n] <= upper[n]; x[n] += std::log(100.0))
            if (probe.evaluate(x.data(), psi, nullptr)) break;
        if (x[n] <= upper[n]) points.push_back(x);
    }

    struct Method {
        const char* name;
        std::function<double(const std::vector<double>&, Counted&)> run;  // the psi it ends at
    };
    const auto nlopt = [&](nlopt_algorithm algorithm) {
        return [&, algorithm](const std::vector<double>& start, Counted& counted) {
            nlopt_opt opt = nlopt_create(algorithm, static_cast<unsigned>(dim));
            nlopt_set_lower_bounds(opt, lower.data());
            nlopt_set_upper_bounds(opt, upper.data());
            NloptCall call{&counted};
            nlopt_set_min_objective(opt, nloptObjective, &call);
            nlopt_set_ftol_abs(opt, tolerance);
            nlopt_set_maxeval(opt, 200);
            std::vector<double> x = start;
            double psi = HUGE_VAL;
            nlopt_optimize(opt, x.data(), &psi);
            nlopt_destroy(opt);
            return std::min(psi, counted.lowest);
        };
    };
    const Method methods[] = {
        {"own L-BFGS-B",
         [&](const std::vector<double>& start, Counted& counted) {
             boundedmin::Settings settings;
             settings.maxEvaluations = 200;
             settings.absoluteTolerance = tolerance;
             const auto f = [&](const double* x, double& psi, double* g) { return counted(x, psi, g); };
             return boundedmin::minimize(f, start, lower, upper, settings).value;
         }},
        {"NLopt LBFGS", nlopt(NLOPT_LD_LBFGS)},
        {"NLopt SLSQP", nlopt(NLOPT_LD_SLSQP)},
        {"NLopt MMA", nlopt(NLOPT_LD_MMA)},
        {"NLopt BOBYQA", nlopt(NLOPT_LN_BOBYQA)},
    };

    std::vector<Outcome> outcomes;
    double best = std::numeric_limits<double>::infinity();
    for (const Method& method : methods) {
        Outcome outcome;
        for (const auto& start : points) {
            kriginglikelihood::Likelihood likelihood(kriginglikelihood::Family::Gaussian, samples, true, floor);
            Counted counted{likelihood};
            const auto t0 = std::chrono::steady_clock::now();
            const double end = method.run(start, counted);
            outcome.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            outcome.evaluations += counted.evaluations;
            outcome.ends.push_back(end);
            outcome.best = std::min(outcome.best, end);
        }
        best = std::min(best, outcome.best);
        outcomes.push_back(outcome);
    }
    for (size_t m = 0; m < outcomes.size(); ++m) {
        const Outcome& o = outcomes[m];
        size_t hits = 0;
        for (double end : o.ends) hits += std::isfinite(end) && 0.5 * N * (end - best) <= 0.1;
        std::printf(
            "{\"optimizer\": \"%s\", \"loglik\": %.6f, \"gap\": %.6f, \"hits\": %zu, \"starts\": %zu, "
            "\"evaluations\": %zu, \"seconds\": %.6f}\n",
            methods[m].name, -0.5 * N * o.best, 0.5 * N * (o.best - best), hits, o.ends.size(), o.evaluations,
            o.seconds);
    }
    return 0;
}
