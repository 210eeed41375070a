// The user polynomial and user parametric surfaces through the library's exports, with real
// formula evaluators as the model library makes them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <approxlib/rspsrf.h>
#include <expression/exprevaluator.h>

#include "surface_support.h"

namespace {

using namespace surfacetest;
using EvaluatorPtr = std::unique_ptr<ExprEvaluator>;

// The user polynomial surface uses this text both as its result text and as a level-2 message
// whenever the samples cannot be used. The cases below that produce it are a single point for two
// parameters, samples of two inputs, a NaN output, an infinite input, and no samples at all.
const char* const kPolyNotBuilt =
    "Unable to build Polynomial based Response Surface. Provided set of sample points is not compatible with "
    "declared number of inputs and outputs or not enough sample points.";
// The parametric surface uses this text for unusable samples. It is checked below for an empty
// table, samples of two inputs and a NaN input, each of which leaves the parameters at their
// starting values.
const char* const kPrmNotBuilt =
    "Unable to build General User Defined Response Surface. Provided set of sample points is not compatible with "
    "declared number of inputs and outputs.";
// Result text for build status 1. The parametric surface also sends it as a level-0 message after
// the message giving why the fit ended.
const std::string kPrmBuilt = "User Defined Approximation built successfully";
// Result text for build status 2, sent as a level-1 message.
const std::string kPrmWarnings = "User Defined Approximation has been built (but with one or more warnings)";

// The caller keeps the evaluator through the unique_ptr. The tests declare it before the surface
// that is given it, so it is destroyed after that surface.
EvaluatorPtr formula(const char* text, std::vector<std::string> inputs, std::vector<std::string> parameters) {
    return std::make_unique<ExprEvaluator>(text, inputs, parameters);
}

// A builder that lets fits run (for a number of questions, or always) and keeps the
// summary it is sent.
class FitBuilder : public RecordingBuilder {
public:
    // With n of 0 or more, the first n isRunning calls answer true and the next answers false. For
    // example, 0 refuses the first question, and 2 lets two through and refuses the third.
    long answersLeft = -1;  // negative: always running
    // Names given to reportResult, in the order they came; the statistics tests expect exactly
    // {"summary"}.
    std::vector<std::string> reports;
    // A clone of the last data sent, kept so the test can read it after build has returned.
    CommandPtr summary;
    // The negative test comes first, so an always-running builder never decrements and stays
    // negative.
    bool isRunning() override { return answersLeft < 0 || answersLeft-- > 0; }
    // Accepts every report and replaces any earlier summary with a clone of the new data.
    bool reportResult(const char* name, ICommand* data) override {
        reports.push_back(name);
        summary.reset(data->clone());
        return true;
    }
};

// The definition always declares one input. Extra properties, such as statistics or the fit
// limits, go into the same definition.
SurfacePtr createUser(const char* method, kvRss::IEvaluator* evaluator, std::vector<IProperty*> extra = {},
                      kvRss::IMessanger* messenger = nullptr) {
    // Every factory call in this file is preceded by rssStartup.
    rssStartup(nullptr);
    CommandPtr def = definition(1, std::move(extra));
    return SurfacePtr(createResponseSurface(method, def.get(), messenger, evaluator));
}

// Build writes fitted values back into the evaluator, so reading its parameters in index order is
// how the tests see a fit. A refused build must leave these values as they were.
std::vector<double> parametersOf(const kvRss::IEvaluator& evaluator) {
    std::vector<double> values;
    for (size_t k = 0; k < evaluator.getNParameters(); ++k) values.push_back(evaluator.getParameter(k));
    return values;
}

// y starts at -12345, so a failed evaluation shows that sentinel in the value as well as failing
// the test.
double at(kvRss::IRspSrf& surface, double x) {
    double y = -12345;
    EXPECT_TRUE(surface.evaluate(&x, &y)) << x;
    return y;
}

// Names come back in stored order, so the comparisons below also check the order a surface writes
// its properties in.
std::vector<std::string> propertyNames(const ICommand* command) {
    std::vector<std::string> names;
    for (size_t i = 0; i < command->getNProperties(); ++i) names.push_back(command->getProperty(i)->getName());
    return names;
}

// -999.0 marks a property that is missing or is not PT_DOUBLE. A NaN stored as a double, as for
// STD with no degree of freedom, is returned as NaN.
double number(const ICommand* command, const char* name) {
    const IProperty* p = property(command, name);
    return p && p->getType() == PT_DOUBLE ? cmd::valueOf<double>(p) : -999.0;
}

// Both factories refuse a definition without a usable nInputs. They also refuse an evaluator that
// is null or that lacks inputs or parameters. Each refusal sends exactly one level-2 message to
// the messenger and returns null.
TEST(UserFactories, SurfacesNeedAnInputCountAndAFormulaWithInputsAndParameters) {
    const std::string noInputs = "2:Unable to create Polynomial approximation. No Inputs have been defiend.";
    const std::string polyFormula =
        "2:Unable to create Polynomial approximation. Provided IEvaluator either has no Inputs defiend or has no "
        "Parameters defined.";
    // The parametric factory calls itself a Least Square approximation in this message.
    const std::string prmFormula =
        "2:Unable to create Least Square approximation. Provided IEvaluator either has no Inputs defiend or has no "
        "Parameters defined.";
    EvaluatorPtr good = formula("a+b*x", {"x"}, {"a", "b"});
    EvaluatorPtr noParameters = formula("2*x", {"x"}, {});
    EvaluatorPtr noInputsFormula = formula("a", {}, {"a"});
    struct Case {
        const char* what;
        CommandPtr def;
        kvRss::IEvaluator* evaluator;
        std::string polyMessage, prmMessage;
    };
    // The first two cases pair a good formula with a bad nInputs, so only that check can fail
    // them. A DOUBLE named nInputs counts the same as none at all.
    Case cases[] = {
        {"no nInputs", definition(0), good.get(), noInputs, noInputs},
        {"nInputs not an INT", definition(0, {newDoubleProperty("nInputs", 1)}), good.get(), noInputs, noInputs},
        {"no evaluator", definition(1), nullptr, polyFormula, prmFormula},
        {"no parameters", definition(1), noParameters.get(), polyFormula, prmFormula},
        {"no inputs", definition(1), noInputsFormula.get(), polyFormula, prmFormula},
    };
    rssStartup(nullptr);
    // Each case's definition is reused for both factories, so one factory's failed creation does
    // not spoil it for the other.
    for (Case& c : cases) {
        RecordingBuilder poly, prm;
        EXPECT_EQ(createResponseSurface("UserPolyRspSrf", c.def.get(), &poly, c.evaluator), nullptr) << c.what;
        EXPECT_EQ(createResponseSurface("UserPrmRspSrf", c.def.get(), &prm, c.evaluator), nullptr) << c.what;
        EXPECT_EQ(poly.messages, std::vector<std::string>{c.polyMessage}) << c.what;
        EXPECT_EQ(prm.messages, std::vector<std::string>{c.prmMessage}) << c.what;
    }

    // The definition's count is not what the surface uses: the formula's is.
    for (const char* method : {"userpolyrspsrf", "USERPRMRSPSRF"}) {
        // The definition declares 7 inputs against a formula of one, and creation still succeeds
        // without a message. The method names are spelled in lower and upper case here, so the
        // lookup ignores case.
        CommandPtr def = definition(7);
        RecordingBuilder quiet;
        SurfacePtr surface(createResponseSurface(method, def.get(), &quiet, good.get()));
        ASSERT_NE(surface, nullptr) << method;
        EXPECT_TRUE(quiet.messages.empty());
        EXPECT_EQ(surface->getNInputs(), 1u);
        EXPECT_EQ(surface->getNOutputs(), 1u);
        // A newly created surface has build status 0.
        EXPECT_EQ(surface->getBuildStatus(), 0u);
        auto* withEvaluator = dynamic_cast<kvRss::IWithEvaluator*>(surface.get());
        ASSERT_NE(withEvaluator, nullptr);
        // The surface hands back the very evaluator it was given, not a copy.
        EXPECT_EQ(withEvaluator->getEvaluator(), good.get());
    }
    // getFactoryName gives the canonical spelling. Each temporary surface is destroyed at the end
    // of its statement, while good is still alive.
    EXPECT_STREQ(createUser("UserPolyRspSrf", good.get())->getFactoryName(), "UserPolyRspSrf");
    EXPECT_STREQ(createUser("UserPrmRspSrf", good.get())->getFactoryName(), "UserPrmRspSrf");
}

TEST(UserSurfaces, EvaluatingIsEvaluatingTheFormulaWithoutABuild) {
    for (const char* method : {"UserPolyRspSrf", "UserPrmRspSrf"}) {
        // The parameters start at 1, so at x = 3 the formula gives 1 + 1/(3-1) = 1.5.
        EvaluatorPtr ev = formula("a+b/(x-1)", {"x"}, {"a", "b"});
        SurfacePtr surface = createUser(method, ev.get());
        EXPECT_EQ(at(*surface, 3), 1.5) << method << ": the parameters start at 1";
        // Setting b to 4 directly on the evaluator changes the next value to 1 + 4/2 = 3, so
        // evaluate reads the parameters at the time of the call.
        ev->setParameter(1, 4.0);
        EXPECT_EQ(at(*surface, 3), 3.0) << method;

        // At x = 1 the divisor is zero. The call must fail and leave y at 42.
        double x = 1, y = 42;
        EXPECT_FALSE(surface->evaluate(&x, &y)) << method << ": division by zero";
        EXPECT_EQ(y, 42);
        EXPECT_FALSE(surface->evaluate(nullptr, &y));
        EXPECT_FALSE(surface->evaluate(&x, nullptr));
    }
}

TEST(UserSurfaces, ManyPointsAtOnceAreThePointsOneByOne) {
    // A division by zero fails its point, which keeps its output; 0 * inf is a NaN the
    // formula gives, a computed point; the rest are values, bit for bit evaluate's.
    EvaluatorPtr ev = formula("a+b/(x-1)+0*c", {"x"}, {"a", "b", "c"});
    SurfacePtr surface = createUser("UserPrmRspSrf", ev.get());
    ev->setParameter(1, 4.0);
    // Block evaluation is a separate interface, reached by dynamic_cast.
    auto* block = dynamic_cast<kvRss::IWithBlockEvaluation*>(surface.get());
    ASSERT_NE(block, nullptr);
    std::vector<double> x(100);
    // Every p with p % 10 == 1 (1, 11, …, 91) is exactly 1, where the divisor is zero, giving ten
    // failing points. The rest are 0.37 p, for example 0 and 0.74.
    for (size_t p = 0; p < x.size(); ++p) x[p] = p % 10 == 1 ? 1.0 : 0.37 * double(p);
    // c = 1 leaves 0*c at 0. With c infinite, 0*c is NaN at every point the division allows.
    for (double c : {1.0, std::numeric_limits<double>::infinity()}) {
        ev->setParameter(2, c);
        // y and ok are prefilled with 42 and 9, so any slot that evaluateBlock leaves untouched,
        // or sets to a flag other than 0 or 1, shows up.
        std::vector<double> y(x.size(), 42.0);
        std::vector<unsigned char> ok(x.size(), 9);
        block->evaluateBlock(x.data(), x.size(), y.data(), ok.data());
        for (size_t p = 0; p < x.size(); ++p) {
            double one = 42.0;
            const bool computed = surface->evaluate(&x[p], &one);
            EXPECT_EQ(ok[p], computed ? 1 : 0) << p;
            // memcmp compares bytes, so NaN results must match bit for bit (== would always fail
            // for NaN). Failed points must also keep the same 42.
            EXPECT_TRUE(std::memcmp(&y[p], &one, sizeof one) == 0) << p << ": " << y[p] << " against " << one;
            if (c == 1.0 && p % 10 != 1) {
                EXPECT_TRUE(computed && std::isfinite(one)) << p;
            }
            if (std::isinf(c)) {
                // With c infinite, the zero-divisor points fail and every other point is computed
                // as NaN.
                EXPECT_TRUE(p % 10 == 1 ? !computed : computed && std::isnan(one)) << p;
            }
        }
    }
}

TEST(UserPoly, FitsFormulasLinearInTheirParameters) {
    struct Case {
        const char* text;
        std::vector<std::string> parameters;
        std::vector<std::vector<double>> points;
        std::vector<double> expected;
        double tolerance;
    };
    std::vector<std::vector<double>> curve;
    // Eleven points, x from -2 to 3 in steps of 0.5, taken exactly from 2 sin x - x² + 0.5, so c =
    // 2, d = -1 and e = 0.5 are recovered to 1e-9.
    for (double x = -2; x <= 3; x += 0.5) curve.push_back({x, 2 * std::sin(x) - x * x + 0.5});
    // In the second case, mean x is 1.5 and mean y is 1. Sxy = 1.5 + 0 + 0 + 1.5 = 3 and Sxx = 5,
    // so b = 0.6 and a = 1 - 0.6·1.5 = 0.1.
    const Case cases[] = {
        {"a+b*x", {"a", "b"}, {{0, 1}, {1, 3}, {2, 5}}, {1, 2}, 1e-12},
        // Least squares through points off the line: a = 0.1, b = 0.6.
        {"a+b*x", {"a", "b"}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}, {0.1, 0.6}, 1e-12},
        // Nonlinear in the input, linear in the parameters.
        {"c*sin(x)+d*x^2+e", {"c", "d", "e"}, curve, {2, -1, 0.5}, 1e-9},
    };
    for (const Case& c : cases) {
        EvaluatorPtr ev = formula(c.text, {"x"}, c.parameters);
        SurfacePtr surface = createUser("UserPolyRspSrf", ev.get());
        TableSamples samples(1, 1, c.points);
        FitBuilder builder;
        // build returns the new build status; 1 is success. The builder receives the same code
        // with its text through setResult.
        EXPECT_EQ(surface->build(&builder, &samples), 1u) << c.text;
        EXPECT_EQ(surface->getBuildStatus(), 1u);
        EXPECT_EQ(builder.code, 1u);
        EXPECT_EQ(builder.text, "Polynomial based Response Surface built successfully.");
        EXPECT_TRUE(builder.messages.empty());
        // Without a statistics entry in the definition, the surface reports nothing.
        EXPECT_TRUE(builder.reports.empty()) << "no statistics unless asked for";
        const std::vector<double> fitted = parametersOf(*ev);
        for (size_t k = 0; k < c.expected.size(); ++k)
            EXPECT_NEAR(fitted[k], c.expected[k], c.tolerance) << c.text << " " << c.parameters[k];
    }
}

