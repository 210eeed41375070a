/*
 * Exercises the KNearest response surface through the registry: creation from a MODEL_INFO
 * definition, building from a sample table, evaluation, and saving and restoring through a status
 * command. An evaluation is the inverse-distance-weighted mean of the outputs of the nearest
 * points. Inputs are scaled by their sample range before distances are taken, and an input that
 * never varies drops out. Ties go to earlier samples. Creation, building and restoring each refuse
 * bad content, leaving the surface unbuilt and reporting through a builder whose code, text and
 * prefixed messages are compared exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <approxlib/rspsrf.h>

#include "surface_support.h"

namespace {

using namespace surfacetest;

// A k-nearest definition; zero leaves a setting out.
CommandPtr knearest(int nInputs, int points = 0, double exponent = 0) {
    // Properties are added only for non-zero arguments, so knearest(0) gives a definition with no
    // nInputs, and leaving out points or exponent tests how the surface handles a missing setting.
    CommandPtr def(newCommand("MODEL_INFO", nullptr));
    if (nInputs) def->addProperty(newInt32Property("nInputs", nInputs));
    if (points) def->addProperty(newInt32Property("points", points));
    if (exponent) def->addProperty(newDoubleProperty("exponent", exponent));
    return def;
}

// Four points of y = x^2 at x = 0, 1, 2, 3. Their input range of 3 is what the distance examples
// below are scaled by.
TableSamples squares() { return TableSamples(1, 1, {{0, 0}, {1, 1}, {2, 4}, {3, 9}}); }

// y starts at a value no surface here produces, so an evaluate that fails yet returns also shows
// up as a wrong value, not only through EXPECT_TRUE.
double at(kvRss::IRspSrf& surface, std::vector<double> x) {
    double y = -12345;
    EXPECT_TRUE(surface.evaluate(x.data(), &y));
    return y;
}

TEST(Registry, MethodsAreFoundWithoutRegardToCase) {
    EXPECT_EQ(rssStartup(nullptr), 0);
    // Start-up may run more than once, and the second call must also report 0.
    EXPECT_EQ(rssStartup(nullptr), 0) << "a second start-up registers nothing again";
    EXPECT_EQ(kvAutoRegister(nullptr), 0);
    auto def = knearest(1);
    // The lookup ignores case, so knearest finds the factory named KNearest, while a partial name
    // or a null name finds nothing.
    SurfacePtr surface = create("knearest", def.get());
    ASSERT_NE(surface, nullptr);
    EXPECT_STREQ(surface->getFactoryName(), "KNearest");
    EXPECT_EQ(surface->getNInputs(), 1u);
    EXPECT_EQ(surface->getNOutputs(), 1u);
    EXPECT_EQ(surface->getBuildStatus(), kvRss::NOT_BUILT);
    EXPECT_EQ(create("Nearest", def.get()), nullptr);
    EXPECT_EQ(create(nullptr, def.get()), nullptr);
}

TEST(KNearestFactory, NeedsItsInputCount) {
    RecordingBuilder messenger;
    // Both a definition without nInputs and no definition at all are refused. The loop deletes
    // each definition itself, so create must leave ownership with the caller.
    for (ICommand* def : {knearest(0).release(), static_cast<ICommand*>(nullptr)}) {
        EXPECT_EQ(create("KNearest", def, &messenger), nullptr);
        delete def;
    }
    CommandPtr wrongType(newCommand("MODEL_INFO", nullptr));
    wrongType->addProperty(newDoubleProperty("nInputs", 2));
    EXPECT_EQ(create("KNearest", wrongType.get(), &messenger), nullptr);
    // A count no sample table could have would only exhaust memory at the first evaluation.
    auto absurd = knearest(2147483647);
    EXPECT_EQ(create("KNearest", absurd.get(), &messenger), nullptr);
    // There are four refusals and four messages: missing nInputs, null definition, nInputs stored
    // as a double, and the oversized count. Only the first is compared word for word, including
    // its prefix 2.
    ASSERT_EQ(messenger.messages.size(), 4u);
    EXPECT_EQ(messenger.messages[0], "2:Unable to create KNearest approximation. No Inputs have been defiend.");
}

TEST(KNearest, WeighsTheNearestPointsByInverseDistance) {
    auto def = knearest(1, 2, 2.0);
    SurfacePtr surface = create("KNearest", def.get());
    TableSamples samples = squares();
    RecordingBuilder builder;
    double y = -1;
    EXPECT_FALSE(surface->evaluate(std::vector<double>{1.0}.data(), &y)) << "not built yet";
    // A successful build reports code 1 and its text through the builder but adds no prefixed
    // message.
    EXPECT_EQ(surface->build(&builder, &samples), kvRss::BUILT);
    EXPECT_EQ(builder.code, 1u);
    EXPECT_EQ(builder.text, "K-Nearest Approximation built successfully");
    EXPECT_TRUE(builder.messages.empty());

    // 1.5 scales to 0.5; points 1 and 2 are both 1/6 away: (1 + 4) / 2.
    EXPECT_DOUBLE_EQ(at(*surface, {1.5}), 2.5);
    EXPECT_EQ(at(*surface, {2.0}), 4.0) << "a sample point gives its own output";
    // 0.25 away from 0 and 0.75 from 1 (in sample units): weights 16 and 16/9.
    EXPECT_DOUBLE_EQ(at(*surface, {0.25}), (16.0 * 0 + 16.0 / 9 * 1) / (16.0 + 16.0 / 9));
}

TEST(KNearest, EarlierPointsWinTies) {
    auto def = knearest(1, 2, 1.0);
    SurfacePtr surface = create("KNearest", def.get());
    // Query 1 has three neighbours at the same distance; the first two count.
    TableSamples samples(1, 1, {{0, 10}, {2, 20}, {0, 30}, {3, 40}});
    // Samples 0 and 2 sit at input 0 and sample 1 at 2, all 1 away from the query. Taking the
    // first two gives (10 + 20) / 2 = 15, whereas the last two would give 25. A null builder is
    // accepted by build.
    surface->build(nullptr, &samples);
    EXPECT_DOUBLE_EQ(at(*surface, {1.0}), 15.0);
}

TEST(KNearest, AnInputWithoutRangeIsLeftOutOfTheDistance) {
    auto def = knearest(2, 2, 2.0);
    SurfacePtr surface = create("KNearest", def.get());
    // The second input is 7 everywhere, so its range is zero. A query of 100 there gives the same
    // 2.5 as 7, so the input is skipped rather than scaled by a zero range.
    TableSamples samples(2, 1, {{0, 7, 0}, {1, 7, 1}, {2, 7, 4}, {3, 7, 9}});
    surface->build(nullptr, &samples);
    EXPECT_DOUBLE_EQ(at(*surface, {1.5, 7}), 2.5);
    EXPECT_DOUBLE_EQ(at(*surface, {1.5, 100}), 2.5);
}

TEST(KNearest, RefusesSamplesItCannotUse) {
    auto def = knearest(1, 5, 2.0);
    SurfacePtr surface = create("KNearest", def.get());
    const std::string failure =
        "Unable to build K-Nearest Approximation. Provided sample points are not compatible with declared number "
        "of inputs and outputs.";
    // All three fail the same check: four points cannot supply five neighbours, the second table
    // has two inputs against the declared one, and null samples supply nothing.
    TableSamples tooFew = squares();  // four points for five neighbours
    TableSamples twoInputs(2, 1, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}});
    for (kvRss::ISamples* samples : {static_cast<kvRss::ISamples*>(&tooFew), static_cast<kvRss::ISamples*>(&twoInputs),
                                     static_cast<kvRss::ISamples*>(nullptr)}) {
        RecordingBuilder builder;
        EXPECT_FALSE(surface->canBuild(samples));
        EXPECT_EQ(surface->build(&builder, samples), kvRss::BUILD_FAILED);
        EXPECT_EQ(surface->getBuildStatus(), kvRss::BUILD_FAILED);
        EXPECT_EQ(builder.code, 3u);
        EXPECT_EQ(builder.text, failure);
        EXPECT_EQ(builder.messages, std::vector<std::string>{"2:" + failure});
    }
}

TEST(KNearestStatus, WritesTheCommonPartSamplesAndParameters) {
    auto def = knearest(1, 3, 1.5);
    SurfacePtr surface = create("KNearest", def.get());
    TableSamples samples = squares();
    surface->build(nullptr, &samples);
    CommandPtr status(surface->getStatus());
    ASSERT_NE(status, nullptr);
    EXPECT_STREQ(status->getKind(), "RSPSRF_STATUS");
    EXPECT_STREQ(status->getSubKind(), "class KNearest");
    const char* names[] = {"timestamp", "version", "buildid", "factory", "nInputs", "nOutputs"};
    // The status carries exactly these six properties in this order. Samples and parameters travel
    // as child commands, not as properties.
    ASSERT_EQ(status->getNProperties(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_STREQ(status->getProperty(i)->getName(), names[i]);
    // version and buildid must match fixed values written by the surface, while timestamp only has
    // to lie within five seconds of now.
    EXPECT_EQ(integer(status.get(), "version"), 3040);
    EXPECT_STREQ(cmd::readString(status.get(), "buildid"), "963ad035");
    EXPECT_STREQ(cmd::readString(status.get(), "factory"), "KNearest");
    EXPECT_NEAR(cmd::valueOf<double>(property(status.get(), "timestamp")), static_cast<double>(time(nullptr)), 5.0);

    const ICommand* parameters = status->findCommand("PARAMETERS_DATA", 0, false);
    ASSERT_NE(parameters, nullptr);
    EXPECT_EQ(cmd::valueOf<double>(property(parameters, "exponent")), 1.5);
    EXPECT_EQ(integer(parameters, "points"), 3);
    const ICommand* doe = status->findCommand("DOECONTEXT_DATA", 0, false);
    ASSERT_NE(doe, nullptr);
    EXPECT_EQ(integer(doe, "npoints"), 4);
}

TEST(KNearestStatus, RestoresAnEqualSurface) {
    auto def = knearest(1, 2, 2.0);
    SurfacePtr original = create("KNearest", def.get());
    CommandPtr status;
    {
        TableSamples samples = squares();
        original->build(nullptr, &samples);
        // getStatus hands back a new command, which status now owns.
        status.reset(original->getStatus());
    }                                     // the caller's samples are gone; the status command holds its own copy
    auto otherDef = knearest(1, 7, 9.0);  // the stored parameters win over the definition's
    SurfacePtr restored = create("KNearest", otherDef.get());
    ASSERT_TRUE(restored->setStatus(status.get()));
    EXPECT_EQ(restored->getBuildStatus(), kvRss::BUILT);
    status.reset();  // the restored surface owns copies of everything it needs
    EXPECT_DOUBLE_EQ(at(*restored, {1.5}), 2.5);
    EXPECT_DOUBLE_EQ(at(*restored, {0.25}), (16.0 / 9) / (16.0 + 16.0 / 9));
}

TEST(KNearestStatus, CheckRequiresMethodAndCountsButNotVersionOrBuild) {
    auto def = knearest(1, 2, 2.0);
    SurfacePtr surface = create("KNearest", def.get());
    TableSamples samples = squares();
    surface->build(nullptr, &samples);

    struct Case {
        const char* name;
        IProperty* replacement;
        bool restores;
    } cases[] = {
        {"version", newInt32Property("version", 2990), true},
        {"buildid", newStringProperty("buildid", "00000000"), true},
        {"nInputs", newInt32Property("nInputs", 2), false},
        {"nOutputs", newInt32Property("nOutputs", 2), false},
        {"factory", newStringProperty("factory", "Kriging"), false},
        {"factory", newStringProperty("factory", "KNEAREST"), true},
        {"nInputs", newDoubleProperty("nInputs", 1), false},
    };
    // For each case, one property of a fresh status is swapped. A different version or buildid, or
    // the factory name in another case, still restores. A changed input or output count, another
    // factory, or nInputs stored as a double makes setStatus fail and leaves the target NOT_BUILT.
    for (const Case& c : cases) {
        CommandPtr status(surface->getStatus());
        IProperty* old = status->findProperty(c.name, 0, false);
        // The old property is removed before it is deleted. The replacement is then added and left
        // for the status to delete, since nothing else here deletes it.
        status->removeProperty(old);
        delete old;
        status->addProperty(c.replacement);
        SurfacePtr target = create("KNearest", def.get());
        EXPECT_EQ(target->setStatus(status.get()), c.restores) << c.name;
        EXPECT_EQ(target->getBuildStatus(), c.restores ? kvRss::BUILT : kvRss::NOT_BUILT) << c.name;
    }
    // A null status is refused even by a surface that is already built.
    EXPECT_FALSE(surface->setStatus(nullptr));
}

TEST(KNearestStatus, InvalidParametersOrSamplesChangeNothing) {
    auto def = knearest(1, 2, 2.0);
    // The parameters of a status replaced by just these (a null one left out).
    const auto parameters = [](std::string what, IProperty* exponent, IProperty* points) {
        // Shared pointers let the damage function be copied and run more than once. Each run adds
        // clones, while the originals stay owned by the lambda.
        std::shared_ptr<const IProperty> e(exponent), p(points);
        return StatusDamage{std::move(what), [e, p](ICommand* status) {
                                ICommand* old = status->findCommand("PARAMETERS_DATA", 0, false);
                                status->removeCommand(old);
                                delete old;
                                ICommand* replaced = newCommand("PARAMETERS_DATA", nullptr);
                                if (e) replaced->addProperty(e->clone());
                                if (p) replaced->addProperty(p->clone());
                                status->addCommand(replaced);
                            }};
    };
    // Each damage is applied to a fresh, valid status: one neighbour, a zero or NaN exponent, an
    // integer exponent, a missing point count, or an npoints larger than the stored values.
    // expectDamagedStatusesRefused gets one maker for good statuses and one for fresh target
    // surfaces.
    const std::vector<StatusDamage> damages = {
        parameters("one neighbour", newDoubleProperty("exponent", 2), newInt32Property("points", 1)),
        parameters("zero exponent", newDoubleProperty("exponent", 0), newInt32Property("points", 2)),
        parameters("NaN exponent", newDoubleProperty("exponent", std::nan("")), newInt32Property("points", 2)),
        parameters("exponent of another type", newInt32Property("exponent", 2), newInt32Property("points", 2)),
        parameters("points missing", newDoubleProperty("exponent", 2), nullptr),
        replacing("samples that claim more points than they hold", "DOECONTEXT_DATA", "npoints",
                  newInt32Property("npoints", 400)),
    };
    expectDamagedStatusesRefused(
        damages,
        [&] {
            // The source surface and its samples live only inside this lambda, so the status it
            // returns has to stand on its own.
            SurfacePtr source = create("KNearest", def.get());
            TableSamples samples = squares();
            source->build(nullptr, &samples);
            return CommandPtr(source->getStatus());
        },
        [&] { return create("KNearest", def.get()); });
}

TEST(KNearestStatus, RestoredWithTooFewPointsNeverEvaluates) {
    auto def = knearest(1, 2, 2.0);
    SurfacePtr source = create("KNearest", def.get());
    TableSamples samples = squares();
    source->build(nullptr, &samples);
    CommandPtr status(source->getStatus());
    ICommand* parameters = status->findCommand("PARAMETERS_DATA", 0, false);
    IProperty* points = parameters->findProperty("points", 0, false);
    parameters->removeProperty(points);
    delete points;
    // Asking for 10 neighbours from 4 stored samples is accepted by setStatus, unlike the damages
    // above. It is evaluate that refuses, and it leaves y as it was.
    parameters->addProperty(newInt32Property("points", 10));
    SurfacePtr target = create("KNearest", def.get());
    ASSERT_TRUE(target->setStatus(status.get()));
    double y = 7;
    EXPECT_FALSE(target->evaluate(std::vector<double>{1.0}.data(), &y));
    EXPECT_EQ(y, 7.0);
}

}  // namespace
