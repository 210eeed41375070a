/*
 * Tests the radial basis function surface that the factory creates under the name "RadBasisFnc".
 * They cover how the factory reads the "basefnc" property and the input count, building from table
 * samples, evaluation, the exact messages reported, and saving and restoring status. The helpers
 * rbf, at and scattered create a surface from a definition, evaluate it at one point and produce a
 * scattered sample table. RecordingBuilder keeps the final build report in code and text, and
 * collects messages as strings prefixed by a digit. In these tests warnings carry "1:" and
 * failures "2:". A surface must be built, or restored through setStatus, before evaluate succeeds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "surface_support.h"

namespace {

using namespace surfacetest;

// The expected texts are compared character for character with what the surface reports, so they
// must match the library's wording exactly.
const char* const kNotBuilt =
    "Unable to build Radial Basis Function. Provided sample points are not compatible with declared number of "
    "inputs and outputs.";
const char* const kSingular =
    "Singular Distance Matrix while building Radial Basis Function. Check for duplicated input points in DoE or "
    "try to reduce number of support points.";
const char* const kIllConditioned =
    "Ill-conditioned Distance Matrix while building Radial Basis Function. Resulting approximation may be "
    "unreliable.";
const char* const kDefaultBasis =
    "Either no Radial Basis Function has been provided or provided one is not supported or unknown. Assuming "
    "LINEAR basis function as default.";

// A null basis adds no "basefnc" property, which makes the factory fall back to LINEAR and post
// the kDefaultBasis warning when a messenger is given.
SurfacePtr rbf(int nInputs, const char* basis, kvRss::IMessanger* messenger = nullptr) {
    auto def = definition(
        nInputs, basis ? std::vector<IProperty*>{newStringProperty("basefnc", basis)} : std::vector<IProperty*>{});
    return create("RadBasisFnc", def.get(), messenger);
}

double at(kvRss::IRspSrf& surface, std::vector<double> x) {
    // y starts as NaN, so an evaluate that fails without writing y yields NaN; EXPECT_TRUE records
    // the failure but the value is still returned.
    double y = std::nan("");
    EXPECT_TRUE(surface.evaluate(x.data(), &y));
    return y;
}

// A smooth function of two inputs on scattered points (no two alike).
TableSamples scattered(size_t count) {
    std::vector<std::vector<double>> rows;
    for (size_t i = 0; i < count; ++i) {
        // The first input lies in [-1, 2) and the second in [3, 7]; for example i = 1 gives a =
        // fmod(0.48, 3) - 1 = -0.52 and b = 5 + 2 sin(1.7).
        const double a = std::fmod(0.37 * i * i + 0.11 * i, 3.0) - 1.0;
        const double b = 5.0 + 2.0 * std::sin(1.7 * i);
        rows.push_back({a, b, std::sin(a) * b + 0.5 * a * a});
    }
    return TableSamples(2, 1, rows);
}

// Each case gives the expected rbfFncID and whether the fallback warning appears; basis names
// match regardless of case, and a non-string property is treated like a missing one.
TEST(RadBasisFncFactory, ReadsTheBasisAndWarnsWhenItFallsBack) {
    struct Case {
        const char* what;
        IProperty* basefnc;
        int32_t code;
        bool warns;
    } cases[] = {
        {"absent", nullptr, 0, true},
        {"cubic in lower case", newStringProperty("basefnc", "cubic"), 1, false},
        {"THIN", newStringProperty("basefnc", "THIN"), 2, false},
        {"Gauss", newStringProperty("basefnc", "Gauss"), 3, false},
        {"unknown name", newStringProperty("basefnc", "MULTIQUADRIC"), 0, true},
        {"not a string", newInt32Property("basefnc", 3), 0, true},
    };
    for (const Case& c : cases) {
        RecordingBuilder messenger;
        auto def = definition(1, c.basefnc ? std::vector<IProperty*>{c.basefnc} : std::vector<IProperty*>{});
        // The factory name is given in lower case, yet the surface reports "RadBasisFnc", so the
        // lookup ignores case; creation alone leaves the surface NOT_BUILT.
        SurfacePtr surface = create("radbasisfnc", def.get(), &messenger);
        ASSERT_NE(surface, nullptr) << c.what;
        EXPECT_STREQ(surface->getFactoryName(), "RadBasisFnc");
        EXPECT_EQ(surface->getBuildStatus(), kvRss::NOT_BUILT);
        EXPECT_EQ(messenger.messages,
                  c.warns ? std::vector<std::string>{std::string("1:") + kDefaultBasis} : std::vector<std::string>{})
            << c.what;
        CommandPtr status(surface->getStatus());
        // rbfFncID records the chosen basis: 0 for LINEAR, including every fallback, 1 for CUBIC,
        // 2 for THIN and 3 for GAUSS.
        EXPECT_EQ(integer(status->findCommand("PARAMETERS_DATA", 0, false), "rbfFncID"), c.code) << c.what;
    }
}

TEST(RadBasisFncFactory, NeedsAUsableInputCount) {
    // The misspelling "defiend" is part of the expected text and must stay.
    const std::string failure = "2:Unable to create Radial Basis Function approximation. No Inputs have been defiend.";
    CommandPtr wrongType(newCommand("MODEL_INFO", nullptr));
    wrongType->addProperty(newDoubleProperty("nInputs", 2));
    auto none = definition(0), negative = definition(-3), huge = definition(2000000000);
    // Zero, negative, huge, double-typed and null definitions must each yield no surface and
    // exactly one error message.
    for (ICommand* def : {none.get(), negative.get(), huge.get(), wrongType.get(), static_cast<ICommand*>(nullptr)}) {
        RecordingBuilder messenger;
        EXPECT_EQ(create("RadBasisFnc", def, &messenger), nullptr);
        EXPECT_EQ(messenger.messages, std::vector<std::string>{failure});
    }
}

TEST(RadBasisFnc, TwoPointsGiveTheLinearInterpolant) {
    SurfacePtr surface = rbf(1, "LINEAR");
    TableSamples samples(1, 1, {{0, 0}, {1, 10}});
    RecordingBuilder builder;
    double y = 0;
    EXPECT_FALSE(surface->evaluate(std::vector<double>{0.5}.data(), &y)) << "nothing to evaluate before a build";
    // A clean build reports code 1 with the success text and posts no separate messages.
    ASSERT_EQ(surface->build(&builder, &samples), kvRss::BUILT);
    EXPECT_EQ(builder.code, 1u);
    EXPECT_EQ(builder.text, "Radial Basis Function approximation built successfully");
    EXPECT_TRUE(builder.messages.empty());
    // Phi = [[0, 1], [1, 0]] and scaled outputs (0, 1): the weights are (1, 0).
    CommandPtr status(surface->getStatus());
    const ICommand* parameters = status->findCommand("PARAMETERS_DATA", 0, false);
    EXPECT_EQ(doubles(parameters, "lambda"), (std::vector<double>{1, 0}));
    // Outputs are scaled by their range 0..10, so at x = 0.5 the weighted sum is 1 * |0.5 - 0| + 0
    // * |0.5 - 1| = 0.5, which unscales to 5.
    EXPECT_DOUBLE_EQ(at(*surface, {0.5}), 5.0);
    EXPECT_DOUBLE_EQ(at(*surface, {0.0}), 0.0);
    EXPECT_DOUBLE_EQ(at(*surface, {1.0}), 10.0);
}

TEST(RadBasisFnc, ReproducesEverySampleWithEveryBasis) {
    for (const char* basis : {"LINEAR", "CUBIC", "THIN", "GAUSS"}) {
        SurfacePtr surface = rbf(2, basis);
        TableSamples samples = scattered(12);
        // A null builder is accepted. Either BUILT or BUILT_WITH_WARNINGS passes, because some
        // bases may warn about conditioning on these 12 points.
        const unsigned status = surface->build(nullptr, &samples);
        EXPECT_TRUE(status == kvRss::BUILT || status == kvRss::BUILT_WITH_WARNINGS) << basis;
        for (const auto& row : samples.rows())
            EXPECT_NEAR(at(*surface, {row[0], row[1]}), row[2], 1e-8) << basis << " at " << row[0] << ", " << row[1];
    }
}

TEST(RadBasisFnc, EqualInputPointsMakeTheMatrixSingular) {
    // A small table and one large enough for the blocked factorisation, each with one point
    // repeated far from its twin.
    for (size_t count : {3u, 60u}) {
        TableSamples base = scattered(count);
        auto rows = base.rows();
        // The last row copies the inputs of row 1 but changes its output, so two distance matrix
        // rows are equal and no weights can fit both values.
        rows[count - 1] = {rows[1][0], rows[1][1], rows[1][2] + 1.0};
        TableSamples samples(2, 1, rows);
        SurfacePtr surface = rbf(2, "THIN");
        RecordingBuilder builder;
        EXPECT_EQ(surface->build(&builder, &samples), kvRss::BUILD_FAILED) << count;
        EXPECT_EQ(surface->getBuildStatus(), kvRss::BUILD_FAILED);
        // Code 3 marks the failed build, and the singular-matrix text arrives as a single error
        // message.
        EXPECT_EQ(builder.code, 3u);
        EXPECT_EQ(builder.messages, std::vector<std::string>{std::string("2:") + kSingular});
        double y = 0;
        EXPECT_FALSE(surface->evaluate(std::vector<double>{0.0, 5.0}.data(), &y)) << "a failed build is not used";
    }
}

TEST(RadBasisFnc, CrowdedGaussianCentresWarnOfIllConditioning) {
    std::vector<std::vector<double>> rows;
    // Thirty points spaced 1/29 apart on [0, 1] put the Gaussian centres close together, which
    // makes the distance matrix nearly singular.
    for (int i = 0; i < 30; ++i) rows.push_back({i / 29.0, std::cos(i / 29.0)});
    TableSamples samples(1, 1, rows);
    SurfacePtr surface = rbf(1, "GAUSS");
    RecordingBuilder builder;
    EXPECT_EQ(surface->build(&builder, &samples), kvRss::BUILT_WITH_WARNINGS);
    // A warning build reports code 2, uses the warning itself as the report text and also posts it
    // once with the "1:" prefix.
    EXPECT_EQ(builder.code, 2u);
    EXPECT_EQ(builder.text, kIllConditioned);
    EXPECT_EQ(builder.messages, std::vector<std::string>{std::string("1:") + kIllConditioned});
    EXPECT_NEAR(at(*surface, {0.5}), std::cos(0.5), 1e-3) << "the surface is still usable";
}

TEST(RadBasisFnc, ScalesEachColumnWithItsTrueRange) {
    // All values negative: the maximum is -5, not the initial smallest positive double.
    TableSamples samples(1, 1, {{-10, -3}, {-7.5, -2}, {-5, -1}});
    SurfacePtr surface = rbf(1, "LINEAR");
    ASSERT_EQ(surface->build(nullptr, &samples), kvRss::BUILT);
    CommandPtr status(surface->getStatus());
    const ICommand* parameters = status->findCommand("PARAMETERS_DATA", 0, false);
    // minscale and maxscale list the per-column minimum and maximum, inputs first and then
    // outputs: inputs span -10..-5 and outputs -3..-1.
    EXPECT_EQ(doubles(parameters, "minscale"), (std::vector<double>{-10, -3}));
    EXPECT_EQ(doubles(parameters, "maxscale"), (std::vector<double>{-5, -1}));
    // -7.5 is a sample point, so the LINEAR interpolant must return its output -2 exactly.
    EXPECT_DOUBLE_EQ(at(*surface, {-7.5}), -2.0);
}

TEST(RadBasisFnc, AColumnWithoutSpreadCarriesNoInformation) {
    // The second input never changes: it is left out of the distances, so the surface
    // neither fails nor depends on it.
    TableSamples constantInput(2, 1, {{0, 4, 1}, {1, 4, 3}, {2, 4, 2}});
    SurfacePtr surface = rbf(2, "CUBIC");
    ASSERT_EQ(surface->build(nullptr, &constantInput), kvRss::BUILT);
    EXPECT_NEAR(at(*surface, {1, 4}), 3.0, 1e-12);
    // The second input is ignored, so evaluating with 4 or with -100 must give bit-identical
    // results.
    EXPECT_EQ(at(*surface, {0.5, 4}), at(*surface, {0.5, -100}));

    // An output that never changes gives a constant surface.
    TableSamples constantOutput(1, 1, {{0, 7}, {1, 7}, {3, 7}});
    surface = rbf(1, "GAUSS");
    ASSERT_NE(surface->build(nullptr, &constantOutput), kvRss::BUILD_FAILED);
    // x = 2 is not a sample point, yet the result must still be exactly 7.
    EXPECT_EQ(at(*surface, {2}), 7.0);
}

TEST(RadBasisFnc, RefusesSamplesItCannotUse) {
    SurfacePtr surface = rbf(1, nullptr);
    TableSamples onePoint(1, 1, {{0, 0}});
    TableSamples twoInputs(2, 1, {{0, 0, 0}, {1, 1, 1}});
    TableSamples twoOutputs(1, 2, {{0, 0, 0}, {1, 1, 1}});
    TableSamples notANumber(1, 1, {{0, 0}, {1, std::nan("")}, {2, 1}});
    TableSamples infinite(1, 1, {{0, 0}, {std::numeric_limits<double>::infinity(), 1}});
    for (kvRss::ISamples* samples :
         std::vector<kvRss::ISamples*>{&onePoint, &twoInputs, &twoOutputs, &notANumber, &infinite, nullptr}) {
        RecordingBuilder builder;
        // canBuild and build must agree: one point, wrong input or output counts, NaN or infinite
        // values, and null samples are all rejected with code 3 and the not-built message.
        EXPECT_FALSE(surface->canBuild(samples));
        EXPECT_EQ(surface->build(&builder, samples), kvRss::BUILD_FAILED);
        EXPECT_EQ(builder.code, 3u);
        EXPECT_EQ(builder.messages, std::vector<std::string>{std::string("2:") + kNotBuilt});
    }
}

TEST(RadBasisFncStatus, RestoresTheSurfaceThatWasSaved) {
    SurfacePtr original = rbf(2, "GAUSS");
    CommandPtr status;
    {
        TableSamples samples = scattered(9);
        ASSERT_NE(original->build(nullptr, &samples), kvRss::BUILD_FAILED);
        // The status is taken while the samples still exist and checked after they are destroyed,
        // so it must carry its own copy of the sample data.
        status.reset(original->getStatus());
    }  // the caller's samples are gone
    ASSERT_NE(status, nullptr);
    EXPECT_STREQ(status->getSubKind(), "class RadBasisFnc");
    const ICommand* parameters = status->findCommand("PARAMETERS_DATA", 0, false);
    ASSERT_NE(parameters, nullptr);
    const char* names[] = {"rbfFncID", "points", "lambda", "minscale", "maxscale"};
    // PARAMETERS_DATA must hold exactly these five properties, in this order.
    ASSERT_EQ(parameters->getNProperties(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_STREQ(parameters->getProperty(i)->getName(), names[i]);
    EXPECT_EQ(integer(parameters, "points"), 9);
    EXPECT_EQ(integer(status->findCommand("DOECONTEXT_DATA", 0, false), "npoints"), 9);

    // The stored function wins over the definition's, its shape constant included: a CUBIC
    // definition restoring GAUSS weights must not predict with (r + 0)^3 or exp(-0 r^2).
    SurfacePtr restored = rbf(2, "CUBIC");
    // The definition says CUBIC, but restoring must adopt the stored GAUSS basis and leave the
    // surface BUILT.
    ASSERT_TRUE(restored->setStatus(status.get()));
    EXPECT_EQ(restored->getBuildStatus(), kvRss::BUILT);
    // The status is released before evaluating, so the restored surface must not depend on the
    // command it was read from.
    status.reset();
    for (std::vector<double> x : {std::vector<double>{0.3, 5.5}, {-0.9, 3.2}, {1.7, 6.9}})
        EXPECT_EQ(at(*restored, x), at(*original, x));
}

TEST(RadBasisFncStatus, IncompleteOrInconsistentParametersChangeNothing) {
    SurfacePtr source = rbf(1, "THIN");
    TableSamples samples(1, 1, {{0, 1}, {1, 3}, {2, 2}});
    ASSERT_EQ(source->build(nullptr, &samples), kvRss::BUILT);

    // Each entry removes one property (nullptr) or replaces it with a bad one. With 3 samples
    // there are 3 weights, so "points" set to 4, to INT32_MAX or to -3 no longer matches them. The
    // list also covers wrong types, a one-value maxscale against two minscale values, non-finite
    // numbers and a DOE context with fewer samples than points.
    const std::vector<StatusDamage> damages = {
        replacing("rbfFncID missing", "PARAMETERS_DATA", "rbfFncID", nullptr),
        replacing("points missing", "PARAMETERS_DATA", "points", nullptr),
        replacing("lambda missing", "PARAMETERS_DATA", "lambda", nullptr),
        replacing("minscale missing", "PARAMETERS_DATA", "minscale", nullptr),
        replacing("maxscale missing", "PARAMETERS_DATA", "maxscale", nullptr),
        replacing("points not INT", "PARAMETERS_DATA", "points", newDoubleProperty("points", 3)),
        replacing("lambda not VDOUBLE", "PARAMETERS_DATA", "lambda", newDoubleProperty("lambda", 1)),
        replacing("more points than weights", "PARAMETERS_DATA", "points", newInt32Property("points", 4)),
        replacing("huge point count", "PARAMETERS_DATA", "points", newInt32Property("points", 2147483647)),
        replacing("negative point count", "PARAMETERS_DATA", "points", newInt32Property("points", -3)),
        replacing("maxscale shorter than minscale", "PARAMETERS_DATA", "maxscale",
                  newDoubleSetProperty("maxscale", 1, std::vector<double>{2}.data())),
        replacing("NaN weight", "PARAMETERS_DATA", "lambda",
                  newDoubleSetProperty("lambda", 3, std::vector<double>{1, std::nan(""), 0}.data())),
        replacing("infinite scale", "PARAMETERS_DATA", "minscale",
                  newDoubleSetProperty("minscale", 2, std::vector<double>{0, -HUGE_VAL}.data())),
        replacing("fewer samples than points", "DOECONTEXT_DATA", "npoints", newInt32Property("npoints", 2)),
        replacing("samples missing", "DOECONTEXT_DATA", "values", nullptr),
    };
    // good asks source for a new status on every call, each owned by its own CommandPtr.
    const auto good = [&] { return CommandPtr(source->getStatus()); };
    // Here every damaged status is offered to a freshly created, unbuilt THIN surface.
    expectDamagedStatusesRefused(damages, good, [] { return rbf(1, "THIN"); });

    // A surface that was restored before keeps predicting as it did.
    expectDamagedStatusesRefused(
        damages, good,
        [&] {
            SurfacePtr restored = rbf(1, "THIN");
            // The first restore uses an undamaged status, so the surface is BUILT before any
            // damaged status is offered.
            EXPECT_TRUE(restored->setStatus(good().get()));
            return restored;
        },
        [&](SurfacePtr& restored, const std::string& what) {
            // Predictions are compared at 1.5, a point between samples, after each refused status.
            EXPECT_EQ(at(*restored, {1.5}), at(*source, {1.5})) << what;
        });
}

}  // namespace