TEST(UserPoly, BuildsWithoutAResultKeepTheParameters) {
    const std::string formulaFails =
        "Unable to build Polynomial based Response Surface. The formula cannot be evaluated at every sample point.";
    const std::string singular =
        "Unable to build Polynomial based Response Surface. The sample points do not determine every parameter of "
        "the formula (singular regression matrix).";
    const std::string interrupted =
        "Unable to build Polynomial based Response Surface. Regression process has been interrupted as per "
        "user-request.";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        const char* text;
        std::vector<std::vector<double>> points;
        size_t nInputs;
        long answers;
        std::string message;
    };
    // answers -1 keeps the builder running. 0 refuses its first isRunning call and 2 refuses its
    // third; both of these end in the interrupted message. In a*x+b*x both parameters multiply the
    // same column x, which the singular case relies on. a+b/x cannot be evaluated at x = 0.
    const Case cases[] = {
        {"fewer points than parameters", "a+b*x", {{0, 1}}, 1, -1, kPolyNotBuilt},
        {"samples of two inputs", "a+b*x", {{0, 0, 1}, {1, 1, 3}}, 2, -1, kPolyNotBuilt},
        {"an output that is no number", "a+b*x", {{0, 1}, {1, nan}, {2, 5}}, 1, -1, kPolyNotBuilt},
        {"an input that is infinite", "a+b*x", {{0, 1}, {HUGE_VAL, 3}}, 1, -1, kPolyNotBuilt},
        {"formula fails at a sample", "a+b/x", {{0, 1}, {1, 3}, {2, 5}}, 1, -1, formulaFails},
        {"parameters the samples cannot tell apart", "a*x+b*x", {{0, 1}, {1, 3}, {2, 5}}, 1, -1, singular},
        {"stopped at the first point", "a+b*x", {{0, 1}, {1, 3}, {2, 5}}, 1, 0, interrupted},
        {"stopped at the last point", "a+b*x", {{0, 1}, {1, 3}, {2, 5}}, 1, 2, interrupted},
    };
    for (const Case& c : cases) {
        EvaluatorPtr ev = formula(c.text, {"x"}, {"a", "b"});
        // The parameters are moved off their starting 1s, so a failed build can be shown to leave
        // 7 and 8 in place.
        ev->setParameter(0, 7);
        ev->setParameter(1, 8);
        SurfacePtr surface = createUser("UserPolyRspSrf", ev.get());
        TableSamples samples(c.nInputs, 1, c.points);
        FitBuilder builder;
        builder.answersLeft = c.answers;
        // Every failure gives status 3, one level-2 message and the same text as the result.
        EXPECT_EQ(surface->build(&builder, &samples), 3u) << c.what;
        EXPECT_EQ(surface->getBuildStatus(), 3u) << c.what;
        EXPECT_EQ(builder.messages, std::vector<std::string>{"2:" + c.message}) << c.what;
        EXPECT_EQ(builder.code, 3u);
        EXPECT_EQ(builder.text, c.message);
        EXPECT_EQ(parametersOf(*ev), (std::vector<double>{7, 8})) << c.what;
    }
    EvaluatorPtr ev = formula("a+b*x", {"x"}, {"a", "b"});
    FitBuilder builder;
    // Null samples count as unusable samples and get the same message.
    EXPECT_EQ(createUser("UserPolyRspSrf", ev.get())->build(&builder, nullptr), 3u);
    EXPECT_EQ(builder.text, kPolyNotBuilt);
}

