#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <studylib/distributions.h>
#include <studylib/inputlaw.h>
#include <studylib/replicates.h>
#include <studylib/studyerror.h>

#include <testsupport/studymodels.h>

namespace {

using namespace studylib;

// Reference values from scipy.stats (norm.ppf, lognorm.ppf, triang.ppf, truncnorm.ppf, t.ppf).
TEST(Distributions, QuantilesMatchReferenceValues) {
    const std::pair<double, double> normal[] = {
        {1e-300, -37.047096299361201}, {1e-20, -9.2623400897984087},   {1e-10, -6.3613409024040557},
        {0.001, -3.0902323061678132},  {0.02425, -1.9729610513118849}, {0.3, -0.52440051270804089},
        {0.75, 0.67448975019608171},   {0.975, 1.959963984540054},     {0.999999, 4.7534243088170873}};
    for (const auto& [p, z] : normal) EXPECT_NEAR(normalQuantile(p), z, 2e-15 * std::fabs(z)) << p;
    EXPECT_EQ(normalQuantile(0.5), 0.0);
    EXPECT_EQ(normalQuantile(0.0), -INFINITY);

    struct Case {
        std::string law;
        double p, expected;
    } cases[] = {
        {"x:lognormal(0,0.5)", 0.9, 1.8979527073347104},       {"x:triangular(0,1,3)", 0.1, 0.54772255750516607},
        {"x:triangular(0,1,3)", 0.8, 1.9045548849896679},      {"x:truncnormal(0,1,-2,2)", 0.3, -0.49840288242193825},
        {"x:truncnormal(0,1,8,9)", 0.5, 8.0848888990181695},   {"x:uniform(0,5)", 0.25, 1.25},
        {"x:normal(10,2)", 0.975, 10 + 2 * 1.959963984540054}, {"x:fixed(3)", 0.7, 3.0}};
    for (const Case& c : cases)
        EXPECT_NEAR(inverseCdf(parseInputLaw(c.law).distribution, c.p), c.expected, 4e-15 * std::fabs(c.expected))
            << c.law;

    EXPECT_NEAR(studentQuantile(0.975, 15), 2.131449545559323, 1e-9);
    EXPECT_NEAR(studentQuantile(0.975, 1), 12.706204736432095, 1e-8);
}

TEST(Distributions, BadLawsGiveOneLineErrorsNamingTheInput) {
    struct Case {
        std::string law, mentions;
    } cases[] = {{"x1:normal(0,0)", "x1"},
                 {"x2:normal(0,-1)", "standard deviation"},
                 {"x3:uniform(5,0)", "low < high"},
                 {"x4:triangular(0,4,3)", "mode"},
                 {"x5:truncnormal(0,1,2,-2)", "x5"},
                 {"x6:gamma(1,2)", "unknown distribution 'gamma'"},
                 {"x7:uniform(0)", "takes 2 parameters"},
                 {"x8:fixed(abc)", "'abc' is not a number"},
                 {"normal(0,1)", "name:distribution"},
                 {"x9:normal 0 1", "distribution(parameters)"},
                 {":uniform(0,1)", "name is missing"},
                 {"x10:truncnormal(0,1,50,60)", "no probability"}};
    for (const Case& c : cases) {
        try {
            parseInputLaw(c.law);
            ADD_FAILURE() << c.law << " was accepted";
        } catch (const StudyError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.mentions), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

TEST(Distributions, InputsWithoutALawTakeTheirSampleRange) {
    const int h = studytest::loadFormula({"a", "b"}, "prm(0) + kv('a') + kv('b')");
    const SampleRange ranges = [](size_t i) { return std::optional(std::pair(0.0, 10.0 * (i + 1))); };
    const std::vector<Distribution> laws = distributionsFor(h, {parseInputLaw("b:normal(1,2)")}, ranges);
    ASSERT_EQ(laws.size(), 2u);
    EXPECT_EQ(laws[0].law, Law::Uniform);
    EXPECT_EQ(laws[0].parameters[1], 10.0);
    EXPECT_EQ(laws[1].law, Law::Normal);

    EXPECT_THROW(distributionsFor(h, {}), StudyError) << "no law and no range";
    EXPECT_THROW(distributionsFor(h, {parseInputLaw("c:fixed(1)")}, ranges), StudyError) << "unknown input";
    EXPECT_THROW(distributionsFor(h, {parseInputLaw("a:fixed(1)"), parseInputLaw("a:fixed(2)")}, ranges), StudyError);
}

}  // namespace
