/*
 * Tests ArgTable, which is built from argv-style arrays: how each argument splits into a key and a
 * value, case-insensitive lookup where the earliest entry wins, and the same precedence for direct
 * inserts. tableOf passes a vector's data as argc and argv, so the program path becomes an entry
 * too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "argtable.h"

namespace {

using evaltool::ArgTable;

ArgTable tableOf(std::vector<const char*> args) {
    return ArgTable::fromArguments(static_cast<int>(args.size()), args.data());
}

TEST(ArgTable, SplitsKeyBeforeFirstAndValueAfterLastEquals) {
    struct Case {
        const char* arg;
        const char* key;
        const char* value;  // null: given without "="
    } cases[] = {
        {"rss=m.rss", "rss", "m.rss"},
        {"a=b=c", "a", "c"},
        {"=", "", ""},
        {"==x", "", "x"},
        {"key=", "key", ""},
        {"version", "version", nullptr},
        {"", "", nullptr},
        {"\xc3\xa9t\xc3\xa9=\xff", "\xc3\xa9t\xc3\xa9", "\xff"},
    };
    // The key is taken before the first "=" and the value after the last, so "a=b=c" gives a and
    // c, and "==x" gives an empty key with value x.
    for (const Case& c : cases) {
        ArgTable table = tableOf({"evaltool", c.arg});
        // The program name counts as an entry, hence two.
        EXPECT_EQ(table.size(), 2u) << c.arg;
        EXPECT_TRUE(table.has(c.key)) << c.arg;
        const std::string* value = table.value(c.key);
        if (c.value) {
            ASSERT_NE(value, nullptr) << c.arg;
            EXPECT_EQ(*value, c.value) << c.arg;
        } else {
            // A null value marks an argument given without "=", which differs from "key=" with its
            // empty value.
            EXPECT_EQ(value, nullptr) << c.arg;
        }
    }
}

TEST(ArgTable, KeysIgnoreCaseAndTheFirstOccurrenceWins) {
    ArgTable table = tableOf({"/usr/bin/evaltool", "RSS=a.rss", "rss=b.rss", "Inp", "inp=y.txt"});
    EXPECT_EQ(table.size(), 5u);
    EXPECT_TRUE(table.has("/usr/bin/evaltool")) << "the program path is an entry too";
    ASSERT_NE(table.value("rss"), nullptr);
    EXPECT_EQ(*table.value("rss"), "a.rss");
    EXPECT_EQ(*table.value("Rss"), "a.rss");
    EXPECT_TRUE(table.has("INP"));
    // The earlier "Inp" wins even though the later inp=y.txt has a value, so the lookup finds no
    // value.
    EXPECT_EQ(table.value("inp"), nullptr) << "first inp had no value";
    EXPECT_FALSE(table.has("out"));
    // Only whole keys match: neither a prefix nor a longer key is found.
    EXPECT_FALSE(table.has("rs"));
    EXPECT_FALSE(table.has("rssx"));
}

TEST(ArgTable, EqualKeysInLaterPositionsStayBehindEarlierOnes) {
    ArgTable table;
    table.insert("b", "1");
    table.insert("A", "2");
    table.insert("a", "3");
    table.insert("B", "4");
    // "A" was inserted before "a", so the lookup of a returns 2, and likewise b returns 1 and not
    // 4.
    EXPECT_EQ(*table.value("a"), "2");
    EXPECT_EQ(*table.value("b"), "1");
}

}  // namespace