TEST(UserPrm, FitsAFormulaByNonlinearLeastSquares) {
    std::vector<std::vector<double>> points;
    // Eight points, x from 0 to 3.5 in steps of 0.5, taken exactly from 2 e^(0.5x), so the fit
    // should find a = 2 and b = 0.5.
    for (double x = 0; x <= 3.5; x += 0.5) points.push_back({x, 2 * std::exp(0.5 * x)});
    TableSamples samples(1, 1, points);
    EvaluatorPtr ev = formula("a*exp(b*x)", {"x"}, {"a", "b"});
    SurfacePtr surface = createUser("UserPrmRspSrf", ev.get());
    FitBuilder builder;
    EXPECT_EQ(surface->build(&builder, &samples), 1u);
    EXPECT_EQ(surface->getBuildStatus(), 1u);
    // Why the fit ended, then the result.
    ASSERT_EQ(builder.messages.size(), 2u);
    // rfind with position 0 is a prefix test: it returns 0 only if the message starts with the
    // text.
    EXPECT_EQ(builder.messages[0].rfind("0:Least squares converged: Convergence reached on ", 0), 0u)
        << builder.messages[0];
    EXPECT_NE(builder.messages[0].find(" iterations, "), std::string::npos) << builder.messages[0];
    EXPECT_EQ(builder.messages[1], "0:" + kPrmBuilt);
    EXPECT_EQ(builder.code, 1u);
    EXPECT_EQ(builder.text, kPrmBuilt);
    EXPECT_NEAR(ev->getParameter(0), 2.0, 2e-3);
    EXPECT_NEAR(ev->getParameter(1), 0.5, 2e-3);
    EXPECT_NEAR(at(*surface, 1.0), 2 * std::exp(0.5), 1e-3);
}

