#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include <cmdlib/preparser.h>
#include <modellib/models.h>
#include <studylib/studyerror.h>
#include <studylib/studyoptions.h>
#include <testsupport/statusfiles.h>
#include <testsupport/tempdir.h>

#include <testsupport/studymodels.h>

namespace {

using namespace studylib;

int loadFixture(const std::string& name) {
    EXPECT_TRUE(modellib::start(nullptr));
    std::ifstream in(std::string(MODEL_FIXTURES) + "/" + name);
    std::unique_ptr<IPreParser> reader(newPreParser("flatAscii", nullptr));
    std::unique_ptr<ICommand> root(newCommand(nullptr, nullptr));
    EXPECT_TRUE(reader->readCommands(in, root.get())) << name;
    testsupport::TempDir dir;
    const auto path = dir.path() / (name + ".rss");
    EXPECT_TRUE(testsupport::writeBinaryCommands(root.get(), path));
    return modellib::load(path.c_str());
}

// kriging2 was fitted on eight points of two inputs: an input without a law is uniform
// over the values its samples took.
TEST(StudyRequest, InputsWithoutALawAreUniformOverTheirSamples) {
    const int h = loadFixture("kriging2.txt");
    ASSERT_GT(h, 0);
    const StudyRequest request = parseStudyRequest(h, {{"inputs", "x2:normal(1,0.5)"}, {"samples", "1024"}});
    ASSERT_EQ(request.laws.size(), 2u);
    EXPECT_EQ(request.laws[0].law, Law::Uniform);
    EXPECT_EQ(request.laws[0].parameters, (std::vector<double>{0.1180339887498949, 0.97213595499957961}));
    EXPECT_EQ(request.laws[1].law, Law::Normal);
    EXPECT_EQ(request.sobol.baseSamples, 1024u);
    double low = 0, high = 0;
    EXPECT_TRUE(modellib::getInputSampleRange(h, 1, &low, &high));
    EXPECT_EQ(low, 0.019510664986770898);
    EXPECT_EQ(high, 1.5682873274536977);
    EXPECT_FALSE(modellib::getInputSampleRange(h, 2, &low, &high));
    EXPECT_FALSE(modellib::getInputSampleRange(h + 1000, 0, &low, &high));
    modellib::free(h);
}

TEST(StudyRequest, SettingsReachTheirKindOfStudy) {
    const int h = studytest::loadFormula({"a", "b"}, "prm(0) + kv('a') * kv('b')");
    const std::string laws = "a:uniform(0,1), b:truncnormal(0,1,-2,2)";
    const StudyRequest p =
        parseStudyRequest(h, splitSettings("study=propagate inputs=a:uniform(0,1),b:truncnormal(0,1,-2,2)"
                                           " samples=4096"
                                           " seed=18446744073709551615 thresholds=0.5,1e3 quantiles=0.1 bins=12"));
    EXPECT_EQ(p.kind, "propagate");
    EXPECT_EQ(p.laws[1].law, Law::TruncatedNormal);
    EXPECT_EQ(p.propagation.samples, 4096u);
    EXPECT_EQ(p.propagation.seed, 18446744073709551615u);
    EXPECT_EQ(p.propagation.thresholds, (std::vector<double>{0.5, 1e3}));
    EXPECT_EQ(p.propagation.probabilities, (std::vector<double>{0.1}));
    EXPECT_EQ(p.propagation.histogramBins, 12u);
    const StudyRequest m =
        parseStudyRequest(h, {{"Study", "morris"}, {"inputs", laws}, {"trajectories", "7"}, {"levels", "6"}});
    EXPECT_EQ(m.morris.trajectories, 7u);
    EXPECT_EQ(m.morris.levels, 6u);
    // A formula keeps no samples: every input needs its law, and the error names the first without.
    try {
        parseStudyRequest(h, {{"inputs", "a:uniform(0,1)"}});
        ADD_FAILURE() << "no law for b was accepted";
    } catch (const StudyError& e) {
        EXPECT_NE(std::string(e.what()).find("'b'"), std::string::npos) << e.what();
    }
    for (const char* bad : {"levels=5", "levels=2", "second=maybe", "replicates=1", "bins=0", "thresholds=1,,2",
                            "thresholds=nan", "samples=4611686018427387905", "seed=18446744073709551616"}) {
        const std::string key = std::string(bad).substr(0, std::string(bad).find('='));
        const std::string kind = key == "levels"                        ? "morris"
                                 : key == "thresholds" || key == "bins" ? "propagate"
                                                                        : "sobol";
        try {
            parseStudyRequest(h, splitSettings("study=" + kind + " inputs=a:uniform(0,1),b:uniform(0,1) " + bad));
            ADD_FAILURE() << bad << " was accepted";
        } catch (const StudyError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(key + "=", 0), 0u) << e.what();
        }
    }
    EXPECT_NO_THROW(
        parseStudyRequest(h, splitSettings("inputs=a:uniform(0,1),b:uniform(0,1) samples=4611686018427387904")));
    modellib::free(h);
}

}  // namespace
