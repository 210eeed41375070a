/*
 * Describes every approximation method the program offers: for each, the names, choices, defaults,
 * help texts and callbacks of its options, as cmd::MethodDescriptor values. Kriging and its local
 * form share one option list, built by krigingOptions with the large-sample options added before
 * the name; the other methods give theirs inline or through formulaOptions. The defaults and the
 * numbers in the help texts come from approxdefaults, so the two cannot drift apart. describe and
 * localKrigingDescriptor run once, on the first call of approxMethods or localKrigingMethod, which
 * keep the result in function-local statics.
 */
#include <approxlib/methods.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include <cmdlib/typedread.h>

#include "methoddefaults.h"

namespace {

using cmd::OptionKind;
using cmd::OptionSpec;
using cmd::OptionValues;
using namespace approxdefaults;

// Infinity, given in the specs below where a number's range has no upper limit.
constexpr double kNoBound = std::numeric_limits<double>::infinity();

// As people write numbers: "1e-8", "100"; with a format, as it says.
std::string numberText(double value, const char* format = nullptr) {
    // %.17g of a double needs at most 24 characters with sign and exponent, so 32 holds either
    // format.
    char text[32];
    std::snprintf(text, sizeof text, format ? format : "%g", value);
    std::string written = text;
    if (format) return written;
    // %g pads the exponent to two digits: "1e-05" loses the zero after "e-" and becomes "1e-5",
    // while "100" and "1e-10" have no such padding and stay as printed.
    for (const char* padded : {"e-0", "e+0"})
        if (const size_t at = written.find(padded); at != std::string::npos) written.erase(at + 2, 1);
    return written;
}

// Shared by every method and always the last spec of its list: krigingOptionsWith inserts before
// the last element on that ground.
const OptionSpec kName{"name", "name", OptionKind::Text, "", {}, 0, true, "the model's name, shown in summaries"};

std::vector<OptionSpec> krigingOptions() {
    // The help texts quote the same constants the fits use, so "default 4" stays true if
    // kKrigingStarts changes.
    const std::string starts = std::to_string(kKrigingStarts), evaluations = std::to_string(kKrigingEvaluations);
    return {
        {"correlation",
         "corrFnc",
         OptionKind::Choice,
         "GAUSSIAN",
         {"GAUSSIAN", "EXPONENTIAL", "LINEAR", "CUBIC", "SPHERICAL", "SPLINE"},
         0,
         true,
         "the correlation function"},
        {"regression",
         "regrFnc",
         OptionKind::Choice,
         "CONSTANT",
         {"CONSTANT", "LINEAR", "QUADRATIC"},
         0,
         true,
         "the regression terms"},
        {"optimizer",
         "optimizer",
         OptionKind::Choice,
         "likelihood",
         {"pattern", "likelihood"},
         0,
         true,
         "how theta is found: likelihood (multi-start quasi-Newton with gradients) or pattern search"},
        {"starts",
         "starts",
         OptionKind::Whole,
         "",
         {},
         1,
         true,
         "local searches of the likelihood optimizer; default " + starts,
         nullptr,
         kNoBound,
         {},
         starts},
        {"evaluations",
         "evaluations",
         OptionKind::Whole,
         "",
         {},
         1,
         true,
         "most likelihood evaluations of one local search; default " + evaluations,
         nullptr,
         kNoBound,
         {},
         evaluations},
        {"nugget",
         "nugget",
         OptionKind::NumberOrAuto,
         "",
         {},
         0,
         true,
         "added to the correlation matrix's diagonal: a number, or auto (the smallest that keeps it "
         "positive definite, refined by the likelihood optimizer); default auto with the likelihood "
         "optimizer, none with the pattern search",
         nullptr,
         kNoBound,
         {},
         "auto"},
        {"thetamin",
         "thetaLower",
         OptionKind::Number,
         "",
         {},
         0,
         false,
         "lower bound of theta; default " + numberText(kThetaLowerLikelihood) + " with the likelihood optimizer, " +
             numberText(kThetaLowerPattern) + " with the pattern search",
         nullptr,
         kNoBound,
         {},
         numberText(kThetaLowerLikelihood)},
        {"thetamax",
         "thetaUpper",
         OptionKind::Number,
         "",
         {},
         0,
         false,
         "upper bound of theta; default " + numberText(kThetaUpper)},
        {"theta",
         "theta",
         OptionKind::Numbers,
         "",
         {},
         0,
         false,
         "correlation parameters taken as they are instead of searched, one per input (for inputs scaled to "
         "unit variance, as the summary shows them); with nugget= a number, the model is made without any "
         "search"},
        kName,
    };
}

// The likelihood search's steps: its screening of start points, then some tens of
// iterations for each local search.
double krigingSteps(const OptionValues& options) {
    // With the default of 4 starts this gives 15 + 45 * 4 = 195 steps; starts=1 gives 60.
    double starts = kKrigingStarts;
    // Only a value the user gave replaces the default; atof reads a non-number as 0, which leaves
    // the 15 screening steps.
    if (const std::string* given = cmd::givenValue(options, "starts")) starts = std::atof(given->c_str());
    return 15 + 45 * starts;
}

std::string krigingConflicts(const ICommand* definition, size_t nInputs) {
    // Empty text means no conflict. When the input count is not known yet (0) or theta is absent,
    // nothing is checked.
    const IProperty* theta = definition->findProperty("theta", 0, false);
    // For example 2 theta values with 3 inputs give "option theta: 2 values for 3 inputs (one per
    // input)".
    if (!theta || nInputs == 0 || theta->getSize() == nInputs) return "";
    return "option theta: " + std::to_string(theta->getSize()) + " values for " + std::to_string(nInputs) +
           " inputs (one per input)";
}

// A fold of a Kriging fit takes the correlation parameters and nugget of the fit on every
// sample, as they are: one factorisation instead of a search, which makes cross-validation
// several times cheaper; it measures the model with the parameters it has, as the closed
// forms of leave-one-out do. Empty where the fit gives no parameters (the folds then search
// as the fit did).
OptionValues krigingFoldOptions(const OptionValues& options, const ICommand* fittedStatus) {
    // Without a status, or a status without PARAMETERS_DATA, the lookup finds no theta and the
    // folds get the empty result.
    const ICommand* parameters = fittedStatus ? fittedStatus->findCommand("PARAMETERS_DATA", 0, false) : nullptr;
    const IProperty* theta = cmd::typedProperty(parameters, "theta", PT_VDOUBLE);
    // An empty theta counts as no parameters, since a fixed fit needs one value per input.
    if (!theta || theta->getSize() == 0) return {};
    std::string list;
    for (size_t k = 0; k < theta->getSize(); ++k) {
        if (k) list += ',';
        // %.17g keeps every digit of a double, so a fold rebuilds the fit's theta exactly rather
        // than a rounded one.
        list += numberText(cmd::valuesOf<double>(theta)[k], "%.17g");
    }
    // Stays 0 when the status holds no nugget value, which the fold then takes as a fixed zero
    // nugget.
    double nugget = 0.0;
    cmd::readDouble(parameters, "nugget", nugget);
    OptionValues fixed;
    // The given nugget option is dropped, whatever its case, so that only the fitted value below
    // reaches the fold.
    for (const auto& option : options)
        if (!kv::asciiCaseEqual(option.first, "nugget")) fixed.push_back(option);
    fixed.emplace_back("theta", list);
    fixed.emplace_back("nugget", numberText(nugget, "%.17g"));
    return fixed;
}

// A formula fitted by nonlinear least squares: the formula, its start and the solver's limits.
std::vector<OptionSpec> formulaOptions() {
    // The formula and the start values are accepted as given; the tolerances, limits and solver
    // only bound the solver's work.
    return {
        {"formula",
         "expression",
         OptionKind::Text,
         "",
         {},
         0,
         true,
         "formula of the inputs and parameters, e.g. a*exp(-b*x1)",
         nullptr,
         kNoBound,
         {},
         {},
         true},
        {"start",
         nullptr,
         OptionKind::Start,
         "",
         {},
         0,
         true,
         "start values of parameters, e.g. a=1,b=0.5 or a:1,b:0.5 (else 0)"},
        {"ftol",
         "objectiveTolerance",
         OptionKind::Number,
         "",
         {},
         0,
         false,
         "the fit ends once a step would gain less than this share of the sum of squares; default 1e-4"},
        {"xtol",
         "variableTolerance",
         OptionKind::Number,
         "",
         {},
         0,
         false,
         "or once no parameter changes by more than this share of its value; default 1e-4"},
        {"rtol",
         "residualTolerance",
         OptionKind::Number,
         "",
         {},
         0,
         true,
         "or once the largest residual is below this share of the start's root mean square (the trust "
         "region: or of the outputs' standard deviation, where smaller; 0: never); default 1e-4"},
        {"iterations",
         "maxIterations",
         OptionKind::Whole,
         "",
         {},
         1,
         true,
         "most iterations of each of the trust region's two runs; default 300 (100 with solver=linesearch)"},
        {"evaluations",
         "maxEvaluations",
         OptionKind::Whole,
         "",
         {},
         1,
         true,
         "most evaluations of the formula at all samples, in each run; default 1000"},
        {"solver",
         "solver",
         OptionKind::Choice,
         "",
         {"trustregion", "linesearch"},
         0,
         true,
         "trustregion (Levenberg-Marquardt, run with the parameters scaled and as they are, the better "
         "kept), or linesearch, the iteration fits used before; default trustregion",
         nullptr,
         kNoBound,
         {{"lm", "trustregion"}}},
        kName,
    };
}

// The formula fits report a fixed 100 progress steps, whatever their options.
double formulaSteps(const OptionValues&) { return 100; }

// The options of Kriging on many samples. Exact fits keep none of them in their definitions
// (stored: false), so that their status files stay as they were; the local approximation
// stores what its predictions use.
std::vector<OptionSpec> largeSampleOptions(bool stored) {
    // With stored false the neighbours and subset specs carry no stored name, so an exact
    // Kriging's definition writes neither.
    const std::string above = std::to_string(kLocalKrigingAbove);
    return {
        {"approximation",
         nullptr,
         OptionKind::Choice,
         "auto",
         {"auto", "local", "none"},
         0,
         true,
         "how Kriging meets many samples: local (an exact fit on a subset, corrected at each point from its "
         "nearest samples, errors calibrated by leave-one-out; time and memory linear in the samples), none "
         "(exact: one correlation matrix of all samples), or auto: local above " +
             above + " samples"},
        {"neighbours",
         stored ? "neighbours" : nullptr,
         OptionKind::Whole,
         std::to_string(kLocalKrigingNeighbours),
         {},
         1,
         true,
         "with the local approximation: the samples each prediction conditions on"},
        {"subset",
         stored ? "subset" : nullptr,
         OptionKind::Whole,
         std::to_string(kLocalKrigingSubset),
         {},
         2,
         true,
         "with the local approximation: the most samples of its exact fit (at most half of them), which finds "
         "theta, trend and nugget; more are more accurate and slower (the fit's time grows as their cube)"},
    };
}

std::vector<OptionSpec> krigingOptionsWith(bool stored) {
    // Kriging's own specs end with kName; the large-sample specs go in front of it, so for example
    // twelve specs in all still end with the name.
    std::vector<OptionSpec> options = krigingOptions();
    const std::vector<OptionSpec> large = largeSampleOptions(stored);
    options.insert(options.end() - 1, large.begin(), large.end());  // before the name
    return options;
}

cmd::MethodDescriptor localKrigingDescriptor() {
    // The local form stores neighbours and subset in its definition (stored true), because its
    // predictions depend on them.
    cmd::MethodDescriptor local{"localkriging", "LocalKriging", false,
                                "Kriging over the nearest samples, for large sample sets", krigingOptionsWith(true)};
    // The local form takes the same callbacks as exact Kriging: its subset is fitted by the same
    // likelihood search, with the same options and fold parameters.
    local.bestWhen = {"optimizer", "likelihood"};
    local.progressSteps = krigingSteps;
    local.conflicts = krigingConflicts;
    local.foldOptions = krigingFoldOptions;
    return local;
}

std::vector<cmd::MethodDescriptor> describe() {
    std::vector<cmd::MethodDescriptor> methods;
    // Exact Kriging gets the large-sample specs as well, unstored, so a user can choose
    // approximation=local or none on the kriging method itself.
    cmd::MethodDescriptor kriging{"kriging", "Kriging", false,
                                  "Gaussian-process interpolation with a fitted correlation",
                                  krigingOptionsWith(false)};
    kriging.bestWhen = {"optimizer", "likelihood"};
    kriging.progressSteps = krigingSteps;
    kriging.conflicts = krigingConflicts;
    kriging.foldOptions = krigingFoldOptions;
    methods.push_back(std::move(kriging));

    // The basis function is the only choice; the fit passes through every sample, so there is
    // nothing to search.
    methods.push_back({"rbf",
                       "RadBasisFnc",
                       false,
                       "radial basis functions through every sample",
                       {{"basis",
                         "basefnc",
                         OptionKind::Choice,
                         "LINEAR",
                         {"LINEAR", "CUBIC", "THIN", "GAUSS"},
                         0,
                         true,
                         "the radial basis function"},
                        kName}});

    // k has a least value of 2 and a default of kNearestNeighbours; the exponent default is
    // printed with numberText, as in "2".
    cmd::MethodDescriptor nearest{"knearest",
                                  "KNearest",
                                  false,
                                  "inverse-distance mean of the nearest samples",
                                  {{"k",
                                    "points",
                                    OptionKind::Whole,
                                    std::to_string(kNearestNeighbours),
                                    {},
                                    2,
                                    true,
                                    "number of neighbours (a stored model needs 2 at least)"},
                                   {"exponent",
                                    "exponent",
                                    OptionKind::Number,
                                    numberText(kNearestExponent),
                                    {},
                                    0,
                                    false,
                                    "exponent of the inverse-distance weights"},
                                   kName}};
    // Distances take every input as it is: one that never changes adds nothing to them.
    nearest.everyInputVaries = false;
    // Every other method keeps its inputs' own check; only knearest, polynomial and formula turn
    // it off.
    methods.push_back(std::move(nearest));

    // The polynomial method takes a formula that is linear in its parameters, solved by linear
    // least squares, so it has no solver options and no progress callback.
    cmd::MethodDescriptor polynomial{"polynomial",
                                     "UserPolyRspSrf",
                                     false,
                                     "your formula, linear in its parameters, by least squares",
                                     {{"formula",
                                       "expression",
                                       OptionKind::Text,
                                       "",
                                       {},
                                       0,
                                       true,
                                       "formula of the inputs, linear in its parameters, e.g. a + b*x1 + c*x1^2",
                                       nullptr,
                                       kNoBound,
                                       {},
                                       {},
                                       true},
                                      kName}};
    // A formula may well hold an input fixed, and be undefined between the samples.
    polynomial.everyInputVaries = false;
    // Also not checked between the samples, since a formula such as 1/x1 may be undefined there.
    polynomial.checkedBetweenSamples = false;
    methods.push_back(std::move(polynomial));

    // Nonlinear formulas reuse the polynomial's two exemptions and add the fixed progress count of
    // formulaSteps.
    cmd::MethodDescriptor formula{"formula", "UserPrmRspSrf", false,
                                  "your formula, any in its parameters, by nonlinear least squares", formulaOptions()};
    formula.everyInputVaries = false;
    formula.checkedBetweenSamples = false;
    formula.progressSteps = formulaSteps;
    methods.push_back(std::move(formula));
    return methods;
}

}  // namespace

const cmd::MethodDescriptor& localKrigingMethod() {
    // Built on the first call only; C++ makes that initialisation happen once even under
    // concurrent calls, and the reference stays valid for the program's life.
    static const cmd::MethodDescriptor method = localKrigingDescriptor();
    return method;
}

// Gives the sample count above which approximation=auto chooses the local form, from the same
// constant the help text quotes.
size_t localKrigingAbove() { return kLocalKrigingAbove; }

const std::vector<cmd::MethodDescriptor>& approxMethods() {
    // Built once like localKrigingMethod; the local form is not in this list and is reached
    // through localKrigingMethod alone.
    static const std::vector<cmd::MethodDescriptor> methods = describe();
    return methods;
}
