/*
 * Builds model status command trees by hand and checks the exact text printModelSummary writes for
 * them: which properties become headline values, which are listed as method settings, how nested
 * commands are printed, and what comes out when parts or the whole tree are absent. Each expected
 * string is compared whole, so one changed tab or number format fails the test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "summary.h"

namespace {

// A Kriging status whose MODEL_INFO mixes several property kinds, input and output definitions and
// a nested CORRELATION command, so that one tree exercises each rule of the summary.
std::unique_ptr<ICommand> krigingStatus() {
    std::unique_ptr<ICommand> status(newCommand("RSPSRF_STATUS", "class Kriging"));
    // The status-level version appears nowhere in the expected summary.
    status->addProperty(newInt32Property("version", 3040));
    status->addProperty(newStringProperty("factory", "Kriging"));
    status->addProperty(newInt32Property("nInputs", 2));
    status->addProperty(newInt32Property("nOutputs", 1));
    ICommand* info = newCommand("MODEL_INFO", nullptr);
    info->addProperty(newStringProperty("name", "wing drag"));
    info->addProperty(newInt32Property("nInputs", 2));
    info->addProperty(newStringProperty("corrFnc", "GAUSSIAN"));
    info->addProperty(newDoubleProperty("theta", 0.125));
    // 2^40 must print in full as 1099511627776, not in exponent form.
    info->addProperty(newInt64Property("seed", int64_t{1} << 40));
    // Neither this bool nor the double set below appears among METHOD PROPERTIES: only the string
    // and number settings are listed there.
    info->addProperty(newBoolProperty("statistics", true));
    const double bounds[] = {1, 2};
    info->addProperty(newDoubleSetProperty("bounds", 2, bounds));
    for (const char* name : {"span", "sweep"}) {
        ICommand* input = newCommand("INPUT_CREATE", "Double");
        input->addProperty(newStringProperty("name", name));
        info->addCommand(input);
    }
    // The lower-case command name still counts: drag is listed under OUTPUT NAMES.
    ICommand* output = newCommand("output_create", nullptr);
    output->addProperty(newStringProperty("name", "drag"));
    info->addCommand(output);
    // The only command of MODEL_INFO printed among the sub-definitions; the input and output
    // definitions are not repeated there.
    ICommand* sub = newCommand("CORRELATION", nullptr);
    sub->addProperty(newInt32Property("order", 2));
    sub->addCommand(newCommand("NESTED", nullptr));
    info->addCommand(sub);
    status->addCommand(info);
    return status;
}

TEST(ModelSummary, ListsMethodNamesScalarSettingsAndIndentedSubDefinitions) {
    auto status = krigingStatus();
    std::ostringstream out;
    evaltool::printModelSummary(status.get(), out);

    // The empty lines after the nested block come from the sub-definition text itself, each
    // prefixed by the three-tab indent.
    EXPECT_EQ(out.str(),
              "RESPONSE SURFACE MODEL SUMMARY\n"
              "\tMETHOD: Kriging\n"
              "\tUSER NAME: wing drag\n"
              "\tNUMBER OF INPUTS: 2\n"
              "\t\tINPUT NAMES:\n"
              "\t\t\tspan\n"
              "\t\t\tsweep\n"
              "\tNUMBER OF OUTPUTS: 1\n"
              "\t\tOUTPUT NAMES:\n"
              "\t\t\tdrag\n"
              "\tMETHOD PROPERTIES:\n"
              "\t\t\tname: wing drag\n"
              "\t\t\tnInputs: 2\n"
              "\t\t\tcorrFnc: GAUSSIAN\n"
              "\t\t\ttheta: 0.125\n"
              "\t\t\tseed: 1099511627776\n"
              // the sub-definitions in the text command form, every line indented by three tabs
              "\n\t\t\t.CORRELATION()  {\n"
              "\t\t\t\torder,int,2\n"
              "\t\t\t\t.NESTED()  {\n"
              "\t\t\t\t}\n"
              "\t\t\t\n"
              "\t\t\t}\n"
              "\t\t\t\n"
              "\t\t\t\n");
}

// A formula's fitted parameters follow everything else, so that every line before them
// reads as it always did.
TEST(ModelSummary, FormulaParametersFollowTheRest) {
    std::unique_ptr<ICommand> status(newCommand("RSPSRF_STATUS", "class UserPrmRspSrf"));
    status->addProperty(newStringProperty("factory", "UserPrmRspSrf"));
    ICommand* data = newCommand("PARAMETERS_DATA", nullptr);
    // 30154.19384712 prints as 30154.19385 and -1.5e-7 as -1.5e-07, while the min bound of each
    // parameter is not printed at all.
    for (const auto& [name, value] : {std::pair{"a", 30154.19384712}, {"b", -1.5e-7}}) {
        ICommand* parameter = newCommand("PARAMETER", nullptr);
        parameter->addProperty(newStringProperty("name", name));
        parameter->addProperty(newDoubleProperty("min", -1e300));
        parameter->addProperty(newDoubleProperty("value", value));
        data->addCommand(parameter);
    }
    status->addCommand(data);
    std::ostringstream out;
    evaltool::printModelSummary(status.get(), out);
    EXPECT_EQ(out.str(),
              "RESPONSE SURFACE MODEL SUMMARY\n\tMETHOD: UserPrmRspSrf\n\tNUMBER OF INPUTS: \n\t\tINPUT NAMES:\n"
              "\tNUMBER OF OUTPUTS: \n\t\tOUTPUT NAMES:\n\tMETHOD PROPERTIES:\n\n\t\t\t\n"
              "\tFITTED PARAMETERS:\n\t\t\ta: 30154.19385\n\t\t\tb: -1.5e-07\n");
    // Kriging's PARAMETERS_DATA holds no named parameters: nothing is added.
    auto kriging = krigingStatus();
    // A PARAMETERS_DATA holding a theta set but no PARAMETER commands, compared with the same
    // status built without it.
    ICommand* fitted = newCommand("PARAMETERS_DATA", nullptr);
    const double theta[] = {0.5, 2};
    fitted->addProperty(newDoubleSetProperty("theta", 2, theta));
    kriging->addCommand(fitted);
    std::ostringstream withTheta, without;
    evaltool::printModelSummary(kriging.get(), withTheta);
    evaltool::printModelSummary(krigingStatus().get(), without);
    EXPECT_EQ(withTheta.str(), without.str());
}

TEST(ModelSummary, MissingPartsPrintNothingForThemselves) {
    // No factory, MODEL_INFO or names: every heading still prints, with its value left empty.
    std::unique_ptr<ICommand> bare(newCommand("RSPSRF_STATUS", nullptr));
    std::ostringstream out;
    evaltool::printModelSummary(bare.get(), out);
    EXPECT_EQ(out.str(),
              "RESPONSE SURFACE MODEL SUMMARY\n\tMETHOD: \n\tNUMBER OF INPUTS: \n\t\tINPUT NAMES:\n"
              "\tNUMBER OF OUTPUTS: \n\t\tOUTPUT NAMES:\n\tMETHOD PROPERTIES:\n\n\t\t\t\n");
    std::ostringstream none;
    // A null status writes nothing, not even the title line.
    evaltool::printModelSummary(nullptr, none);
    EXPECT_EQ(none.str(), "");
}

}  // namespace