// Exact derivatives where the formula has them, differences where it has a step (floor)
// or runs through the parser (a matrix built-in): the same fit either way.
TEST(UserPrm, FitsWithExactDerivativesOrDifferences) {
    std::vector<std::vector<double>> points;
    // Fifteen points, x from 0 to 3.5 in steps of 0.25, with a small 0.01 sin 7x ripple, so the
    // fit cannot be exact and the three derivative schemes are compared on a real minimum.
    for (double x = 0; x <= 3.5; x += 0.25) points.push_back({x, 2 * std::exp(0.5 * x) + 0.01 * std::sin(7 * x)});
    std::vector<std::vector<double>> fitted;
    for (const char* text : {"a*exp(b*x)", "a*exp(b*x)+0*floor(x)", "a*exp(b*x)+0*tr(x)"}) {
        TableSamples samples(1, 1, points);
        EvaluatorPtr ev = formula(text, {"x"}, {"a", "b"});
        SurfacePtr surface = createUser("UserPrmRspSrf", ev.get());
        FitBuilder builder;
        EXPECT_EQ(surface->build(&builder, &samples), 1u) << text;
        fitted.push_back(parametersOf(*ev));
    }
    // Each later fit must agree with the exact-derivative fit to a relative 1e-5 in both
    // parameters.
    for (size_t k = 1; k < fitted.size(); ++k)
        for (size_t j = 0; j < 2; ++j) EXPECT_NEAR(fitted[k][j], fitted[0][j], 1e-5 * std::fabs(fitted[0][j]));
}

