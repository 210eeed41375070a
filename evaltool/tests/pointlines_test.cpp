/*
 * Tests readDataLine, which reads one line of comma- or tab-separated numbers into a caller's
 * buffer and classifies it as End, Data or NoData. It also tests writeOutputLine and two number
 * readers, readPlainDecimal and leadingNumber, checked bit for bit against strtod. The line tests
 * use a table of single lines, a run of consecutive lines, a model with no inputs, huge lines and
 * out-of-range values. The readers get fixed cases, random runs of number characters and numbers
 * formatted as programs print them. nameOf turns results into text so that a failing expectation
 * prints a readable name.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "decimal.h"
#include "pointlines.h"

namespace {

using evaltool::LineResult;
using evaltool::readDataLine;

// A value outside the three enumerators gives "?".
const char* nameOf(LineResult result) {
    switch (result) {
        case LineResult::End:
            return "End";
        case LineResult::Data:
            return "Data";
        case LineResult::NoData:
            return "NoData";
    }
    return "?";
}

TEST(DataLineReader, OneLineAtATime) {
    struct Case {
        std::string line;  // without its line feed
        LineResult result;
        std::vector<double> after;  // the buffer afterwards; it starts as {7, 8, 9}
    };
    const auto data = LineResult::Data;
    const auto none = LineResult::NoData;
    // A rejected line keeps the values stored before its bad token, so "1,2,x" leaves {1, 2, 9}
    // and "1,0x10,3" leaves {1, 8, 9}. A token made only of characters a number may hold is read
    // by its longest numeric prefix, 0 when there is none ("e5", "-"). Any other character, such
    // as x, ";", the letters of inf, or a NUL byte, rejects the line. A tab is a separator, so a
    // line starting with one, even after blanks, begins with an empty token, whereas leading
    // blanks alone are skipped.
    const Case cases[] = {
        {"1.0, 2.0\t3.0", data, {1, 2, 3}},
        {"1,2,3", data, {1, 2, 3}},
        {"  1 ,\t 2\t,  3  ", data, {1, 2, 3}},
        {"1,,\t,2\t\t3", data, {1, 2, 3}},  // runs of separators count as one
        {"1,2,3,", data, {1, 2, 3}},        // a trailing separator
        {"1,2,3,4,junk", data, {1, 2, 3}},  // values past the inputs are not read
        {"1,2", data, {1, 2, 9}},           // a short line keeps the rest
        {"1, 2,", data, {1, 2, 9}},
        {"-1e3,+2.5E-1,.5", data, {-1000, 0.25, 0.5}},
        {"1.5.5,1e,e5", data, {1.5, 1, 0}},  // the longest prefix that is a number
        {"-,+,.", data, {0, 0, 0}},
        {"1,2,3\r", data, {1, 2, 3}},     // a carriage return is white space
        {"1.0 2.0, 3", none, {7, 8, 9}},  // a blank does not separate
        {"", none, {7, 8, 9}},
        {"   ", none, {7, 8, 9}},
        {"' comment 1,2,3", none, {7, 8, 9}},
        {" \t ' indented comment", none, {7, 8, 9}},
        {",1,2,3", none, {7, 8, 9}},  // starts with an empty token
        {"\t1,2,3", none, {7, 8, 9}},
        {"  \t1,2,3", none, {7, 8, 9}},
        {"1,2,x", none, {1, 2, 9}},  // rejected after two values were stored
        {"1,0x10,3", none, {1, 8, 9}},
        {"1;2;3", none, {7, 8, 9}},
        {"inf,nan,1", none, {7, 8, 9}},
        {std::string("1,\0,3", 5), none, {1, 8, 9}},
        {"\xff\xfe,1,2", none, {7, 8, 9}},
    };
    for (const Case& c : cases) {
        // Each line gets its line feed, so one call must consume exactly one line: the stream
        // stays good, and the next call returns End.
        std::istringstream in(c.line + "\n");
        std::vector<double> inputs{7, 8, 9};
        EXPECT_STREQ(nameOf(readDataLine(in, inputs.size(), inputs.data())), nameOf(c.result)) << c.line;
        EXPECT_EQ(inputs, c.after) << c.line;
        EXPECT_TRUE(in.good()) << c.line;
        EXPECT_STREQ(nameOf(readDataLine(in, inputs.size(), inputs.data())), "End") << "one line read: " << c.line;
    }
}

TEST(DataLineReader, LinesFollowOneAnotherAndTheLastNeedsNoLineFeed) {
    std::istringstream in("1,2\n\n' note\n3\n4,5,6");
    std::vector<double> inputs(2, 0.0);
    std::vector<std::string> seen;
    // Each step records the result and the first two buffer values. NoData lines leave 1,2 in
    // place, and "3" replaces only the first value, hence 3,2.
    for (LineResult r; (r = readDataLine(in, 2, inputs.data())) != LineResult::End;)
        seen.push_back(std::string(nameOf(r)) + " " + std::to_string(int(inputs[0])) + "," +
                       std::to_string(int(inputs[1])));
    EXPECT_EQ(seen, (std::vector<std::string>{"Data 1,2", "NoData 1,2", "NoData 1,2", "Data 3,2", "Data 4,5"}));
    // The last line, "4,5,6", has no line feed yet still gives Data, leaving the stream at its
    // end.
    EXPECT_TRUE(in.eof());

    std::istringstream empty("");
    EXPECT_EQ(readDataLine(empty, 2, inputs.data()), LineResult::End);
    std::istringstream lineFeedOnly("\n");
    // A lone line feed is one empty line, NoData, and only then End; an empty stream gives End at
    // once.
    EXPECT_EQ(readDataLine(lineFeedOnly, 2, inputs.data()), LineResult::NoData);
    EXPECT_EQ(readDataLine(lineFeedOnly, 2, inputs.data()), LineResult::End);
}

TEST(DataLineReader, ModelWithoutInputsTakesAnyLineThatIsNotACommentOrEmpty) {
    // With zero inputs even a line of blanks is Data, which differs from the NoData such a line
    // gives when inputs are expected; only a comment line is NoData.
    for (const char* line : {"\tanything", "   ", "x"}) {
        std::istringstream in(std::string(line) + "\nnext");
        EXPECT_EQ(readDataLine(in, 0, nullptr), LineResult::Data) << line;
    }
    std::istringstream comment("  'c\n");
    EXPECT_EQ(readDataLine(comment, 0, nullptr), LineResult::NoData);
}

TEST(DataLineReader, HugeLinesAndTokensAreReadWithoutHoldingThem) {
    // A number too long to be one rejects its line; the next line is read normally.
    const std::string longNumber(evaltool::kMaxTokenLength + 1, '1');
    std::istringstream tooLong(longNumber + ",2\n5,6\n");
    std::vector<double> inputs{0, 0};
    EXPECT_EQ(readDataLine(tooLong, 2, inputs.data()), LineResult::NoData);
    // The rest of the rejected line is skipped, so "5,6" is read whole from the next line.
    EXPECT_EQ(readDataLine(tooLong, 2, inputs.data()), LineResult::Data);
    EXPECT_EQ(inputs, (std::vector<double>{5, 6}));

    // Exactly kMaxTokenLength characters are still accepted, here reading as 0.
    const std::string longest(evaltool::kMaxTokenLength, '0');
    std::istringstream atLimit(longest + "\n");
    EXPECT_EQ(readDataLine(atLimit, 2, inputs.data()), LineResult::Data);
    EXPECT_EQ(inputs[0], 0.0);

    // Surrounding blanks and the values past the inputs do not count against any limit.
    const std::string blanks(1 << 20, ' ');
    // A megabyte of blanks on each side of "1", then 100000 extra values, all fit in one line that
    // must still read as Data.
    std::string wide = blanks + "1" + blanks + "," + "2";
    for (int i = 0; i < 100000; ++i) wide += ",123456789";
    std::istringstream wideLine(wide + "\n3,4");
    EXPECT_EQ(readDataLine(wideLine, 2, inputs.data()), LineResult::Data);
    EXPECT_EQ(inputs, (std::vector<double>{1, 2}));
    // The tail of the wide line was consumed, so the next line reads as 3,4.
    EXPECT_EQ(readDataLine(wideLine, 2, inputs.data()), LineResult::Data);
    EXPECT_EQ(inputs, (std::vector<double>{3, 4}));

    // Out-of-range numbers become infinities or zero, as the conversion gives them.
    std::istringstream extremes("1e999,-1e-999\n");
    EXPECT_EQ(readDataLine(extremes, 2, inputs.data()), LineResult::Data);
    EXPECT_EQ(inputs[0], std::numeric_limits<double>::infinity());
    // This also passes for negative zero, since -0.0 == 0.0.
    EXPECT_EQ(inputs[1], 0.0);
}

TEST(OutputLine, SixSignificantDigitsSeparatedByCommaAndBlank) {
    struct Case {
        std::vector<double> values;
        const char* line;
    };
    // Six significant digits round 1234567 to 1.23457e+06 and 999999.5 to 1e+06. 0.00001234
    // switches to exponent form while 0.0001 does not, and no values give just the line feed.
    const Case cases[] = {
        {{0.5, 1234567}, "0.5, 1.23457e+06\n"},
        {{123456, 999999.4, 999999.5}, "123456, 999999, 1e+06\n"},
        {{0.0001, 0.00001234, -2.5, 0}, "0.0001, 1.234e-05, -2.5, 0\n"},
        {{1.0 / 3}, "0.333333\n"},
        {{}, "\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        evaltool::writeOutputLine(out, c.values.data(), c.values.size());
        EXPECT_EQ(out.str(), c.line);
    }
}

}  // namespace

namespace {

// The one-pass reader of plain numbers either declines or reads what strtod reads, to the
// last bit and to the same end; numbers as programs write them are nearly all its own.
TEST(PlainDecimal, ReadsWhatStrtodReadsOrDeclines) {
    size_t offered = 0, taken = 0;
    const auto check = [&](const std::string& text) {
        ++offered;
        double value = 0.0;
        const char* end = evaltool::readPlainDecimal(text.data(), text.data() + text.size(), value);
        // Declining is allowed; only accepted numbers are compared.
        if (!end) return;
        ++taken;
        char* strtodEnd = nullptr;
        const double expected = std::strtod(text.c_str(), &strtodEnd);
        // memcmp compares bits, so a zero with the wrong sign fails where == would pass.
        ASSERT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << text << ": " << value << " vs " << expected;
        // The end must also match strtod's, for example just after "123" in "123abc" and before
        // the comma in "1.5,2".
        ASSERT_EQ(end, strtodEnd) << text;
    };
    for (const char* text : {"0",
                             "-0",
                             "0.0",
                             "-0.000",
                             "1",
                             "-1.5",
                             ".5",
                             "-.5",
                             "5.",
                             "1e5",
                             "1E-5",
                             "1e+5",
                             "0.1",
                             "0.30000000000000004",
                             "9007199254740993",
                             "9007199254740995",
                             "9223372036854775807",
                             "18446744073709551615",
                             "9999999999999999999",
                             "0.000000000000000000000000001234",
                             "1.7976931348623157e308",
                             "4.9e-324",
                             "123abc",
                             "1.5,2",
                             "7 ",
                             "1e99999",
                             "1e-99999",
                             "1e0000000001"})
        check(text);
    // Integers halfway between two doubles (from 2^53 up): the rounding that decides ties.
    std::mt19937_64 bits(29);
    for (int i = 0; i < 20000; ++i) {
        const int shift = 1 + static_cast<int>(bits() % 10);  // doubles 2^shift apart
        // A 53-bit significand with its top bit set, shifted left, is an exact double whose
        // neighbours lie 2^shift apart. Adding 2^(shift-1) lands on the tie, and the +1 case just
        // above it (for shift 1 it is the next double itself). With shift up to 10, values stay
        // below 2^63 and fit in uint64_t.
        const uint64_t below = (uint64_t(1) << 52 | (bits() & ((uint64_t(1) << 52) - 1))) << shift;
        check(std::to_string(below + (uint64_t(1) << (shift - 1))));
        check(std::to_string(below + (uint64_t(1) << (shift - 1)) + 1));
    }
    // Numbers as programs write them.
    size_t written = 0, writtenTaken = 0;
    for (const char* format : {"%.17g", "%.16g", "%.15g", "%.19g", "%.18e", "%.6f", "%g", "%.12e"})
        for (int i = 0; i < 40000; ++i) {
            // Magnitudes span about 2^-30 to 2^29 before formatting.
            const double x =
                std::ldexp(std::uniform_real_distribution<double>(-1, 1)(bits), static_cast<int>(bits() % 60) - 30);
            char text[64];
            std::snprintf(text, sizeof text, format, x);
            const size_t before = taken;
            check(text);
            ++written;
            // taken rises by at most one per check, so the difference counts whether this number
            // was accepted.
            writtenTaken += taken - before;
        }
    // And any run of the characters a number may have.
    const char alphabet[] = "0123456789012345678901234567890123456789.eE+-";
    for (int i = 0; i < 200000; ++i) {
        std::string text;
        // Lengths run from 1 to 24 characters.
        for (size_t k = 1 + bits() % 24; k > 0; --k) text += alphabet[bits() % (sizeof alphabet - 1)];
        check(text);
    }
#if defined(__x86_64__)
    // On x86-64, at least 99 in 100 formatted numbers must be accepted.
    EXPECT_GT(writtenTaken, written * 99 / 100) << "of " << written << " written numbers";
    // With the x87 unit set to double precision (as some libraries do) it declines.
    unsigned short saved, reduced;
    __asm__("fnstcw %0" : "=m"(saved));
    reduced = static_cast<unsigned short>((saved & ~0x300) | 0x200);
    // The control word is changed only around the single call and restored before any expectation
    // is checked, so a failure cannot leave the reduced setting in place for later tests.
    __asm__ volatile("fldcw %0" : : "m"(reduced));
    double value = 0.0;
    const char text[] = "0.12345678901234567";
    // The terminating NUL is excluded from the range given.
    const char* end = evaltool::readPlainDecimal(text, text + sizeof text - 1, value);
    __asm__ volatile("fldcw %0" : : "m"(saved));
    EXPECT_EQ(end, nullptr);
#endif
    // Guards against a run where every number was declined, which would make the bit checks above
    // vacuous.
    EXPECT_GT(taken, 0u) << offered;
}

// The fast reader of numbers reads what strtod reads, to the last bit, prefixes and
// numbers out of range included.
TEST(LeadingNumber, ReadsWhatStrtodReads) {
    const char* tokens[] = {"0",
                            "-0",
                            "+0",
                            "1",
                            "-1.5",
                            "+2.5",
                            ".5",
                            "-.5",
                            "5.",
                            "1e5",
                            "1E-5",
                            "1e+5",
                            "1e",
                            "1e+",
                            "1.5e-",
                            "1.2.3",
                            "1e5e6",
                            "--5",
                            "+-5",
                            "-+5",
                            "-",
                            "+",
                            ".",
                            "e5",
                            "E",
                            "",
                            "1e400",
                            "-1e400",
                            "1e-400",
                            "4e-320",
                            "2.2250738585072011e-308",
                            "0.1",
                            "0.30000000000000004",
                            "9007199254740993",
                            "1234567890123456789012345678901234567890",
                            "00012",
                            "1-2",
                            "12e3.5",
                            "1..2",
                            "0.33333333333333331",
                            "179769313486231570000000000000000000000000000"
                            "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                            "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                            "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000"};
    for (const char* token : tokens) {
        // Unlike readPlainDecimal, this reader never declines and always yields a value, so every
        // token is compared, including those with no number at all.
        const double fast = evaltool::leadingNumber(token, std::strlen(token));
        // For "", "e5" or "-", strtod converts nothing and gives +0.0, so leadingNumber must give
        // that same positive zero bit for bit.
        const double slow = std::strtod(token, nullptr);
        EXPECT_EQ(std::memcmp(&fast, &slow, sizeof fast), 0) << token << ": " << fast << " vs " << slow;
    }
    // And any run of the characters a value may have.
    std::mt19937 random(17);
    const char alphabet[] = "0123456789012345678901234567890123456789.eE+-";
    for (int i = 0; i < 300000; ++i) {
        std::string token;
        for (size_t k = 1 + random() % 24; k > 0; --k) token += alphabet[random() % (sizeof alphabet - 1)];
        const double fast = evaltool::leadingNumber(token.c_str(), token.size());
        const double slow = std::strtod(token.c_str(), nullptr);
        // ASSERT stops at the first mismatch instead of reporting thousands of them.
        ASSERT_EQ(std::memcmp(&fast, &slow, sizeof fast), 0) << token << ": " << fast << " vs " << slow;
    }
    // Numbers as programs write them, with every number of digits and far exponents.
    const char* formats[] = {"%.17g", "%.16g", "%.15g", "%.19g", "%.20g", "%.10g", "%.18e", "%.6f", "%.3g"};
    std::mt19937_64 bits(23);
    for (int i = 0; i < 15000; ++i) {
        double x = std::uniform_real_distribution<double>(-1e5, 1e5)(bits);
        if (i % 2)
            x = std::ldexp(std::uniform_real_distribution<double>(-1, 1)(bits), static_cast<int>(bits() % 400) - 200);
        for (const char* format : formats) {
            char token[64];
            std::snprintf(token, sizeof token, format, x);
            const double fast = evaltool::leadingNumber(token, std::strlen(token));
            const double slow = std::strtod(token, nullptr);
            ASSERT_EQ(std::memcmp(&fast, &slow, sizeof fast), 0) << token;
        }
    }
}

}  // namespace
