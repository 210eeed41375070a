/*
 * Tests the helpers that turn user formulas and older status layouts into working models.
 * rewriteFormula replaces each prm(...) and kv(...) reference with a plain name and also returns
 * the parameter names, sorted and each given once. prepareFormula runs a MODEL_INFO command's
 * expression and INPUT_CREATE names through it to build an ExprEvaluator, and the small builders
 * below make those MODEL_INFO trees. upgradeParameters then rewrites a status's PARAMETERS_DATA in
 * place, using the evaluator's parameter names. Further cases cover name collection, the
 * factory-name tests and RssBuilder's result and message handling.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <cmdlib/typedread.h>
#include <modellib/builders.h>
#include <modellib/statusfile.h>

#include "capturing_logger.h"

namespace {

using namespace modellib;
using CommandPtr = std::unique_ptr<ICommand>;

// Each case gives the rewritten text and the sorted parameter list. Trace of the first case:
// kv('x1') becomes x1, both prm(1) become Param_1 and prm(b) becomes b, so the list is Param_1,
// then b.
TEST(RewriteFormula, Examples) {
    struct Case {
        const char* formula;
        const char* text;
        std::vector<std::string> parameters;
    };
    // A number's fallback name Param_N takes the first suffix _1, _2, ... that the formula does
    // not already use. So prm(Param_3) owns Param_3, and prm(3) becomes Param_3_1.
    const Case cases[] = {
        {"kv('x1')*prm(1)+prm(1)^2+prm(b)", "x1*Param_1+Param_1^2+b", {"Param_1", "b"}},
        {"prm(2)*kv('a')+prm(2)", "Param_2*a+Param_2", {"Param_2"}},
        {"prm(Param_3)+prm(3)", "Param_3+Param_3_1", {"Param_3", "Param_3_1"}},
        // A name taken by two earlier numbers' fallbacks moves on to the next free suffix.
        {"prm(Param_4)+prm(Param_4_1)+prm(4)", "Param_4+Param_4_1+Param_4_2", {"Param_4", "Param_4_1", "Param_4_2"}},
        // White space goes everywhere, double quotes count as apostrophes.
        {" kv(\"x\") * prm( 7 )\t+\nprm( c )", "x*Param_7+c", {"Param_7", "c"}},
        // Leading digits name the number; leading zeros do not make another one.
        {"prm(01)+prm(1)+prm(2abc)", "Param_1+Param_1+Param_2", {"Param_1", "Param_2"}},
        // An empty reference disappears.
        {"a+prm()+b", "a++b", {}},
        {"a*c+d", "a*c+d", {}},
        // Numbers too large for any integer type are still named by their digits.
        {"prm(123456789012345678901234567890)",
         "Param_123456789012345678901234567890",
         {"Param_123456789012345678901234567890"}},
        // Sorted byte by byte: upper case before lower case, "_" between them.
        {"prm(zeta)+prm(Alpha)+prm(_u)", "zeta+Alpha+_u", {"Alpha", "_u", "zeta"}},
        // The inner "prm(" of a nested reference is consumed with the outer one.
        {"prm(prm(1))+prm(2)", "prm(1)+Param_2", {"Param_2", "prm(1"}},
        {"", "", {}},
    };
    // ASSERT stops at the first case that fails to rewrite, because its text and list would
    // otherwise be read through an empty optional. Each message names the formula.
    for (const Case& c : cases) {
        std::optional<RewrittenFormula> result = rewriteFormula(c.formula);
        ASSERT_TRUE(result) << c.formula;
        EXPECT_EQ(result->text, c.text) << c.formula;
        EXPECT_EQ(result->parameters, c.parameters) << c.formula;
    }
}

// A prm( with no closing parenthesis after it fails the whole rewrite, even when earlier
// references were closed.
TEST(RewriteFormula, UnclosedReferenceFails) {
    for (const char* formula : {"prm(1", "a+prm(", "prm(1)+prm(2", "kv('x')*prm(b"})
        EXPECT_FALSE(rewriteFormula(formula)) << formula;
}

// The sub-kind is always Double. A null name leaves the child without a name property, so callers
// can test unnamed children. Callers hand the result straight to addCommand and never delete it
// themselves.
ICommand* namedChild(const char* kind, const char* name) {
    ICommand* child = newCommand(kind, "Double");
    if (name) child->addProperty(newStringProperty("name", name));
    return child;
}

// A MODEL_INFO command of a user-defined surface.
CommandPtr userDefinition(const char* expression, std::vector<const char*> inputs) {
    // The expression is left out when it is null, so tests can reach the missing-formula path.
    // Inputs keep their given order, and one output named y always follows them.
    CommandPtr info(newCommand("MODEL_INFO", nullptr));
    if (expression) info->addProperty(newStringProperty("expression", expression));
    for (const char* input : inputs) info->addCommand(namedChild("INPUT_CREATE", input));
    info->addCommand(namedChild("OUTPUT_CREATE", "y"));
    return info;
}

// Copies the names in the evaluator's own index order, so tests can compare whole vectors.
std::vector<std::string> parameterNames(const ExprEvaluator& evaluator) {
    std::vector<std::string> names;
    for (size_t i = 0; i < evaluator.getNParameters(); ++i) names.push_back(evaluator.getParameterName(i));
    return names;
}

TEST(PrepareFormula, ParametersFromReferencesOrElseFromTheFormulasOtherVariables) {
    CommandPtr referenced = userDefinition("kv('x')*prm(1)+prm(b)", {"x"});
    std::unique_ptr<ExprEvaluator> evaluator(prepareFormula(referenced.get()));
    ASSERT_NE(evaluator, nullptr);
    EXPECT_EQ(parameterNames(*evaluator), (std::vector<std::string>{"Param_1", "b"}));
    ASSERT_EQ(evaluator->getNInputs(), 1u);
    EXPECT_STREQ(evaluator->getInputName(0), "x");
    // Worked value: x = 3, Param_1 = 2 and b = 0.5 give 3*2+0.5 = 6.5. evaluate returns 1 on
    // success.
    evaluator->setInput(0, 3.0);
    evaluator->setParameter(0, 2.0);
    evaluator->setParameter(1, 0.5);
    EXPECT_EQ(evaluator->evaluate(), 1u);
    EXPECT_EQ(evaluator->getResult(), 6.5);
    // Formulas as status files hold them run as compiled programs.
    EXPECT_TRUE(evaluator->isCompiled());
    // References numbered from 0 and a division by an input still compile.
    CommandPtr stored = userDefinition("prm(0) + prm(1)*kv('x') + prm(2)*kv('y')^2/kv('x')", {"x", "y"});
    std::unique_ptr<ExprEvaluator> polynomial(prepareFormula(stored.get()));
    ASSERT_NE(polynomial, nullptr);
    EXPECT_TRUE(polynomial->isCompiled());

    // Without references: every variable that is not exactly an input name.
    CommandPtr plain = userDefinition("a*c+d+A", {"a"});
    // Here a is an input, so the rest (c, d and A) are parameters, sorted by bytes with the
    // upper-case A first.
    evaluator.reset(prepareFormula(plain.get()));
    ASSERT_NE(evaluator, nullptr);
    EXPECT_EQ(parameterNames(*evaluator), (std::vector<std::string>{"A", "c", "d"}));
}

TEST(PrepareFormula, NoFormulaOrAnUnclosedReferenceGivesNothing) {
    CommandPtr missing = userDefinition(nullptr, {"x"});
    EXPECT_EQ(prepareFormula(missing.get()), nullptr);
    // An expression property of type double counts as no formula at all.
    CommandPtr wrongType = userDefinition(nullptr, {"x"});
    wrongType->addProperty(newDoubleProperty("expression", 1.0));
    EXPECT_EQ(prepareFormula(wrongType.get()), nullptr);
    CommandPtr unclosed = userDefinition("x*prm(1", {"x"});
    EXPECT_EQ(prepareFormula(unclosed.get()), nullptr);
    EXPECT_EQ(prepareFormula(nullptr), nullptr);
}

TEST(CollectNames, InOrderWithAPlaceForUnnamedChildren) {
    CommandPtr info(newCommand("MODEL_INFO", nullptr));
    info->addCommand(namedChild("INPUT_CREATE", "a"));
    info->addCommand(namedChild("OUTPUT_CREATE", "out"));
    info->addCommand(namedChild("input_create", nullptr));
    ICommand* wrongType = newCommand("INPUT_CREATE", nullptr);
    wrongType->addProperty(newInt32Property("name", 3));
    info->addCommand(wrongType);
    info->addCommand(namedChild("INPUT_CREATE", "d"));
    // Kinds match regardless of case, so the lower-case child is counted. A child without a string
    // name keeps its slot as an empty string, so positions line up with the children.
    EXPECT_EQ(collectNames(info.get(), "INPUT_CREATE"), (std::vector<std::string>{"a", "", "", "d"}));
    EXPECT_EQ(collectNames(info.get(), "OUTPUT_CREATE"), (std::vector<std::string>{"out"}));
}

TEST(FactoryNames, NetworkAndUserSurfaceTests) {
    // Names compare without regard to case but must match whole, so the plural fails. Null counts
    // as no name.
    EXPECT_TRUE(isNetworkName("ffneuralnet"));
    EXPECT_TRUE(isNetworkName("RBFNeuralNet"));
    EXPECT_FALSE(isNetworkName("FFNeuralNets"));
    EXPECT_FALSE(isNetworkName(nullptr));
    EXPECT_TRUE(isUserSurfaceName("USERPOLYRSPSRF"));
    EXPECT_TRUE(isUserSurfaceName("userPrmRspSrf"));
    EXPECT_FALSE(isUserSurfaceName("Kriging"));
    EXPECT_FALSE(isUserSurfaceName(nullptr));
}

TEST(RssBuilder, RecordsResultsAndPassesMessagesLiterally) {
    test::CapturingLogger logger;
    RssBuilder builder(&logger);
    EXPECT_FALSE(builder.isRunning());
    EXPECT_EQ(builder.getResultCode(), 0u);
    EXPECT_STREQ(builder.getResultText(), "");
    builder.setResult(2, "built with warnings");
    // A null text changes only the code: the code becomes 3 and the earlier text stays.
    builder.setResult(3, nullptr);
    EXPECT_EQ(builder.getResultCode(), 3u);
    EXPECT_STREQ(builder.getResultText(), "built with warnings");
    CommandPtr data(newCommand("NULL", nullptr));
    // reportResult does not accept the report and returns false.
    EXPECT_FALSE(builder.reportResult("summary", data.get()));

    kvRss::IMessanger& messenger = builder;
    // The text reaches the logger unformatted, percent signs and all. Levels 0 to 2 pass as given,
    // while 3 and -1 are logged at 2, as expectedLevels shows.
    for (int level : {0, 1, 2, 3, -1}) EXPECT_TRUE(messenger.message(level, "100% %s %d"));
    ASSERT_EQ(logger.events.size(), 5u);
    const int expectedLevels[] = {0, 1, 2, 2, 2};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(logger.events[i].level, expectedLevels[i]);
        EXPECT_EQ(logger.events[i].text, "100% %s %d");
    }

    // Without a logger a message goes nowhere, and message returns false.
    RssBuilder silent(nullptr);
    EXPECT_FALSE(silent.message(2, "dropped"));
}

TEST(UpgradeParameters, CoefficientsBecomeNamedParametersWithOpenBounds) {
    ExprEvaluator evaluator("a+b*x+c*x^2", {"x"}, {"a", "b", "c"});
    CommandPtr status(newCommand("RSPSRF_STATUS", nullptr));
    ICommand* parameters = newCommand("PARAMETERS_DATA", nullptr);
    const double coeffs[] = {1, 2, 3};
    parameters->addProperty(newDoubleSetProperty("coeffs", 3, coeffs));
    status->addCommand(parameters);

    // Each coefficient becomes a PARAMETER child with no sub-kind and exactly the properties name,
    // min, max and value, in that order. The k-th child takes the evaluator's k-th name, open
    // bounds from the lowest to the largest double, and coeffs[k] as its value.
    upgradeParameters(status.get(), evaluator);
    ASSERT_EQ(parameters->getNCommands(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const ICommand* parameter = parameters->getCommand(k);
        EXPECT_STREQ(parameter->getKind(), "PARAMETER");
        EXPECT_EQ(parameter->getSubKind(), nullptr);
        ASSERT_EQ(parameter->getNProperties(), 4u);
        const char* order[] = {"name", "min", "max", "value"};
        for (size_t p = 0; p < 4; ++p) EXPECT_STREQ(parameter->getProperty(p)->getName(), order[p]);
        EXPECT_STREQ(cmd::readString(parameter, "name"), evaluator.getParameterName(k));
        const auto value = [&](const char* name) {
            return cmd::valueOf<double>(cmd::typedProperty(parameter, name, PT_DOUBLE));
        };
        EXPECT_EQ(value("min"), std::numeric_limits<double>::lowest());
        EXPECT_EQ(value("max"), std::numeric_limits<double>::max());
        EXPECT_EQ(value("value"), coeffs[k]);
    }
}

TEST(UpgradeParameters, PositionsGetTheFormulasNames) {
    ExprEvaluator evaluator("a+b*x", {"x"}, {"a", "b"});
    CommandPtr status(newCommand("RSPSRF_STATUS", nullptr));
    ICommand* parameters = newCommand("PARAMETERS_DATA", nullptr);
    // coeffs of the wrong length are not used; the PARAMETER children are.
    const double coeffs[] = {1};
    parameters->addProperty(newDoubleSetProperty("coeffs", 1, coeffs));
    // Positions 1 and 0 name existing parameters; 7 and -1 fall outside the two parameters the
    // formula has.
    for (int32_t position : {1, 0, 7, -1}) {
        ICommand* parameter = newCommand("PARAMETER", nullptr);
        parameter->addProperty(newInt32Property("position", position));
        parameters->addCommand(parameter);
    }
    ICommand* unpositioned = newCommand("PARAMETER", nullptr);
    parameters->addCommand(unpositioned);
    status->addCommand(parameters);

    // With PARAMETER children present, each valid position gets that parameter's name (1 gives b,
    // 0 gives a). Out-of-range positions get no name, and no children are added, so the count
    // stays 5.
    upgradeParameters(status.get(), evaluator);
    ASSERT_EQ(parameters->getNCommands(), 5u);
    EXPECT_STREQ(cmd::readString(parameters->getCommand(0), "name"), "b");
    EXPECT_STREQ(cmd::readString(parameters->getCommand(1), "name"), "a");
    EXPECT_EQ(cmd::readString(parameters->getCommand(2), "name"), nullptr) << "no parameter 7";
    EXPECT_EQ(cmd::readString(parameters->getCommand(3), "name"), nullptr);
    EXPECT_EQ(unpositioned->getNProperties(), 0u);

    // A status without PARAMETERS_DATA is left as it is.
    CommandPtr withoutData(newCommand("RSPSRF_STATUS", nullptr));
    upgradeParameters(withoutData.get(), evaluator);
    EXPECT_EQ(withoutData->getNCommands(), 0u);
}

}  // namespace