TEST(UserPrm, StopsAndFailuresKeepTheParametersAndTheStatus) {
    const std::vector<std::vector<double>> line = {{0, 1}, {1, 3}, {2, 5}};
    struct Case {
        const char* what;
        const char* text;
        long answers;
        std::string message;
    };
    // answers 0 stops before any step and 1 stops after one question. a+b/(x-x) divides by zero at
    // every sample, and a+b/(x-1) only at the line's x = 1. Stops are sent at level 1 and errors
    // at level 2.
    const Case cases[] = {
        {"stopped at once", "a+b*x", 0,
         "1:Least Square Procedure to build User Defined Approximation has been terminated by user request. Using "
         "existing status."},
        {"stopped during the fit", "a+b*x", 1,
         "1:Least Square Procedure to build User Defined Approximation has been terminated by user request. Using "
         "existing status."},
        {"formula fails at every sample", "a+b/(x-x)", -1,
         "2:An error is occurred while building User Defined Approximation. Using existing status."},
        {"formula fails at one sample", "a+b/(x-1)", -1,
         "2:An error is occurred while building User Defined Approximation. Using existing status."},
    };
    for (const Case& c : cases) {
        // A round trip through getStatus and setStatus may leave a different build status than a
        // new surface has, so the case is run from both starting points, with before read
        // afterwards.
        for (bool restoredFirst : {false, true}) {
            EvaluatorPtr ev = formula(c.text, {"x"}, {"a", "b"});
            SurfacePtr surface = createUser("UserPrmRspSrf", ev.get());
            if (restoredFirst) {
                CommandPtr status(surface->getStatus());
                ASSERT_TRUE(surface->setStatus(status.get()));
            }
            // The parameters are set after the restore, so the restore cannot overwrite the 7 and
            // 8 that the build must keep.
            ev->setParameter(0, 7);
            ev->setParameter(1, 8);
            TableSamples samples(1, 1, line);
            FitBuilder builder;
            builder.answersLeft = c.answers;
            const unsigned before = surface->getBuildStatus();
            EXPECT_EQ(surface->build(&builder, &samples), before) << c.what;
            EXPECT_EQ(surface->getBuildStatus(), before) << c.what;
            EXPECT_EQ(builder.messages, std::vector<std::string>{c.message}) << c.what;
            // 99 is RecordingBuilder's initial code, so it shows that setResult was never called.
            EXPECT_EQ(builder.code, 99u) << c.what << ": no result is recorded";
            EXPECT_EQ(parametersOf(*ev), (std::vector<double>{7, 8})) << c.what;
        }
    }

    // Samples that do not fit the surface fail the build as every method's do.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The three tables are an empty one, one of two inputs, and one with a NaN input.
    for (const TableSamples& bad :
         {TableSamples(1, 1, {}), TableSamples(2, 1, {{0, 0, 1}}), TableSamples(1, 1, {{0, 1}, {nan, 2}})}) {
        EvaluatorPtr ev = formula("a+b*x", {"x"}, {"a", "b"});
        SurfacePtr surface = createUser("UserPrmRspSrf", ev.get());
        FitBuilder builder;
        // The list's elements are const, so each table is copied into a local before its address
        // is passed to build.
        TableSamples samples = bad;
        EXPECT_EQ(surface->build(&builder, &samples), 3u);
        EXPECT_EQ(builder.messages, std::vector<std::string>{std::string("2:") + kPrmNotBuilt});
        EXPECT_EQ(builder.code, 3u);
        // The fit never started, so the parameters stay at the evaluator's starting 1s.
        EXPECT_EQ(parametersOf(*ev), (std::vector<double>{1, 1}));
    }
}

TEST(UserPrm, AnUnfinishedFitIsBuiltWithWarnings) {
    // The parameter has no effect on the formula, so no step can get anywhere.
    EvaluatorPtr ev = formula("x+0*a", {"x"}, {"a"});
    // Statistics are asked for, so a summary is sent even though the build only ends with
    // warnings.
    SurfacePtr surface = createUser("UserPrmRspSrf", ev.get(), {newBoolProperty("statistics", true)});
    TableSamples samples(1, 1, {{0, 1}, {1, 3}});
    FitBuilder builder;
    // An unfinished fit gives status 2, not the failure status 3.
    EXPECT_EQ(surface->build(&builder, &samples), 2u);
    EXPECT_EQ(surface->getBuildStatus(), 2u);
    ASSERT_EQ(builder.messages.size(), 2u);
    EXPECT_EQ(builder.messages[0].rfind("1:Least squares stopped: No improvement on the residual function", 0), 0u)
        << builder.messages[0];
    EXPECT_EQ(builder.messages[1], "1:" + kPrmWarnings);
    EXPECT_EQ(builder.code, 2u);
    EXPECT_EQ(builder.text, kPrmWarnings);
    ASSERT_NE(builder.summary, nullptr);
    // The summary's lstsqrmsg gives the reason in full, while the message only has to start with
    // it.
    const char* why = cmd::readString(builder.summary.get(), "lstsqrmsg");
    ASSERT_NE(why, nullptr);
    EXPECT_STREQ(why, "No improvement on the residual function and up-hill direction.");
}

