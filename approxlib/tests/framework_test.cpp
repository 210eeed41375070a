/*
 * Tests the sample table and the two input scalers. RsSamples holds one row per point, inputs then
 * outputs. getPoints copies a range of rows with all, input or output columns, and save and load
 * carry the table through a DOECONTEXT_DATA child of an RSPSRF_STATUS command that holds npoints
 * and a flat set of values. load refuses counts that do not agree with the values. LinScaler and
 * StdScaler take named parameter vectors through set and get, with names matched regardless of
 * case, and scale or unscale matrices in place.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include <approxlib/rssamples.h>
#include <cmdlib/typedread.h>
#include "scalers.h"

namespace {

// Writes the values in storage order through data(). The expectations below read them back as
// consecutive rows, so {1, 2, 10, 3, 4, 20, ...} makes row 1 read 3, 4, 20.
mtr::Full<double> matrixOf(size_t rows, size_t cols, std::initializer_list<double> values) {
    mtr::Full<double> m(rows, cols);
    size_t k = 0;
    for (double v : values) m.data()[k++] = v;
    return m;
}

TEST(RsSamples, GetPointsSelectsRowsAndColumns) {
    // Two inputs, one output, three points.
    RsSamples samples(matrixOf(3, 3, {1, 2, 10, 3, 4, 20, 5, 6, 30}), 2, 1);
    EXPECT_EQ(samples.getNPoints(), 3u);
    mtr::Full<double> out;
    // Rows 1 and 2 with selection 0 give every column: two rows of three, the second ending in 30.
    ASSERT_TRUE(samples.getPoints(out, 1, 2, 0));
    EXPECT_EQ(out.rows(), 2u);
    EXPECT_EQ(out.cols(), 3u);
    EXPECT_EQ(out(1, 2), 30.0);
    // Selection 1 keeps only the two input columns, so row 2 becomes 5, 6.
    ASSERT_TRUE(samples.getPoints(out, 0, 3, 1));
    EXPECT_EQ(out.cols(), 2u);
    EXPECT_EQ(out(2, 1), 6.0);
    // Selection 2 keeps only the output column: row 2 alone gives the single value 30.
    ASSERT_TRUE(samples.getPoints(out, 2, 1, 2));
    EXPECT_EQ(out.rows(), 1u);
    EXPECT_EQ(out.cols(), 1u);
    EXPECT_EQ(out(0, 0), 30.0);

    // first + count may reach the end, not pass it; a refused request leaves out alone.
    EXPECT_TRUE(samples.getPoints(out, 0, 3, 0));
    EXPECT_FALSE(samples.getPoints(out, 1, 3, 0));
    // Even a count of zero is refused once first lies beyond the last point.
    EXPECT_FALSE(samples.getPoints(out, 4, 0, 0));
    // A count so large that first + count would wrap past zero must still be refused rather than
    // treated as a small end.
    EXPECT_FALSE(samples.getPoints(out, 1, std::numeric_limits<size_t>::max(), 0)) << "no wrap-around";
    EXPECT_EQ(out.rows(), 3u);
}

TEST(RsSamples, SaveAndLoadThroughAStatusCommand) {
    RsSamples samples(matrixOf(2, 3, {1, 2, 3, 4, 5, 6}), 2, 1);
    std::unique_ptr<ICommand> status(newCommand("RSPSRF_STATUS", nullptr));
    // Saving writes the point count and all 2 x 3 values flattened into one set, which the two
    // expectations below read back.
    RsSamples::save(status.get(), &samples);
    const ICommand* doe = status->findCommand("DOECONTEXT_DATA", 0, false);
    ASSERT_NE(doe, nullptr);
    EXPECT_EQ(cmd::valueOf<int32_t>(doe->findProperty("npoints", 0, false)), 2);
    EXPECT_EQ(doe->findProperty("values", 0, false)->getSize(), 6u);

    // The input and output counts come from the caller. With 2 + 1 columns and npoints 2, the six
    // values return in their saved order, 1 to 6.
    std::unique_ptr<RsSamples> loaded(RsSamples::load(status.get(), 2, 1));
    ASSERT_NE(loaded, nullptr);
    mtr::Full<double> out;
    ASSERT_TRUE(loaded->getPoints(out, 0, 2, 0));
    for (size_t k = 0; k < 6; ++k) EXPECT_EQ(out.data()[k], k + 1.0);

    std::unique_ptr<ICommand> none(newCommand("RSPSRF_STATUS", nullptr));
    // Saving no samples still yields a loadable status, and it reads back as an empty table rather
    // than a failure.
    RsSamples::save(none.get(), nullptr);
    std::unique_ptr<RsSamples> empty(RsSamples::load(none.get(), 2, 1));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getNPoints(), 0u);
}

TEST(RsSamples, LoadRefusesContentThatDoesNotAddUp) {
    struct Case {
        const char* what;
        int32_t npoints;
        size_t nvalues;
        bool intCount;
    } cases[] = {
        {"fewer values than the points claim", 3, 6, true},
        {"negative count", -1, 0, true},
        {"huge count", 2000000000, 3, true},
        {"count of the wrong type", 1, 3, false},
    };
    // Each case builds a status by hand. Three points of three columns need 9 values but get 6. A
    // negative count, a count far beyond the values, and a count stored as a double are refused
    // too, as is a status with no DOECONTEXT_DATA at all.
    for (const Case& c : cases) {
        std::unique_ptr<ICommand> status(newCommand("RSPSRF_STATUS", nullptr));
        ICommand* doe = newCommand("DOECONTEXT_DATA", nullptr);
        doe->addProperty(c.intCount ? newInt32Property("npoints", c.npoints) : newDoubleProperty("npoints", c.npoints));
        // The set is created with a length and no source values; only its length matters to these
        // checks.
        doe->addProperty(newDoubleSetProperty("values", c.nvalues, nullptr));
        status->addCommand(doe);
        EXPECT_EQ(RsSamples::load(status.get(), 2, 1), nullptr) << c.what;
    }
    std::unique_ptr<ICommand> noData(newCommand("RSPSRF_STATUS", nullptr));
    EXPECT_EQ(RsSamples::load(noData.get(), 2, 1), nullptr);
}

TEST(Scalers, LinearMapsMinMaxOntoTheUnitInterval) {
    LinScaler scaler(1);
    mtr::Vector<double> v(1);
    ASSERT_TRUE(scaler.get("min", v));
    // The defaults are the extremes of double. Names match without regard to case, as min, MAX,
    // Min and max show below.
    EXPECT_EQ(v[0], std::numeric_limits<double>::min()) << "smallest positive double, not the lowest";
    ASSERT_TRUE(scaler.get("MAX", v));
    EXPECT_EQ(v[0], std::numeric_limits<double>::max());

    v[0] = 0;
    EXPECT_TRUE(scaler.set("Min", v));
    v[0] = 10;
    EXPECT_TRUE(scaler.set("max", v));
    // Names the scaler does not have, and a null name, are refused by both set and get.
    EXPECT_FALSE(scaler.set("MEAN", v));
    EXPECT_FALSE(scaler.set(nullptr, v));
    EXPECT_FALSE(scaler.get("STD", v));

    mtr::Full<double> m(1, 1, 5.0);
    // With min 0 and max 10, (5 - 0) / (10 - 0) gives 0.5, and unscale maps it back to 5.
    scaler.scale(m);
    EXPECT_DOUBLE_EQ(m(0, 0), 0.5);
    scaler.unscale(m);
    EXPECT_DOUBLE_EQ(m(0, 0), 5.0);
}

TEST(Scalers, StandardScalesByMeanAndDeviation) {
    StdScaler scaler(2);
    mtr::Vector<double> v(2);
    ASSERT_TRUE(scaler.get("MEAN", v));
    EXPECT_EQ(v[0], 0.0);
    ASSERT_TRUE(scaler.get("std", v));
    EXPECT_EQ(v[1], 1.0);

    v[0] = 1;
    v[1] = 0;
    scaler.set("MEAN", v);
    v[0] = 2;
    v[1] = 1;
    scaler.set("STD", v);
    mtr::Full<double> m = matrixOf(2, 2, {5, 7, 1, -1});
    // Column 0 becomes (5 - 1) / 2 = 2 and (1 - 1) / 2 = 0. Column 1 has mean 0 and deviation 1,
    // so 7 stays 7.
    scaler.scale(m);
    EXPECT_EQ(m(0, 0), 2.0);
    EXPECT_EQ(m(0, 1), 7.0);
    EXPECT_EQ(m(1, 0), 0.0);
    scaler.unscale(m);
    EXPECT_EQ(m(0, 0), 5.0);
    EXPECT_EQ(m(1, 1), -1.0);

    // A matrix wider than the scaler keeps its extra columns.
    mtr::Full<double> wide = matrixOf(1, 3, {5, 5, 5});
    scaler.scale(wide);
    EXPECT_EQ(wide(0, 2), 5.0);
}

}  // namespace
