// Evaluation time of user formulas, one thread: the compiled program, point by point and over
// all points in one call, against the parser that re-reads the text at every point (how every
// formula was evaluated before programs), on the same points, with a check that all give the
// same bits.
//
// Usage: formula_bench [POINTS]   (default 200000)
// Prints one line per formula: inputs, parameters, ns per point of each way and the
// parser's time over the program's and the batch's. Exit status 1 when a value differs.

#include <expression/exprevaluator.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// main reads ranges[i] for each input, so ranges needs one entry per input.
struct Formula {
    const char* name;
    const char* text;
    std::vector<std::string> inputs;
    std::vector<std::pair<std::string, double>> parameters;
    std::vector<std::pair<double, double>> ranges;  // of the inputs
};

// For example, numbered("x", 3) gives x1, x2, x3.
std::vector<std::string> numbered(const char* stem, int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) names.push_back(stem + std::to_string(i));
    return names;
}

// A full quadratic in n inputs, one parameter per term.
Formula quadratic(int n) {
    Formula f{"quadratic", nullptr, numbered("x", n), {}, std::vector<std::pair<double, double>>(n, {-1, 1})};
    // text is static because f.text points into it and must outlive this call. A second call
    // rewrites it, and so changes the text of any earlier result.
    static std::string text;
    text = "c0";
    f.parameters.push_back({"c0", 0.5});
    // After c0, k numbers the linear coefficients c1 to cn, then the products.
    int k = 1;
    for (int i = 1; i <= n; ++i) {
        const std::string c = std::string("c").append(std::to_string(k++));
        text.append("+").append(c).append("*x").append(std::to_string(i));
        // The value uses k after the increment, so c1 gets 0.2.
        f.parameters.push_back({c, 0.1 * k});
    }
    // The products take j ≥ i, squares included. For n = 6 that is 21 terms, which with 6 linear
    // terms and c0 gives 28 parameters.
    for (int i = 1; i <= n; ++i)
        for (int j = i; j <= n; ++j) {
            const std::string c = std::string("c").append(std::to_string(k++));
            text.append("+").append(c).append("*x").append(std::to_string(i)).append("*x").append(std::to_string(j));
            f.parameters.push_back({c, 0.01 * k});
        }
    f.text = text.c_str();
    return f;
}

// borehole and otl circuit have no parameters; every name in their texts that is not a function is
// an input.
std::vector<Formula> formulas() {
    return {
        {"decay+sine",
         "a*exp(-b*x1)+c*sin(d*x2)",
         {"x1", "x2"},
         {{"a", 1.5}, {"b", 2}, {"c", 0.3}, {"d", 3}},
         {{0, 1}, {0, 1}}},
        {"rational",
         "(a+b*x1)/(1+c*x1+d*x2^2)",
         {"x1", "x2"},
         {{"a", 1}, {"b", 2}, {"c", 0.5}, {"d", 0.25}},
         {{0, 2}, {-1, 1}}},
        {"branin",
         "a*(x2-b*x1^2+c*x1-6)^2+10*(1-d)*cos(x1)+10",
         {"x1", "x2"},
         {{"a", 1}, {"b", 5.1 / (4 * M_PI * M_PI)}, {"c", 5 / M_PI}, {"d", 1 / (8 * M_PI)}},
         {{-5, 10}, {0, 15}}},
        {"borehole",
         "2*pi()*Tu*(Hu-Hl)/(log(r/rw)*(1+2*L*Tu/(log(r/rw)*rw^2*Kw)+Tu/Tl))",
         {"rw", "r", "Tu", "Hu", "Tl", "Hl", "L", "Kw"},
         {},
         {{0.05, 0.15},
          {100, 50000},
          {63070, 115600},
          {990, 1110},
          {63.1, 116},
          {700, 820},
          {1120, 1680},
          {9855, 12045}}},
        {"otl circuit",
         "(12*Rb2/(Rb1+Rb2)+0.74)*b*(Rc2+9)/(b*(Rc2+9)+Rf)+11.35*Rf/(b*(Rc2+9)+Rf)+0.74*Rf*b*(Rc2+9)/"
         "((b*(Rc2+9)+Rf)*Rc1)",
         {"Rb1", "Rb2", "Rf", "Rc1", "Rc2", "b"},
         {},
         {{50, 150}, {25, 70}, {0.5, 3}, {1.2, 2.5}, {0.25, 1.2}, {50, 300}}},
        quadratic(6),
    };
}