TEST(UserPrm, FitLimitsComeFromTheDefinition) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each bad entry is put into the definition on its own. The factory refuses it with the shared
    // reason that follows "Unable to create Least Square approximation: ".
    const struct {
        const char* what;
        IProperty* entry;
        const char* reason;
    } refused[] = {
        {"zero objective tolerance", newDoubleProperty("objectiveTolerance", 0),
         "the tolerances must be numbers above 0 and below 1"},
        {"negative variable tolerance", newDoubleProperty("variableTolerance", -1e-4),
         "the tolerances must be numbers above 0 and below 1"},
        {"tolerance of one", newDoubleProperty("objectiveTolerance", 1),
         "the tolerances must be numbers above 0 and below 1"},
        {"not a number", newDoubleProperty("variableTolerance", nan),
         "the tolerances must be numbers above 0 and below 1"},
        {"negative residual tolerance", newDoubleProperty("residualTolerance", -1),
         "the residual tolerance must be a number of at least 0 and below 1"},
        {"no iterations", newInt32Property("maxIterations", 0),
         "the iteration and evaluation limits must be whole numbers of at least 1"},
        {"evaluations as text", newStringProperty("maxEvaluations", "many"),
         "the iteration and evaluation limits must be whole numbers of at least 1"},
        {"unknown solver", newStringProperty("solver", "newton"), "the solver must be trustregion or linesearch"},
    };
    for (const auto& c : refused) {
        EvaluatorPtr ev = formula("a*exp(b*x)", {"x"}, {"a", "b"});
        RecordingBuilder messenger;
        // The factory returns null, and the messenger it was given receives exactly one level-2
        // message.
        EXPECT_EQ(createUser("UserPrmRspSrf", ev.get(), {c.entry}, &messenger), nullptr) << c.what;
        EXPECT_EQ(
            messenger.messages,
            std::vector<std::string>{std::string("2:Unable to create Least Square approximation: ") + c.reason + "."})
            << c.what;
    }

    // A limit that ends the fit early makes it a fit with warnings, with the reason; a
    // tighter tolerance than the default a closer one.
    std::vector<std::vector<double>> points;
    // Eight points, x from 0 to 3.5 in steps of 0.5, with a 0.01 sin 9x ripple, so the tolerance
    // settings make a measurable difference to the residual.
    for (double x = 0; x <= 3.5; x += 0.5) points.push_back({x, 2 * std::exp(0.5 * x) + 0.01 * std::sin(9 * x)});
    // Builds a fresh a*exp(b*x) surface from the given entries. It returns the build status and
    // the sum of squared residuals over the sample points.
    const auto fit = [&](std::vector<IProperty*> entries, FitBuilder& builder) {
        TableSamples samples(1, 1, points);
        EvaluatorPtr ev = formula("a*exp(b*x)", {"x"}, {"a", "b"});
        SurfacePtr surface = createUser("UserPrmRspSrf", ev.get(), std::move(entries));
        EXPECT_NE(surface, nullptr);
        const unsigned status = surface ? surface->build(&builder, &samples) : 0;
        double sum = 0;
        for (const auto& p : points) sum += std::pow(at(*surface, p[0]) - p[1], 2);
        return std::make_pair(status, sum);
    };
    FitBuilder once;
    // A limit of one iteration ends the fit early, which gives status 2.
    EXPECT_EQ(fit({newInt32Property("maxIterations", 1)}, once).first, 2u);
    ASSERT_FALSE(once.messages.empty());
    EXPECT_EQ(once.messages[0].rfind("1:Least squares stopped: Maximum number of iterations exceeded; the fit ended on "
                                     "its limit of 1 iteration a run (option iterations); 2 runs, 2 iterations, ",
                                     0),
              0u)
        << once.messages[0] << ": one iteration in each of the two trust-region runs";
    // The line search, as fits were made before the trust region: one iteration is the start.
    FitBuilder searched;
    // The solver entry selects the line search, whose message reports a single iteration and a
    // single evaluation.
    EXPECT_EQ(fit({newStringProperty("solver", "linesearch"), newInt32Property("maxIterations", 1)}, searched).first,
              2u);
    ASSERT_FALSE(searched.messages.empty());
    EXPECT_NE(searched.messages[0].find("; 1 iteration, 1 evaluation, "), std::string::npos) << searched.messages[0];
    FitBuilder usual, tight;
    // Loose tolerances of 0.1 end the fit sooner. It is compared against zero residual tolerance
    // and 1e-10 tolerances, which must converge (status 1) to a smaller sum.
    const auto loose =
        fit({newDoubleProperty("objectiveTolerance", 0.1), newDoubleProperty("variableTolerance", 0.1)}, usual);
    const auto close = fit({newDoubleProperty("objectiveTolerance", 1e-10),
                            newDoubleProperty("variableTolerance", 1e-10), newDoubleProperty("residualTolerance", 0)},
                           tight);
    EXPECT_EQ(close.first, 1u) << tight.messages[0];
    EXPECT_LT(close.second, loose.second);
}

