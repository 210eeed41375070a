// The table and the generator are internal; their sources are compiled into this test.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "../src/restable.h"
#include "../src/rndgen.h"
#include "fixtures.h"

namespace {

using nettest::command;
using nettest::CommandPtr;

// Four STRING properties whose values name the column types, plus one INT property that defines no
// column.
CommandPtr columns() {
    return command(
        ".COLUMNS() {\n iteration,string,\"INTEGER\"\n totError,string,\"DOUBLE\"\n flag,string,\"bool\"\n"
        " note,string,\"text\"\n skipped,int,1\n}\n");
}

// Type words match without regard to case: INTEGER, DOUBLE, bool and text give types 2, 3, 1 and
// 4. Past the last column, the type is 0 and the name is null.
TEST(ResultTable, ColumnsFollowTheirTypeWords) {
    CommandPtr definition = columns();
    StdResTable table("summary", definition.get());
    EXPECT_STREQ(table.getName(), "summary");
    ASSERT_EQ(table.getNColumns(), 4u) << "only STRING properties define columns";
    const int kinds[] = {2, 3, 1, 4};
    for (size_t c = 0; c < 4; ++c) EXPECT_EQ(table.getColumnType(c), kinds[c]) << c;
    EXPECT_STREQ(table.getColumnName(2), "flag");
    EXPECT_EQ(table.getColumnType(4), 0);
    EXPECT_EQ(table.getColumnName(4), nullptr);
    EXPECT_EQ(table.getNRows(), 0u);
}

// Column names match without regard to case. A value fills a cell only if its type matches the
// column, so totError,int,3 leaves the DOUBLE cell at 0. Columns a row does not name get 0, false
// or an empty string. Unknown names are skipped when the row is not strict.
TEST(ResultTable, RowsFillTheCellsTheyNameAndEmptyValuesTheRest) {
    CommandPtr definition = columns();
    StdResTable table("summary", definition.get());
    CommandPtr first = command(".ROW() {\n totError,double,1.5\n}\n");
    EXPECT_TRUE(table.addRow(first.get(), false));
    CommandPtr second =
        command(".ROW() {\n ITERATION,int,7\n totError,int,3\n flag,bool,1\n note,string,\"ok\"\n unknown,int,1\n}\n");
    EXPECT_TRUE(table.addRow(second.get(), false));
    EXPECT_EQ(table.getRowCount(), 2u);
    EXPECT_EQ(table.getNRows(), 2u);

    EXPECT_EQ(table.getInt(0, 0), 0);
    EXPECT_EQ(table.getDouble(0, 1), 1.5);
    EXPECT_FALSE(table.getBool(0, 2));
    EXPECT_STREQ(static_cast<const char*>(table.getCell(0, 3)), "");
    EXPECT_EQ(table.getInt(1, 0), 7);
    EXPECT_EQ(table.getDouble(1, 1), 0.0) << "an INT is not taken by a DOUBLE column";
    EXPECT_TRUE(table.getBool(1, 2));
    EXPECT_STREQ(static_cast<const char*>(table.getCell(1, 3)), "ok");

    // Cells that do not exist.
    EXPECT_EQ(table.getInt(5, 0), -1);
    EXPECT_TRUE(std::isnan(table.getDouble(5, 1)));
    EXPECT_TRUE(std::isnan(table.getDouble(0, 9)));
    EXPECT_EQ(table.getCell(2, 0), nullptr);
    EXPECT_FALSE(table.getBool(3, 2));

    // Strict rows name existing columns only, and at least one.
    CommandPtr stray = command(".ROW() {\n totError,double,2\n unknown,int,1\n}\n");
    CommandPtr empty = command(".ROW() {\n}\n");
    // A strict row naming an unknown column or no column is refused, as is a null row; no row is
    // added for any of them.
    EXPECT_FALSE(table.addRow(stray.get(), true));
    EXPECT_FALSE(table.addRow(empty.get(), true));
    EXPECT_FALSE(table.addRow(nullptr, false));
    EXPECT_EQ(table.getRowCount(), 2u);
    CommandPtr strict = command(".ROW() {\n totError,double,2.25\n}\n");
    EXPECT_TRUE(table.addRow(strict.get(), true));
    EXPECT_EQ(table.getNRows(), 3u);

    std::ostringstream all;
    // The arguments are the separator, the line end and a row limit, where 0 prints every row. The
    // header comes first, and bools print as 0 or 1.
    table.print(all, ';', '\n', 0);
    EXPECT_EQ(all.str(), "iteration;totError;flag;note\n0;1.5;0;\n7;0;1;ok\n0;2.25;0;\n");
    std::ostringstream two;
    table.print(two, ';', '\n', 2);
    EXPECT_EQ(two.str(), "iteration;totError;flag;note\n0;1.5;0;\n7;0;1;ok\n");
    std::ostringstream chosen;
    const size_t picked[] = {3, 0};
    // Prints columns 3 and 0 in that order without a header, with ',' between cells and '|' after
    // each row. The limit of 5 exceeds the three rows, so all of them print.
    table.printColumns(chosen, 2, picked, false, ',', '|', 5);
    EXPECT_EQ(chosen.str(), ",0|ok,7|,0|");
}

// Counts its own destruction through the referenced counter.
struct Marker : kvAnn::IAttachment {
    explicit Marker(int& deleted) : deleted_(deleted) {}
    ~Marker() override { ++deleted_; }
    int& deleted_;
};

// The final count of 4 is made up of: the first table attachment, deleted when replaced; the
// stray, deleted by the test after the refused column attachment; and the second table attachment
// and column 1's attachment, both deleted with the table.
TEST(ResultTable, AttachmentsAreOwnedAndTheLockIsReentrant) {
    int deleted = 0;
    {
        CommandPtr definition = columns();
        StdResTable table("t", definition.get());
        table.setAttachment(new Marker(deleted));
        table.setAttachment(new Marker(deleted));
        EXPECT_EQ(deleted, 1);
        EXPECT_TRUE(table.setColumnAttachment(1, new Marker(deleted)));
        Marker* stray = new Marker(deleted);
        EXPECT_FALSE(table.setColumnAttachment(9, stray));
        delete stray;
        EXPECT_NE(table.getColumnAttachment(1), nullptr);
        EXPECT_EQ(table.getColumnAttachment(0), nullptr);

        // A reader holding the lock sees one state; the writer waits for it.
        table.lock();
        const size_t rows = table.getNRows();
        std::thread writer([&] {
            CommandPtr row = command(".ROW() {\n iteration,int,1\n}\n");
            table.addRow(row.get(), false);
        });
        // Gives the writer time to reach addRow before the row count is checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(table.getNRows(), rows);
        table.unlock();
        writer.join();
        EXPECT_EQ(table.getNRows(), rows + 1);
    }
    EXPECT_EQ(deleted, 4);
}

TEST(RandomGenerator, MersenneTwisterOutputsAndDerivedDraws) {
    RndGen unseeded;
    EXPECT_EQ(unseeded.nextUInt32(), 3499211612u) << "the published first output for seed 5489";
    RndGen seeded;
    seeded.seed(5489);
    // nextInt31 drops the lowest bit of the same first output.
    EXPECT_EQ(seeded.nextInt31(), 3499211612u >> 1);

    // 53 bits from two words: the top 27 of the first and the top 26 of the second.
    std::mt19937 reference(1000);
    RndGen generator;
    generator.seed(1000);
    for (int i = 0; i < 100; ++i) {
        const uint32_t a = static_cast<uint32_t>(reference()) >> 5, b = static_cast<uint32_t>(reference()) >> 6;
        const double u = generator.nextDouble();
        // nextDouble divides the 53-bit integer a * 2^26 + b by 2^53, so the result stays in [0,
        // 1).
        EXPECT_EQ(u, (a * 67108864.0 + b) / 9007199254740992.0);
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
    for (int i = 0; i < 100; ++i) {
        // The upper bound comes first, and results lie in [10, 20).
        const uint64_t v = generator.nextInRange(20, 10);
        ASSERT_GE(v, 10u);
        ASSERT_LT(v, 20u);
    }
}

}  // namespace
