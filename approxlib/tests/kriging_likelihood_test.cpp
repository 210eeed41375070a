/*
 * Tests the likelihood search for Kriging correlation parameters at three levels: the likelihood's
 * analytic gradient against central differences, the box-bounded minimizer on known functions, and
 * whole Kriging surfaces built with the pattern or likelihood optimizer. Surfaces are built from
 * deterministic tables: a scattered 2-D set, points on a line, and a CSV file. They are judged by
 * grid error, by the likelihood and nugget saved in PARAMETERS_DATA, by their warnings and by the
 * surface restored from their status. Further tests cover refused option ranges, stopping by
 * evaluation limit or by a builder, and the nugget's round trip.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "boundedminimizer.h"
#include "kriginglikelihood.h"
#include "surface_support.h"

namespace {

using namespace surfacetest;
using kriginglikelihood::Family;

// Messages are compared word for word with the builder's text, so these strings must match what
// the surface reports exactly.
const char* const kNotPositive =
    "Kriging Approximation encountered not positive defined correlation metrix. Resulting approximation may be "
    "unreliable.";
const char* const kLimitReached =
    "Kriging likelihood search stopped at its evaluation limit; the best correlation parameters found are used.";

// A one-input test function; the dense line below samples it.
double forrester(double x) { return (6 * x - 2) * (6 * x - 2) * std::sin(12 * x - 4); }

// The exact function behind scattered, and the reference gridError measures against.
double smooth(double a, double b) { return std::sin(3 * a) + std::cos(2 * b) + a * b; }

// Points of a scrambled low-discrepancy set in [0, 1] x [-1, 1].
TableSamples scattered(size_t count) {
    std::vector<std::vector<double>> rows;
    for (size_t i = 0; i < count; ++i) {
        // The first point lands at (0.5, 0), and the third column is the exact output, so every
        // surface sees noise-free data.
        const double a = std::fmod(0.5 + i * 0.6180339887498949, 1.0);
        const double b = std::fmod(0.5 + i * 0.7548776662466927, 1.0) * 2.0 - 1.0;
        rows.push_back({a, b, smooth(a, b)});
    }
    return TableSamples(2, 1, rows);
}

TableSamples denseLine(size_t count) {
    std::vector<std::vector<double>> rows;
    for (size_t i = 0; i < count; ++i) {
        // These are the midpoints of count equal cells, so no point lands on 0 or 1. With 200 of
        // them, neighbours are 0.005 apart.
        const double x = (i + 0.5) / static_cast<double>(count);
        rows.push_back({x, forrester(x)});
    }
    return TableSamples(1, 1, rows);
}

// messenger, when given, receives the messages of a refused creation, which
// OptionsOutOfRangeAreRefused reads.
SurfacePtr kriging(int nInputs, std::vector<IProperty*> options, RecordingBuilder* messenger = nullptr) {
    auto def = definition(nInputs, options);
    return create("Kriging", def.get(), messenger);
}

// Root mean squared error against the smooth function on a grid.
double gridError(kvRss::IRspSrf& surface) {
    // The grid has 10 values of a by 20 values of b, each at the centre of a 0.1 cell, and count
    // tallies the points actually visited.
    double sum = 0;
    int count = 0;
    for (double a = 0.05; a < 1; a += 0.1)
        for (double b = -0.95; b < 1; b += 0.1, ++count) {
            const double d = valueAt(surface, {a, b}) - smooth(a, b);
            sum += d * d;
        }
    return std::sqrt(sum / count);
}

TEST(KrigingLikelihood, GradientMatchesDifferencesForEveryFamily) {
    // Scaled inputs of 3 coordinates, a linear trend and a free nugget.
    const size_t N = 40, n = 3, p = 4;
    std::vector<double> inputs, outputs, terms;
    for (size_t i = 0; i < N; ++i) {
        const double x[3] = {std::fmod(i * 0.618034, 1.0) * 3 - 1.5, std::fmod(i * 0.754878, 1.0) * 3 - 1.5,
                             std::fmod(i * 0.569840, 1.0) * 3 - 1.5};
        inputs.insert(inputs.end(), x, x + 3);
        outputs.push_back(std::sin(x[0]) + x[1] * x[2]);
        terms.insert(terms.end(), {1.0, x[0], x[1], x[2]});
    }
    // Samples only points at the three vectors, so they must stay alive and unchanged while the
    // likelihoods below use them.
    const kriginglikelihood::Samples samples{inputs.data(), outputs.data(), terms.data(), N, n, p};
    const struct {
        Family family;
        std::vector<double> eta;  // log theta where every factor is smooth, then log nugget
    } cases[] = {
        {Family::Gaussian, {std::log(0.7), std::log(2.0), std::log(0.2), std::log(1e-3)}},
        {Family::Exponential, {std::log(0.5), std::log(1.5), std::log(0.1), std::log(1e-2)}},
        {Family::Linear, {std::log(0.05), std::log(0.1), std::log(0.02), std::log(1e-2)}},
        {Family::Cubic, {std::log(0.05), std::log(0.1), std::log(0.02), std::log(1e-2)}},
        {Family::Spherical, {std::log(0.05), std::log(0.1), std::log(0.02), std::log(1e-2)}},
        {Family::Spline, {std::log(0.05), std::log(0.1), std::log(0.02), std::log(1e-2)}},
    };
    for (const auto& c : cases) {
        kriginglikelihood::Likelihood likelihood(c.family, samples, true, 0.0);
        double psi = 0, up = 0, down = 0;
        std::vector<double> gradient(4);
        // The gradient comes from one evaluation at eta. Each component is then checked against
        // (f(eta + h e_k) - f(eta - h e_k)) / 2h with h = 1e-6, where a null gradient pointer asks
        // for the value alone.
        ASSERT_TRUE(likelihood.evaluate(c.eta.data(), psi, gradient.data())) << static_cast<int>(c.family);
        for (size_t k = 0; k < 4; ++k) {
            std::vector<double> e = c.eta;
            const double h = 1e-6;
            e[k] += h;
            ASSERT_TRUE(likelihood.evaluate(e.data(), up, nullptr));
            e[k] -= 2 * h;
            ASSERT_TRUE(likelihood.evaluate(e.data(), down, nullptr));
            // The tolerance is 1e-6 absolute plus 1e-5 relative, so a component of 3 may differ by
            // 3.1e-5.
            EXPECT_NEAR(gradient[k], (up - down) / (2 * h), 1e-6 + 1e-5 * std::fabs(gradient[k]))
                << "family " << static_cast<int>(c.family) << " parameter " << k;
        }
    }
}

TEST(BoundedMinimizer, FindsMinimaInsideAndOnTheBoxAndStopsAtItsLimit) {
    // Rosenbrock's valley, with a wall where x0 + x1 > 2.5 (undefined there).
    const boundedmin::Objective rosenbrock = [](const double* x, double& f, double* g) {
        // Returning false marks the point as having no value. The minimizer must cope with such
        // points inside its box, and a start among them gives UndefinedStart below.
        if (x[0] + x[1] > 2.5) return false;
        const double a = 1 - x[0], b = x[1] - x[0] * x[0];
        f = a * a + 100 * b * b;
        if (g) {
            g[0] = -2 * a - 400 * x[0] * b;
            g[1] = 200 * b;
        }
        return true;
    };
    boundedmin::Settings settings;
    settings.maxEvaluations = 2000;
    settings.gradientTolerance = 1e-8;
    // With the relative and step tolerances at 0, the cases below have to converge on the gradient
    // tolerance.
    settings.relativeTolerance = 0;
    settings.stepTolerance = 0;
    const struct {
        const char* what;
        std::vector<double> start, lower, upper, expected;
    } cases[] = {
        {"inside", {-1.2, 1.0}, {-2, -2}, {2, 2}, {1, 1}},
        {"on the upper bound of x0", {-1.2, 1.0}, {-2, -2}, {0.5, 2}, {0.5, 0.25}},
        {"start outside the box", {5, 5}, {-2, -2}, {0.5, 2}, {0.5, 0.25}},
    };
    // In the last two cases x0 is capped at 0.5. There the slope in x0 is still negative, so x0
    // stays on the bound, and f is least at x1 = 0.5^2 = 0.25. The start (5, 5) lies outside the
    // box.
    for (const auto& c : cases) {
        const boundedmin::Result r = boundedmin::minimize(rosenbrock, c.start, c.lower, c.upper, settings);
        EXPECT_EQ(r.outcome, boundedmin::Outcome::Converged) << c.what;
        EXPECT_NEAR(r.x[0], c.expected[0], 1e-4) << c.what;
        EXPECT_NEAR(r.x[1], c.expected[1], 1e-4) << c.what;
    }

    settings.maxEvaluations = 5;
    const boundedmin::Result limited = boundedmin::minimize(rosenbrock, {-1.2, 1.0}, {-2, -2}, {2, 2}, settings);
    EXPECT_EQ(limited.outcome, boundedmin::Outcome::EvaluationLimit);
    EXPECT_LE(limited.evaluations, 5u);
    // 24.2 is f at the start: a = 2.2 and b = 1 - 1.44 = -0.44, so 4.84 + 100 * 0.1936 = 24.2.
    EXPECT_LT(limited.value, 24.2);  // better than the start

    // The start (2, 2) sums to 4, beyond the wall at 2.5, so there is no value to begin from.
    const boundedmin::Result undefined = boundedmin::minimize(rosenbrock, {2, 2}, {-3, -3}, {3, 3}, settings);
    EXPECT_EQ(undefined.outcome, boundedmin::Outcome::UndefinedStart);
}

TEST(BoundedMinimizer, StopsAtTheNoiseOfItsFunction) {
    // A bowl with rounding-like noise of 1e-9: once steps change f by less than the absolute
    // tolerance, the search ends near the bottom instead of backtracking into the noise.
    const boundedmin::Objective noisy = [](const double* x, double& f, double* g) {
        // The wobble's slope reaches 1e7 * 1e-9 = 1e-2, which swamps the bowl's own slope near 1,
        // so only the absolute change in f can end this search.
        const double wobble = 1e-9 * std::sin(1e7 * x[0]);
        f = (x[0] - 1) * (x[0] - 1) + wobble;
        if (g) g[0] = 2 * (x[0] - 1) + 1e-2 * std::cos(1e7 * x[0]);
        return true;
    };
    boundedmin::Settings settings;
    settings.gradientTolerance = 0;
    settings.relativeTolerance = 0;
    settings.stepTolerance = 0;
    settings.absoluteTolerance = 1e-6;
    const boundedmin::Result r = boundedmin::minimize(noisy, {-3}, {-5}, {5}, settings);
    EXPECT_EQ(r.outcome, boundedmin::Outcome::Converged);
    EXPECT_NEAR(r.x[0], 1.0, 1e-2);
    // Fewer than 40 evaluations shows the stop came from the absolute tolerance, not from a long
    // search through the noise.
    EXPECT_LT(r.evaluations, 40u);
}

TEST(KrigingLikelihood, OptimizerFindsAHigherLikelihoodAndASmallerError) {
    TableSamples samples = scattered(60);
    const auto fit = [&](const char* optimizer) {
        // Both surfaces use the same 60 samples and differ only in their optimizer.
        SurfacePtr surface = kriging(2, {newStringProperty("optimizer", optimizer)});
        RecordingBuilder builder;
        EXPECT_EQ(surface->build(&builder, &samples), kvRss::BUILT) << optimizer << ": " << builder.text;
        return surface;
    };
    SurfacePtr pattern = fit("pattern"), likelihood = fit("likelihood");
    CommandPtr patternStatus(pattern->getStatus()), likelihoodStatus(likelihood->getStatus());
    const ICommand* p = patternStatus->findCommand("PARAMETERS_DATA", 0, false);
    const ICommand* l = likelihoodStatus->findCommand("PARAMETERS_DATA", 0, false);
    double patternLikelihood = 0, bestLikelihood = 0, nugget = -1;
    ASSERT_TRUE(cmd::readDouble(p, "likelihood", patternLikelihood));
    ASSERT_TRUE(cmd::readDouble(l, "likelihood", bestLikelihood));
    EXPECT_GT(bestLikelihood, patternLikelihood);
    EXPECT_FALSE(cmd::readDouble(p, "nugget", nugget));  // none unless asked for
    ASSERT_TRUE(cmd::readDouble(l, "nugget", nugget));   // auto by default with this optimizer
    EXPECT_GT(nugget, 0.0);
    // The nugget is positive and, on these noise-free samples, below 1e-8.
    EXPECT_LT(nugget, 1e-8);
    EXPECT_LT(gridError(*likelihood), gridError(*pattern));
    EXPECT_LT(gridError(*likelihood), 1e-3);
}

TEST(KrigingLikelihood, NuggetFollowsTheLikelihoodBelowTheSearchFloor) {
    // A smooth function on 150 points: the likelihood rises as the nugget falls, past the
    // search's floor of about N rounding errors, and so does the accuracy (2.5e-6 at the floor).
    TableSamples samples = scattered(150);
    SurfacePtr surface = kriging(2, {newStringProperty("optimizer", "likelihood")});
    RecordingBuilder builder;
    ASSERT_EQ(surface->build(&builder, &samples), kvRss::BUILT) << builder.text;
    CommandPtr status(surface->getStatus());
    double nugget = 0;
    ASSERT_TRUE(cmd::readDouble(status->findCommand("PARAMETERS_DATA", 0, false), "nugget", nugget));
    // 160 machine epsilons is a little above 150 points times one rounding error, so the nugget
    // must end near or below the search floor named above.
    EXPECT_LT(nugget, 160 * std::numeric_limits<double>::epsilon());
    EXPECT_GT(nugget, 0.0);
    EXPECT_LT(gridError(*surface), 1.5e-6);
}

TEST(KrigingLikelihood, EveryCorrelationAndRegressionBuilds) {
    TableSamples samples = scattered(40);
    // Eighteen builds, pairing every correlation with every trend, all through the likelihood
    // optimizer on the same 40 points.
    for (const char* correlation : {"GAUSSIAN", "EXPONENTIAL", "LINEAR", "CUBIC", "SPHERICAL", "SPLINE"})
        for (const char* regression : {"CONSTANT", "LINEAR", "QUADRATIC"}) {
            SurfacePtr surface =
                kriging(2, {newStringProperty("corrFnc", correlation), newStringProperty("regrFnc", regression),
                            newStringProperty("optimizer", "likelihood")});
            RecordingBuilder builder;
            ASSERT_EQ(surface->build(&builder, &samples), kvRss::BUILT) << correlation << "/" << regression;
            // Far better than the mean of the samples (whose error is about 0.7 here).
            EXPECT_LT(gridError(*surface), 0.2) << correlation << "/" << regression;
            // The estimated error at a point away from the samples must not be negative.
            EXPECT_GE(errorAt(*surface, {0.33, 0.1}), 0.0);
        }
}

// A table of samples from a CSV file with a header line and one output in its last column.
TableSamples csvSamples(const std::string& path) {
    // The header's commas plus one give the column count. Data lines with any other number of
    // fields are dropped, and every column but the last is an input. std::stod throws on a field
    // that is not a number.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    const size_t columns = static_cast<size_t>(std::count(line.begin(), line.end(), ',')) + 1;
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');) row.push_back(std::stod(field));
        if (row.size() == columns) rows.push_back(row);
    }
    return TableSamples(columns - 1, 1, rows);
}

TEST(KrigingLikelihood, InputsEverySearchIgnoredAreTriedAgain) {
    // Hartmann-6 on 200 points: every input matters, but the searches from the start points
    // (on a subset of the samples) all end where the third is ignored, its theta at the lower
    // bound; the held-out error there is a fifth larger.
    TableSamples samples = csvSamples(std::string(KV_TESTDATA_DIR) + "/kriging/hartmann6-200.csv");
    ASSERT_EQ(samples.getNPoints(), 200u);
    SurfacePtr surface = kriging(6, {newStringProperty("optimizer", "likelihood")});
    RecordingBuilder builder;
    ASSERT_EQ(surface->build(&builder, &samples), kvRss::BUILT) << builder.text;
    CommandPtr status(surface->getStatus());
    const std::vector<double> theta = doubles(status->findCommand("PARAMETERS_DATA", 0, false), "theta");
    ASSERT_EQ(theta.size(), 6u);
    // All six theta values must stay above 1e-2, so no input ends up ignored at the lower bound.
    for (double t : theta) EXPECT_GT(t, 1e-2);
}

TEST(KrigingLikelihood, NuggetBuildsDenseAndDuplicatedDesigns) {
    TableSamples dense = denseLine(200);
    {
        RecordingBuilder builder;
        SurfacePtr plain = kriging(1, {});
        // Without a nugget, 200 points 0.005 apart make the build fail, with the
        // not-positive-definite message as its text.
        EXPECT_EQ(plain->build(&builder, &dense), kvRss::BUILD_FAILED);
        EXPECT_EQ(builder.text, kNotPositive);
    }
    // With an auto nugget, both optimizers must build on the same design and come within 1e-3 of
    // the function at 0.013, 0.5 and 0.77, none of which is a sample.
    for (const char* optimizer : {"pattern", "likelihood"}) {
        SurfacePtr surface =
            kriging(1, {newStringProperty("optimizer", optimizer), newStringProperty("nugget", "auto")});
        RecordingBuilder builder;
        EXPECT_NE(surface->build(&builder, &dense), kvRss::BUILD_FAILED) << optimizer << ": " << builder.text;
        for (double x : {0.013, 0.5, 0.77})
            EXPECT_NEAR(valueAt(*surface, {x}), forrester(x), 1e-3) << optimizer << " at " << x;
    }

    // A point given twice with two outputs: a regression near their mean, with an error.
    std::vector<std::vector<double>> rows = scattered(30).rows();
    // Row 5 is repeated with its output raised by 0.2. The two outputs average to the original
    // plus 0.1, which is again[2] - 0.1.
    std::vector<double> again = rows[5];
    again[2] += 0.2;
    rows.push_back(again);
    TableSamples twice(2, 1, rows);
    // One nugget is auto and one is fixed at 1e-3. Either must give a surface within 0.15 of that
    // mean at the doubled point, with a positive estimated error there.
    for (IProperty* nugget : {newStringProperty("nugget", "auto"), newDoubleProperty("nugget", 1e-3)}) {
        SurfacePtr surface = kriging(2, {newStringProperty("optimizer", "likelihood"), nugget});
        RecordingBuilder builder;
        ASSERT_NE(surface->build(&builder, &twice), kvRss::BUILD_FAILED) << builder.text;
        EXPECT_NEAR(valueAt(*surface, {again[0], again[1]}), again[2] - 0.1, 0.15);
        EXPECT_GT(errorAt(*surface, {again[0], again[1]}), 0.0);
    }
}

TEST(KrigingLikelihood, EvaluationLimitGivesTheBestSoFarWithAWarning) {
    TableSamples samples = scattered(30);
    // Allowing only 2 evaluations makes the search stop at its limit. The build still succeeds,
    // with a warning code and a message prefixed 1.
    SurfacePtr surface = kriging(2, {newStringProperty("optimizer", "likelihood"), newInt32Property("evaluations", 2)});
    RecordingBuilder builder;
    EXPECT_EQ(surface->build(&builder, &samples), kvRss::BUILT_WITH_WARNINGS);
    EXPECT_EQ(builder.text, kLimitReached);
    EXPECT_EQ(builder.messages, std::vector<std::string>{std::string("1:") + kLimitReached});
    // Even so, the model stays within 0.5 of the function at a point that is not a sample.
    EXPECT_NEAR(valueAt(*surface, {0.4, 0.2}), smooth(0.4, 0.2), 0.5);
}

// A builder that stops the search after some questions, asked from the search's threads.
class StoppingBuilder : public RecordingBuilder, public kvRss::IBuildControl {
public:
    explicit StoppingBuilder(int answers) : answersLeft(answers) {}
    // Post-decrement means a builder made with n answers says yes n times and no from then on. The
    // counter is atomic so that concurrent questions each take one answer.
    bool keepBuilding() override { return answersLeft-- > 0; }
    std::atomic<int> answersLeft;
};

TEST(KrigingLikelihood, AStopGivesTheBestSoFarWithAWarningAndIsAskedOnlyOfBuildersThatCanStop) {
    const char* const kStopped =
        "Kriging likelihood search was stopped before it finished; the best correlation parameters found so far are "
        "used.";
    TableSamples samples = scattered(30);
    // Reads the saved correlation parameters as a vector of doubles, found by name and required to
    // have type PT_VDOUBLE.
    const auto theta = [](kvRss::IRspSrf& surface) {
        std::unique_ptr<ICommand> status(surface.getStatus());
        const IProperty* p = cmd::typedProperty(status->findCommand("PARAMETERS_DATA", 0, false), "theta", PT_VDOUBLE);
        return std::vector<double>(cmd::valuesOf<double>(p), cmd::valuesOf<double>(p) + p->getSize());
    };
    const auto build = [&](kvRss::IBuilder* builder) {
        SurfacePtr surface = kriging(2, {newStringProperty("optimizer", "likelihood")});
        EXPECT_NE(surface->build(builder, &samples), kvRss::BUILD_FAILED);
        return surface;
    };
    // With 0 answers the search stops at its first question, and with 5 after five. Both must
    // still give the stop warning and a model that reproduces the 30 samples to within 1e-3.
    for (int answers : {0, 5}) {
        StoppingBuilder stopping(answers);
        SurfacePtr stopped = build(&stopping);
        EXPECT_EQ(stopping.code, kvRss::BUILT_WITH_WARNINGS) << answers;
        EXPECT_EQ(stopping.text, kStopped) << answers;
        EXPECT_EQ(stopping.messages, std::vector<std::string>{std::string("1:") + kStopped});
        // A usable model, though its nugget may not have come down as far as a full search's.
        for (const auto& row : samples.rows()) EXPECT_NEAR(valueAt(*stopped, {row[0], row[1]}), row[2], 1e-3);
    }
    // A builder that answers isRunning false by convention, and cannot stop a search, has
    // the search of no builder at all.
    RecordingBuilder conventional;
    SurfacePtr full = build(&conventional);
    EXPECT_EQ(conventional.code, kvRss::BUILT) << conventional.text;
    // The theta vectors are compared exactly, so the search must give the same result on every run
    // when no builder can stop it.
    EXPECT_EQ(theta(*full), theta(*build(nullptr)));
}

TEST(KrigingLikelihood, OptionsOutOfRangeAreRefused) {
    const struct {
        const char* what;
        std::vector<IProperty*> options;
        const char* reason;
    } cases[] = {
        {"negative nugget", {newDoubleProperty("nugget", -1e-6)}, "the nugget must be auto or a number of at least 0"},
        {"nugget neither", {newStringProperty("nugget", "some")}, "the nugget must be auto or a number of at least 0"},
        {"bounds reversed",
         {newDoubleProperty("thetaLower", 10), newDoubleProperty("thetaUpper", 1)},
         "the lower theta bound must be below the upper one"},
        {"bound not positive", {newDoubleProperty("thetaLower", 0)}, "the theta bounds must be positive numbers"},
        {"zero starts", {newInt32Property("starts", 0)}, "starts must be a whole number of at least 1"},
        {"zero evaluations", {newInt32Property("evaluations", 0)}, "evaluations must be a whole number of at least 1"},
        {"unknown optimizer",
         {newStringProperty("optimizer", "annealing")},
         "the optimizer must be pattern or likelihood"},
    };
    // Each case adds fixed correlation and trend names so that the option under test is the only
    // bad setting. Creation must then fail with exactly one message naming it.
    for (const auto& c : cases) {
        RecordingBuilder messenger;
        std::vector<IProperty*> options = c.options;
        options.push_back(newStringProperty("corrFnc", "GAUSSIAN"));
        options.push_back(newStringProperty("regrFnc", "CONSTANT"));
        EXPECT_EQ(kriging(2, options, &messenger), nullptr) << c.what;
        EXPECT_EQ(messenger.messages,
                  std::vector<std::string>{std::string("2:Unable to create Kriging approximation: ") + c.reason + "."})
            << c.what;
    }
}

TEST(KrigingLikelihood, NuggetIsSavedAndRestoredWithTheModel) {
    TableSamples samples = scattered(25);
    // A fixed nugget of 1e-4 turns interpolation into regression, and the nugget is saved with the
    // model.
    SurfacePtr original = kriging(2, {newDoubleProperty("nugget", 1e-4)});
    ASSERT_EQ(original->build(nullptr, &samples), kvRss::BUILT);
    CommandPtr status(original->getStatus());
    const ICommand* parameters = status->findCommand("PARAMETERS_DATA", 0, false);
    EXPECT_EQ(doubles(parameters, "theta").size(), 2u);
    double nugget = 0;
    ASSERT_TRUE(cmd::readDouble(parameters, "nugget", nugget));
    EXPECT_EQ(nugget, 1e-4);
    // A regression: it no longer passes through the samples, and knows its error there.
    EXPECT_NE(valueAt(*original, {samples.rows()[3][0], samples.rows()[3][1]}), samples.rows()[3][2]);
    EXPECT_GT(errorAt(*original, {samples.rows()[3][0], samples.rows()[3][1]}), 0.0);

    // The restoring surface is created with no options, so theta, nugget and the rest must all
    // come from the status.
    SurfacePtr restored = kriging(2, {});
    ASSERT_TRUE(restored->setStatus(status.get()));
    for (std::vector<double> x : {std::vector<double>{0.1, 0.2}, {samples.rows()[3][0], samples.rows()[3][1]}}) {
        // Values must agree exactly and errors to within a few units in the last place, both at a
        // point away from the samples and at sample 3.
        EXPECT_EQ(valueAt(*restored, x), valueAt(*original, x));
        EXPECT_DOUBLE_EQ(errorAt(*restored, x), errorAt(*original, x));
    }

    // A negative nugget, the text auto, or NaN is each refused in a saved model, even though auto
    // is accepted as a creation option.
    for (IProperty* bad : {newDoubleProperty("nugget", -1.0), newStringProperty("nugget", "auto"),
                           newDoubleProperty("nugget", std::nan(""))}) {
        CommandPtr damaged(original->getStatus());
        replace(damaged.get(), "PARAMETERS_DATA", "nugget", bad);
        SurfacePtr target = kriging(2, {});
        EXPECT_FALSE(target->setStatus(damaged.get()));
    }
}

}  // namespace