TEST(UserSurfaces, StatisticsWhenTheDefinitionAsksForThem) {
    // The least-squares line is 0.1 + 0.6x. Its residuals are -0.1, 0.3, -0.3 and 0.1, so ESS =
    // 0.2. With N - p - 1 = 1, STD = 0.2. The total sum of squares about the mean 1 is 2, so R2 =
    // 1 - 0.2/2 = 0.9.
    const std::vector<std::vector<double>> points = {{0, 0}, {1, 1}, {2, 1}, {3, 2}};
    {
        EvaluatorPtr ev = formula("a+b*x", {"x"}, {"a", "b"});
        SurfacePtr surface = createUser("UserPolyRspSrf", ev.get(), {newBoolProperty("statistics", true)});
        TableSamples samples(1, 1, points);
        FitBuilder builder;
        ASSERT_EQ(surface->build(&builder, &samples), 1u);
        EXPECT_EQ(builder.reports, std::vector<std::string>{"summary"});
        ASSERT_NE(builder.summary, nullptr);
        const ICommand* s = builder.summary.get();
        // The summary has no kind.
        EXPECT_EQ(s->getKind(), nullptr);
        EXPECT_EQ(propertyNames(s), (std::vector<std::string>{"npoints", "STD", "ESS", "R2", "prm_0", "prm_1"}));
        EXPECT_EQ(integer(s, "npoints"), 4);
        EXPECT_NEAR(number(s, "STD"), 0.2, 1e-12) << "SSE over N - p - 1";
        EXPECT_NEAR(number(s, "ESS"), 0.2, 1e-12);
        EXPECT_NEAR(number(s, "R2"), 0.9, 1e-12);
        EXPECT_NEAR(number(s, "prm_0"), 0.1, 1e-12);
        EXPECT_NEAR(number(s, "prm_1"), 0.6, 1e-12);
    }
    {
        // Three points leave no degree of freedom for the error estimate.
        EvaluatorPtr ev = formula("a+b*x", {"x"}, {"a", "b"});
        // Three points and two parameters give N - p - 1 = 0, so STD is NaN. The points lie on a
        // line, so R2 is 1.
        SurfacePtr surface = createUser("UserPolyRspSrf", ev.get(), {newBoolProperty("statistics", true)});
        TableSamples samples(1, 1, {{0, 1}, {1, 3}, {2, 5}});
        FitBuilder builder;
        ASSERT_EQ(surface->build(&builder, &samples), 1u);
        ASSERT_NE(builder.summary, nullptr);
        EXPECT_TRUE(std::isnan(number(builder.summary.get(), "STD")));
        EXPECT_NEAR(number(builder.summary.get(), "R2"), 1.0, 1e-12);
    }
    {
        EvaluatorPtr ev = formula("a+b*x", {"x"}, {"a", "b"});
        SurfacePtr surface = createUser("UserPrmRspSrf", ev.get(), {newBoolProperty("statistics", true)});
        TableSamples samples(1, 1, points);
        FitBuilder builder;
        // ASSERT_GE accepts a parametric fit that ends with warnings as well as a converged one.
        ASSERT_GE(surface->build(&builder, &samples), 1u);
        ASSERT_NE(builder.summary, nullptr);
        const ICommand* s = builder.summary.get();
        // The parametric summary adds lstsqriter and lstsqrmsg after the polynomial's properties.
        EXPECT_EQ(propertyNames(s), (std::vector<std::string>{"npoints", "STD", "ESS", "R2", "prm_0", "prm_1",
                                                              "lstsqriter", "lstsqrmsg"}));
        EXPECT_NEAR(number(s, "ESS"), 0.2, 1e-3);
        // prm_1 must equal the fitted value in the evaluator exactly.
        EXPECT_EQ(number(s, "prm_1"), ev->getParameter(1));
        EXPECT_GE(integer(s, "lstsqriter"), 2);
        EXPECT_EQ(std::string(cmd::readString(s, "lstsqrmsg")).rfind("Convergence", 0), 0u);
    }
    for (bool asked : {false, true}) {
        // Off unless the definition says otherwise; a builder that is not running gets none.
        EvaluatorPtr ev = formula("a+b*x", {"x"}, {"a", "b"});
        SurfacePtr surface = createUser("UserPolyRspSrf", ev.get(), {newBoolProperty("statistics", false)});
        TableSamples samples(1, 1, points);
        FitBuilder builder;
        // When asked, the first isRunning call answers false. Otherwise the builder keeps running.
        // With statistics false, neither case may report.
        builder.answersLeft = asked ? 0 : -1;
        surface->build(&builder, &samples);
        EXPECT_TRUE(builder.reports.empty());
    }
}

// A user polynomial of a + b x whose parameters have bounds and values set.
struct Restorable {
    // ev is declared before surface, so it is made first and destroyed last, and the surface can
    // be built from ev.get() in the constructor.
    EvaluatorPtr ev = formula("a+b*x", {"x"}, {"a", "b"});
    SurfacePtr surface;
    explicit Restorable(const char* method = "UserPolyRspSrf") : surface(createUser(method, ev.get())) {}
    void set(double a, double b) {
        ev->setParameter(0, a);
        ev->setParameter(1, b);
    }
};

TEST(UserSurfaces, StatusCommandsCarryTheParametersAndNoSamples) {
    for (const char* method : {"UserPolyRspSrf", "UserPrmRspSrf"}) {
        Restorable source(method);
        // b keeps its default max. The tiny -3e-300 value shows that restoring does not round a
        // value.
        source.ev->setParameterMin(0, -1);
        source.ev->setParameterMax(0, 5.5);
        source.ev->setParameterMin(1, std::numeric_limits<double>::lowest());
        source.set(0.1, -3e-300);
        CommandPtr status(source.surface->getStatus());
        ASSERT_NE(status, nullptr);
        // The status subkind is "class " followed by the method name.
        EXPECT_STREQ(status->getSubKind(), (std::string("class ") + method).c_str());
        // No DOECONTEXT_DATA: the status carries no samples.
        EXPECT_EQ(status->findCommand("DOECONTEXT_DATA", 0, false), nullptr);
        const ICommand* data = status->findCommand("PARAMETERS_DATA", 0, false);
        ASSERT_NE(data, nullptr);
        // There is one PARAMETER child per formula parameter, in parameter order, each with name,
        // min, max and value.
        ASSERT_EQ(data->getNCommands(), 2u);
        const ICommand* first = data->getCommand(0);
        EXPECT_STREQ(first->getKind(), "PARAMETER");
        EXPECT_EQ(propertyNames(first), (std::vector<std::string>{"name", "min", "max", "value"}));
        EXPECT_STREQ(cmd::readString(first, "name"), "a");
        EXPECT_STREQ(cmd::readString(data->getCommand(1), "name"), "b");

        Restorable target(method);
        EXPECT_TRUE(target.surface->setStatus(status.get())) << method;
        // A surface that accepts a status has build status 1, with or without a build.
        EXPECT_EQ(target.surface->getBuildStatus(), 1u);
        EXPECT_EQ(parametersOf(*target.ev), (std::vector<double>{0.1, -3e-300}));
        EXPECT_EQ(target.ev->getParameterMin(0), -1);
        EXPECT_EQ(target.ev->getParameterMax(0), 5.5);
        EXPECT_EQ(target.ev->getParameterMin(1), std::numeric_limits<double>::lowest());
        // b's max was never set, and it comes back as the largest double.
        EXPECT_EQ(target.ev->getParameterMax(1), std::numeric_limits<double>::max());
        // 0.1 + 2·(-3e-300) is compared with DOUBLE_EQ, so the restored parameters feed evaluate.
        EXPECT_DOUBLE_EQ(at(*target.surface, 2), 0.1 - 6e-300);
    }
    Restorable poly("UserPolyRspSrf"), prm("UserPrmRspSrf");
    CommandPtr polyStatus(poly.surface->getStatus());
    // The parametric surface refuses the polynomial surface's status.
    EXPECT_FALSE(prm.surface->setStatus(polyStatus.get())) << "another method's status";
}