double secondsOf(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument gives 0 and so ends at the usage message.
    const long points = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200000;
    if (points < 1) {
        std::fprintf(stderr, "Usage: formula_bench [POINTS]\n");
        return 2;
    }
    std::printf("%-12s %6s %6s | %10s %10s %10s | %7s %7s\n", "formula", "inputs", "params", "parser ns", "program ns",
                "batch ns", "speedup", "batch");
    bool agreed = true;
    // The temporary vector from formulas() lives until the loop ends.
    for (const Formula& f : formulas()) {
        std::vector<std::string> parameterNames;
        for (const auto& [name, value] : f.parameters) parameterNames.push_back(name);
        ExprEvaluator evaluator(f.text, f.inputs, parameterNames);
        // Parameters are set by index, in the same order as the names given to the constructor.
        for (size_t j = 0; j < f.parameters.size(); ++j) evaluator.setParameter(j, f.parameters[j].second);
        // A formula that gets no compiled program is reported and counts as a disagreement.
        if (!evaluator.isCompiled()) {
            std::fprintf(stderr, "%s: no program\n", f.name);
            agreed = false;
            continue;
        }
        const size_t n = f.inputs.size();
        // A fixed seed for each formula makes its points the same on every run.
        std::mt19937_64 random(42);
        std::vector<double> x(n * static_cast<size_t>(points));
        for (long p = 0; p < points; ++p)
            for (size_t i = 0; i < n; ++i)
                x[p * n + i] = std::uniform_real_distribution<double>(f.ranges[i].first, f.ranges[i].second)(random);

        // The parser is slow enough that a tenth of the points gives its rate.
        const long parsedPoints = std::max(1L, points / 10);
        // parsed holds only the first parsedPoints results; it is compared with the same leading
        // points of run. With 200000 points, 20000 are parsed.
        std::vector<double> parsed(parsedPoints), run(points), batch(points);
        // The times start huge, so the best of three repeats is kept per point.
        double parserSeconds = 1e300, programSeconds = 1e300, batchSeconds = 1e300;
        for (int repeat = 0; repeat < 3; ++repeat) {
            auto start = std::chrono::steady_clock::now();
            for (long p = 0; p < parsedPoints; ++p) evaluator.evaluateByParsing(&x[p * n], parsed[p]);
            parserSeconds = std::min(parserSeconds, secondsOf(start) / parsedPoints);
            start = std::chrono::steady_clock::now();
            for (long p = 0; p < points; ++p) evaluator.evaluateAt(&x[p * n], run[p]);
            programSeconds = std::min(programSeconds, secondsOf(start) / points);
            start = std::chrono::steady_clock::now();
            // evaluateMany gets the row stride n and the point count, and writes one result per
            // point.
            evaluator.evaluateMany(x.data(), n, static_cast<size_t>(points), batch.data());
            batchSeconds = std::min(batchSeconds, secondsOf(start) / points);
        }
        // memcmp compares bits: equal NaNs with the same bits agree, while +0 and -0 differ.
        if (std::memcmp(run.data(), batch.data(), run.size() * sizeof(double)) != 0) {
            std::fprintf(stderr, "%s: the batch differs from point by point\n", f.name);
            agreed = false;
        }
        for (long p = 0; p < parsedPoints; ++p)
            if (std::memcmp(&parsed[p], &run[p], sizeof(double)) != 0) {
                std::fprintf(stderr, "%s: point %ld gives %.17g, the parser %.17g\n", f.name, p, run[p], parsed[p]);
                agreed = false;
                break;
            }
        // The last two columns are the parser's time per point divided by the program's and by the
        // batch's.
        std::printf("%-12s %6zu %6zu | %10.1f %10.1f %10.1f | %6.1fx %6.1fx\n", f.name, n, f.parameters.size(),
                    parserSeconds * 1e9, programSeconds * 1e9, batchSeconds * 1e9, parserSeconds / programSeconds,
                    parserSeconds / batchSeconds);
    }
    return agreed ? 0 : 1;
}
