/*
 * Tests automatic model choice: fitAuto cross-validates candidate fitting methods on seeded
 * samples, ranks them in a leaderboard by RMSE and returns a fit of the chosen one. The tests
 * check the ranking order and that the same seed repeats the same scores. They also cover the time
 * budget, dropping methods a small sample set cannot feed, refusal of unusable data and options,
 * and how the Kriging method handles given parameters and its approximation option. samplesOf
 * builds a row-major table of inputs followed by one output, and dataOf wraps that table in a
 * FitData that points into the vector, so the vector must outlive the FitData.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <cmdlib/typedread.h>
#include <modellib/autofit.h>

namespace {

using namespace modellib;

// Seeded samples of f on [0, 1]^inputs: each row the inputs, then f of them.
template <class F>
std::vector<double> samplesOf(size_t points, size_t inputs, F f, unsigned seed = 3) {
    // The default seed of 3 makes every run draw the same samples.
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> values;
    std::vector<double> x(inputs);
    for (size_t p = 0; p < points; ++p) {
        for (double& v : x) v = unit(engine);
        values.insert(values.end(), x.begin(), x.end());
        values.push_back(f(x));
    }
    return values;
}

FitData dataOf(const std::vector<double>& values, size_t inputs) {
    FitData data;
    data.nInputs = inputs;
    data.nOutputs = 1;
    // Assumes one output per row; 60 rows of 3 inputs give 240 values, and 240 / 4 = 60 points.
    data.nPoints = values.size() / (inputs + 1);
    // No copy is made: the FitData points into values.
    data.values = values.data();
    return data;
}

void expectRanked(const AutoResult& result) {
    ASSERT_TRUE(result.fit.model) << result.fit.message;
    ASSERT_LT(result.chosen, result.leaderboard.size());
    // Scored entries must come first in ascending RMSE, and every unscored entry that follows must
    // carry a note.
    for (size_t i = 1; i < result.leaderboard.size(); ++i) {
        const CandidateScore &a = result.leaderboard[i - 1], &b = result.leaderboard[i];
        if (b.scored) {
            EXPECT_TRUE(a.scored && a.rmse <= b.rmse) << describe(a.candidate) << " / " << describe(b.candidate);
        } else {
            EXPECT_FALSE(b.note.empty()) << describe(b.candidate);
        }
    }
}

TEST(AutoFit, ChoosesTheLowestCrossValidatedErrorAndPredictsLikeIt) {
    // A quadratic in three inputs, one of them in the thousands: only the polynomial is exact.
    auto quadratic = [](double x1, double x2, double x3) { return 1.0 + 2.0 * x1 - 0.03 * x2 * x3 + 5.0 * x3 * x3; };
    // The output column is filled in below, so the lambda here only sets a placeholder of 0.
    std::vector<double> values = samplesOf(60, 3, [](const std::vector<double>&) { return 0.0; });
    for (size_t p = 0; p < 60; ++p) {
        // Each row holds 4 values: three inputs and then the output.
        double* row = &values[p * 4];
        // Scales the second input onto [0, 1e4].
        row[1] *= 1e4;
        row[3] = quadratic(row[0], row[1], row[2]);
    }
    AutoSettings settings;
    settings.threads = 2;
    const AutoResult result = fitAuto(dataOf(values, 3), settings);
    expectRanked(result);
    const CandidateScore& chosen = result.leaderboard[result.chosen];
    // The chosen entry is index 0, so the best candidate leads the leaderboard.
    EXPECT_EQ(result.chosen, 0u);
    EXPECT_STREQ(chosen.candidate.method->name, "polynomial");
    EXPECT_EQ(chosen.candidate.label, "quadratic");
    EXPECT_LT(chosen.rmse, 1e-8);
    ASSERT_EQ(result.cvPredicted.size(), 60u);
    const double x[3] = {0.5, 2500.0, 0.25};
    double y = 0.0;
    ASSERT_TRUE(result.fit.model->getSurface()->evaluate(x, &y));
    EXPECT_NEAR(y, quadratic(0.5, 2500.0, 0.25), 1e-8);
    // Every candidate was tried; those far behind the exact polynomial on their first folds
    // stopped there.
    EXPECT_GE(result.leaderboard.size(), 8u);
    size_t dropped = 0;
    for (const CandidateScore& entry : result.leaderboard) {
        if (entry.scored) continue;
        // rfind with position 0 tests for a prefix.
        EXPECT_EQ(entry.note.rfind("dropped after ", 0), 0u) << entry.note;
        ++dropped;
    }
    EXPECT_GT(dropped, 0u);

    // The same seed gives the same folds, the same scores.
    const AutoResult again = fitAuto(dataOf(values, 3), settings);
    ASSERT_EQ(again.leaderboard.size(), result.leaderboard.size());
    for (size_t i = 0; i < again.leaderboard.size(); ++i)
        EXPECT_EQ(again.leaderboard[i].rmse, result.leaderboard[i].rmse) << describe(again.leaderboard[i].candidate);
    EXPECT_EQ(again.cvPredicted, result.cvPredicted);

    const std::string text = leaderboardText(result);
    // The text opens with a tab-separated header, followed by the polynomial's row.
    EXPECT_EQ(text.rfind("method\toptions\tcv_rmse\tq2\tseconds\tnote\npolynomial\tformula=prm(c0)", 0), 0u) << text;
    EXPECT_NE(text.find("\tchosen\n"), std::string::npos);
}

TEST(AutoFit, KrigingWithTheParametersOfAFitIsThatFit) {
    // The folds of Kriging take the parameters of its fit on every sample as they are: given
    // them, a fit on the same samples is the same model, without a search.
    const std::vector<double> values =
        samplesOf(30, 2, [](const std::vector<double>& x) { return std::sin(5 * x[0]) * x[1]; });
    const MethodInfo& kriging = *findFitMethod("kriging");
    const FitResult searched = fitModel(kriging, {}, dataOf(values, 2));
    ASSERT_TRUE(searched.model) << searched.message;
    std::unique_ptr<ICommand> status(modelStatus(*searched.model));
    const ICommand* parameters = status->findCommand("PARAMETERS_DATA", 0, false);
    const IProperty* theta = parameters ? parameters->findProperty("theta", 0, false) : nullptr;
    ASSERT_TRUE(theta && theta->getSize() == 2);
    char list[64];
    // %.17g prints enough digits for each double to read back exactly, so the given theta equals
    // the searched one.
    std::snprintf(list, sizeof list, "%.17g,%.17g", cmd::valuesOf<double>(theta)[0], cmd::valuesOf<double>(theta)[1]);
    double nugget = 0.0;
    cmd::readDouble(parameters, "nugget", nugget);
    char nuggetText[32];
    std::snprintf(nuggetText, sizeof nuggetText, "%.17g", nugget);
    const FitResult given = fitModel(kriging, {{"theta", list}, {"nugget", nuggetText}}, dataOf(values, 2));
    ASSERT_TRUE(given.model) << given.message;
    for (double x0 : {0.1, 0.37, 0.9}) {
        const double x[2] = {x0, 1.0 - x0};
        double a = 0, b = 0;
        ASSERT_TRUE(searched.model->getSurface()->evaluate(x, &a) && given.model->getSurface()->evaluate(x, &b));
        EXPECT_NEAR(a, b, 1e-9 * (1 + std::fabs(a)));
    }
    // Three theta values for two inputs must be refused, with a message naming the mismatch.
    const FitResult wrong = fitModel(kriging, {{"theta", "1,2,3"}}, dataOf(values, 2));
    EXPECT_FALSE(wrong.model);
    EXPECT_NE(wrong.message.find("option theta: 3 values for 2 inputs"), std::string::npos) << wrong.message;
    // A negative value, a value that is not a number and a zero are each refused.
    for (const char* bad : {"1,-2", "1,x", "0,1"}) {
        const FitResult refused = fitModel(kriging, {{"theta", bad}}, dataOf(values, 2));
        EXPECT_FALSE(refused.model) << bad;
        EXPECT_NE(refused.message.find("option theta"), std::string::npos) << refused.message;
    }
}

TEST(AutoFit, SmoothFunctionPrefersAnInterpolatingMethod) {
    const std::vector<double> values =
        samplesOf(50, 2, [](const std::vector<double>& x) { return std::sin(6 * x[0]) + std::exp(x[1]); });
    const AutoResult result = fitAuto(dataOf(values, 2), AutoSettings{});
    expectRanked(result);
    const std::string chosen = result.leaderboard[result.chosen].candidate.method->name;
    EXPECT_TRUE(chosen == "kriging" || chosen == "rbf") << chosen;
}

// A budget this small leaves time to score only the first candidate; each other entry notes the
// budget.
TEST(AutoFit, BudgetKeepsTheFirstScoredCandidate) {
    const std::vector<double> values =
        samplesOf(40, 2, [](const std::vector<double>& x) { return x[0] * x[0] + std::cos(3 * x[1]); });
    AutoSettings settings;
    settings.budget = 1e-9;
    settings.threads = 1;
    const AutoResult result = fitAuto(dataOf(values, 2), settings);
    expectRanked(result);
    size_t scored = 0;
    for (const CandidateScore& entry : result.leaderboard) {
        scored += entry.scored;
        if (!entry.scored) {
            EXPECT_NE(entry.note.find("budget"), std::string::npos) << entry.note;
        }
    }
    EXPECT_EQ(scored, 1u);
}

TEST(AutoFit, FewSamplesLeaveOutTheMethodsTheyCannotFeed) {
    // 6 samples in 2 inputs: 4 or 5 to a fold, too few for a network or a quadratic.
    const std::vector<double> values = samplesOf(6, 2, [](const std::vector<double>& x) { return x[0] + x[1]; });
    // No candidate for such a small set may be a network or a quadratic.
    const std::vector<Candidate> candidates = autoCandidates(dataOf(values, 2), 4);
    for (const Candidate& candidate : candidates) {
        EXPECT_STRNE(candidate.method->name, "network");
        EXPECT_NE(candidate.label, "quadratic");
    }
    AutoSettings settings;
    settings.folds = 3;
    // With 3 folds, each training set holds 4 of the 6 samples.
    expectRanked(fitAuto(dataOf(values, 2), settings));
}

TEST(AutoFit, RefusesWhatItCannotChooseFor) {
    std::vector<double> values = samplesOf(20, 2, [](const std::vector<double>& x) { return x[0]; });
    struct Case {
        const char* label;
        FitData data;
        size_t folds;
        const char* reason;
    };
    FitData twoOutputs = dataOf(values, 1);
    twoOutputs.nOutputs = 2;
    // The same 60 values read as 1 input and 2 outputs, 3 per row, give 20 points.
    twoOutputs.nPoints = values.size() / 3;
    std::vector<double> withNaN = values;
    // With 3 values per row, index 7 is the second column of the third row, hence "point 3" in the
    // message.
    withNaN[7] = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"two outputs", twoOutputs, 5, "one output a model"},
        {"too many folds", dataOf(values, 2), 21, "2 to 20 folds"},
        {"one fold", dataOf(values, 2), 1, "2 to 20 folds"},
        {"not a number", dataOf(withNaN, 2), 5, "point 3: a value is not a finite number"},
    };
    for (const Case& c : cases) {
        AutoSettings settings;
        settings.folds = c.folds;
        const AutoResult result = fitAuto(c.data, settings);
        EXPECT_FALSE(result.fit.model) << c.label;
        EXPECT_NE(result.fit.message.find(c.reason), std::string::npos) << c.label << ": " << result.fit.message;
    }
    AutoSettings settings;
    std::string error;
    // A budget of 0 is refused.
    EXPECT_FALSE(readAutoOptions({{"budget", "0"}}, settings, error));
    EXPECT_NE(error.find("budget"), std::string::npos) << error;
    // folds is not taken as an auto option here, even though AutoSettings has such a field.
    EXPECT_FALSE(readAutoOptions({{"folds", "3"}}, settings, error));
    EXPECT_NE(error.find("unknown option 'folds' for method auto"), std::string::npos) << error;
    // Option names match regardless of case.
    EXPECT_TRUE(readAutoOptions({{"BUDGET", "2.5"}}, settings, error)) << error;
    EXPECT_EQ(settings.budget, 2.5);
}

}  // namespace

// With 60 samples, no option, "auto" or "none" all give exact Kriging, while "LOCAL" gives
// LocalKriging; none of them adds a note.
TEST(KrigingForm, TheApproximationFollowsTheOptionAndTheSampleCount) {
    const std::vector<double> values =
        samplesOf(60, 2, [](const std::vector<double>& x) { return std::sin(5 * x[0]) * x[1]; });
    const MethodInfo& kriging = *findFitMethod("kriging");
    struct Case {
        const char* approximation;
        const char* method;
        bool noted;
    } cases[] = {{nullptr, "Kriging", false},
                 {"auto", "Kriging", false},
                 {"none", "Kriging", false},
                 {"LOCAL", "LocalKriging", false}};
    for (const Case& c : cases) {
        OptionList options;
        if (c.approximation) options.emplace_back("approximation", c.approximation);
        const FitResult fitted = fitModel(kriging, options, dataOf(values, 2));
        ASSERT_TRUE(fitted.model) << fitted.message;
        EXPECT_STREQ(fitted.model->getSurface()->getFactoryName(), c.method);
        EXPECT_EQ(fitted.note.empty(), !c.noted);
        // Exact definitions stay as they were: the option is not stored.
        EXPECT_EQ(fitted.model->getDefinition()->findProperty("approximation", 0, false), nullptr);
    }
    // An unknown approximation value is refused, with a message listing the accepted choices.
    const FitResult wrong = fitModel(kriging, {{"approximation", "sparse"}}, dataOf(values, 2));
    EXPECT_NE(wrong.message.find("is not one of"), std::string::npos) << wrong.message;
}

TEST(KrigingForm, ManySamplesGoLocalAndExactIsRefusedWhenItCannotFit) {
    const std::vector<double> values =
        samplesOf(6000, 2, [](const std::vector<double>& x) { return std::sin(5 * x[0]) * x[1]; });
    const MethodInfo& kriging = *findFitMethod("kriging");
    // 6000 samples go to LocalKriging even without an approximation option, and the note cites the
    // sample count.
    const FitResult local = fitModel(kriging, {{"subset", "200"}, {"neighbours", "20"}}, dataOf(values, 2));
    ASSERT_TRUE(local.model) << local.message;
    EXPECT_STREQ(local.model->getSurface()->getFactoryName(), "LocalKriging");
    EXPECT_NE(local.note.find("6000 samples"), std::string::npos) << local.note;
    // Asked for exact Kriging of more samples than memory holds matrices of, the fit says so
    // before it allocates anything (the samples are not even read).
    FitData huge{1, 1, 50000000, nullptr, {}, {}};
    const FitResult refused = fitModel(kriging, {{"approximation", "none"}}, huge);
    EXPECT_FALSE(refused.model);
    EXPECT_NE(refused.message.find("exact Kriging of 50000000 samples needs"), std::string::npos) << refused.message;
    // 1000 inputs and a billion samples are refused under the default option as well, with an
    // estimate of what would be needed.
    FitData hopeless{1000, 1, 1000000000, nullptr, {}, {}};
    const FitResult tooMany = fitModel(kriging, {}, hopeless);
    EXPECT_NE(tooMany.message.find("Kriging of 1000000000 samples needs about"), std::string::npos) << tooMany.message;
}