TEST(UserSurfaces, RestoresThatAreRefusedChangeNothing) {
    // Returns the k-th child of PARAMETERS_DATA, assuming that child exists in the good status.
    const auto parameter = [](ICommand* status, size_t k) {
        return status->findCommand("PARAMETERS_DATA", 0, false)->getCommand(k);
    };
    // Removes the property and deletes it.
    const auto dropProperty = [](ICommand* command, const char* name) {
        IProperty* p = command->findProperty(name, 0, false);
        command->removeProperty(p);
        delete p;
    };
    // Each damage is applied to a new good status, so the damages do not add up.
    const std::vector<StatusDamage> damages = {
        {"no PARAMETERS_DATA",
         [](ICommand* s) {
             ICommand* data = s->findCommand("PARAMETERS_DATA", 0, false);
             s->removeCommand(data);
             delete data;
         }},
        {"one PARAMETER more",
         [&](ICommand* s) { s->findCommand("PARAMETERS_DATA", 0, false)->addCommand(parameter(s, 0)->clone()); }},
        {"one PARAMETER fewer",
         [&](ICommand* s) {
             // Removing the second PARAMETER leaves one for two formula parameters.
             ICommand* second = parameter(s, 1);
             s->findCommand("PARAMETERS_DATA", 0, false)->removeCommand(second);
             delete second;
         }},
        {"a child of another kind in place of a PARAMETER",
         [&](ICommand* s) {
             ICommand* data = s->findCommand("PARAMETERS_DATA", 0, false);
             ICommand* second = parameter(s, 1);
             data->removeCommand(second);
             delete second;
             // The count stays at two, so only the COEFFICIENT kind can make the restore fail.
             data->addCommand(newCommand("COEFFICIENT", nullptr));
         }},
        {"no name", [&](ICommand* s) { dropProperty(parameter(s, 1), "name"); }},
        {"no value", [&](ICommand* s) { dropProperty(parameter(s, 1), "value"); }},
        {"no min", [&](ICommand* s) { dropProperty(parameter(s, 0), "min"); }},
        {"no max", [&](ICommand* s) { dropProperty(parameter(s, 0), "max"); }},
        {"value an INT",
         [&](ICommand* s) {
             dropProperty(parameter(s, 1), "value");
             parameter(s, 1)->addProperty(newInt32Property("value", 3));
         }},
        {"name an INT position",
         [&](ICommand* s) {
             dropProperty(parameter(s, 1), "name");
             parameter(s, 1)->addProperty(newInt32Property("name", 1));
         }},
        {"value not a number",
         [&](ICommand* s) {
             dropProperty(parameter(s, 0), "value");
             parameter(s, 0)->addProperty(newDoubleProperty("value", std::numeric_limits<double>::quiet_NaN()));
         }},
        {"value infinite",
         [&](ICommand* s) {
             dropProperty(parameter(s, 0), "value");
             parameter(s, 0)->addProperty(newDoubleProperty("value", HUGE_VAL));
         }},
        {"another number of inputs",
         [&](ICommand* s) {
             // The status carries nInputs at top level. 2 does not match the formula's one input.
             dropProperty(s, "nInputs");
             s->addProperty(newInt32Property("nInputs", 2));
         }},
    };
    // The source has a = 0.5 and b = 0.25, and the target has 7 and 8. A refused restore must
    // leave 7, 8 and build status 0.
    expectDamagedStatusesRefused(
        damages,
        [] {
            Restorable source;
            source.set(0.5, 0.25);
            return CommandPtr(source.surface->getStatus());
        },
        [] {
            Restorable target;
            target.set(7, 8);
            // Returning by value moves the unique_ptrs. The evaluator keeps its address, so the
            // target's surface still uses the same evaluator.
            return target;
        },
        [](Restorable& target, const std::string& what) {
            EXPECT_EQ(parametersOf(*target.ev), (std::vector<double>{7, 8})) << what;
            EXPECT_EQ(target.surface->getBuildStatus(), 0u) << what;
        });

    // A parameter the formula does not have is passed over; the others are restored.
    Restorable source;
    source.set(0.5, 0.25);
    CommandPtr status(source.surface->getStatus());
    // Renaming the first parameter to "A" leaves it matching no formula parameter.
    dropProperty(parameter(status.get(), 0), "name");
    parameter(status.get(), 0)->addProperty(newStringProperty("name", "A"));
    Restorable target;
    target.set(7, 8);
    // The restore still succeeds. a keeps 7 and only b takes 0.25.
    EXPECT_TRUE(target.surface->setStatus(status.get()));
    EXPECT_EQ(parametersOf(*target.ev), (std::vector<double>{7, 0.25}));
}

}  // namespace
