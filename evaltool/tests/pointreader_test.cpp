/*
 * Checks that PointReader, which fills a PointBlock from a file descriptor so that ranges of its
 * lines can be parsed and completed separately, gives every line the same result and input array
 * as readDataLine applied one line at a time to a single array. Random text mixing comments, empty
 * lines, long lines, bad tokens and CR LF endings is read with several buffer sizes, input counts
 * and range splits, and lines are counted across blocks. Two further tests cover a line that never
 * ends and an empty input.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <testsupport/tempdir.h>

#include "pointlines.h"
#include "pointreader.h"

namespace {

using evaltool::LineResult;
using evaltool::PointBlock;
using evaltool::PointReader;

// Text of every kind of line the reader meets, long lines among them.
std::string randomPointFile(size_t lines, unsigned seed) {
    // Seeded, so each seed builds the same text on every run and a failing case can be repeated.
    std::mt19937 random(seed);
    // Fragments for case 3, joined at random so tokens, separators and comment marks meet in any
    // order, including sequences that are not numbers.
    const char* pieces[] = {"0.5", "-1e-3", "2", "abc", " ", "\t", ",", ", ", "'", "1e400", "+.5", "7 8", "\r"};
    std::string text;
    for (size_t i = 0; i < lines; ++i) {
        // Eight outcomes: cases 0 to 3 each take one, and 4 to 7 fall to the default, so about
        // half the lines are short data lines.
        switch (random() % 8) {
            case 0:
                break;  // empty
            case 1:
                text += "' comment";
                break;
            case 2: {  // a long line of values
                // Between 100 and 399 values, each followed by a tab, so with a buffer of 7 or 333
                // bytes one line spans many reads.
                const size_t values = 100 + random() % 300;
                for (size_t v = 0; v < values; ++v) text += std::to_string(random() % 1000) + "\t";
                break;
            }
            case 3:  // pieces in any order
                // p starts at a random 0 to 5 and counts down to 0, so one to six pieces are
                // appended.
                for (int p = random() % 6; p >= 0; --p) text += pieces[random() % std::size(pieces)];
                break;
            // random() % 100 / 10.0 gives 0.0 to 9.9; e.g. 37 gives 3.7, which to_string writes as
            // 3.700000. Each value is followed by a comma or a tab, so these lines end in a
            // separator.
            default:  // one to four values
                for (int v = 1 + random() % 4; v > 0; --v)
                    text += std::to_string(random() % 100 / 10.0) + (random() % 2 ? "," : "\t");
        }
        // Every line but the last gets an ending, and the last gets one only half the time, so a
        // final line without a line feed is covered too. One ending in five is CR LF.
        if (i + 1 < lines || random() % 2) text += random() % 5 ? "\n" : "\r\n";
    }
    return text;
}

// Parses and completes a block in `parts` ranges one after the other, as threads would,
// each range taking the inputs the one before it left only when it needs them.
void completeInRanges(PointBlock& block, unsigned parts) {
    // left points at the inputs left by the last range that produced any, starting from carried,
    // which holds what the previous block left.
    const size_t lines = block.lines.size();
    const double* left = block.carried.data();
    for (unsigned part = 0; part < parts; ++part) {
        // Integer split into parts ranges; e.g. 10 lines in 3 parts give [0,3), [3,6) and [6,10).
        // A range is empty when there are fewer lines than parts.
        const size_t first = lines * part / parts, last = lines * (part + 1) / parts;
        block.parse(first, last);
        // Null is passed when needsInputsBefore says the range does not use earlier inputs, so a
        // range that claims this must really complete without them.
        const double* before = block.needsInputsBefore(first, last) ? left : nullptr;
        const double* after = block.complete(first, last, before);
        // When complete returns null, left keeps pointing at the last range that returned inputs.
        if (after) left = after;
    }
    // Copies the final inputs into carried, where the next block starts from, unless they are
    // already there.
    if (left != block.carried.data()) std::copy(left, left + block.n, block.carried.begin());
}

// One expected line: its result and a copy of the whole array after it, since what the array holds
// after a line can depend on the lines before.
struct Line {
    LineResult result;
    std::vector<double> inputs;  // the array after the line
};

// The lines as one reader reading line by line into one array sees them.
std::vector<Line> readOneByOne(const std::string& text, size_t n) {
    std::istringstream in(text);
    // Starts at zeros and is never reset, so each copy records what the earlier lines left in it.
    std::vector<double> inputs(n, 0.0);
    std::vector<Line> lines;
    // Only End stops the loop; comments, empty lines and rejected lines are recorded like data
    // lines.
    for (LineResult r; (r = evaltool::readDataLine(in, n, inputs.data())) != LineResult::End;)
        lines.push_back({r, inputs});
    return lines;
}

TEST(PointReader, BlocksGiveWhatOneLineAtATimeGives) {
    testsupport::TempDir dir;
    for (unsigned seed = 1; seed <= 2; ++seed) {
        const std::string text = randomPointFile(1500, seed);
        const std::string path = (dir.path() / "points.txt").string();
        testsupport::writeFile(path, text);
        // With n of 0 no values are stored, yet every line must still get its result.
        for (size_t n : {0u, 1u, 3u}) {
            const std::vector<Line> expected = readOneByOne(text, n);
            // 7 bytes is shorter than most lines and 333 shorter than the long ones, so lines
            // cross buffer boundaries; kBufferBytes is the reader's own size.
            for (size_t buffer : {size_t(7), size_t(333), PointReader::kBufferBytes})
                for (unsigned threads : {1u, 3u}) {
                    const int fd = open(path.c_str(), O_RDONLY);
                    ASSERT_GE(fd, 0);
                    PointReader reader(fd, buffer);
                    PointBlock block(n);
                    size_t line = 0;
                    // line runs on across blocks, so a block boundary that dropped or repeated a
                    // line would shift every later comparison.
                    while (reader.next(block)) {
                        completeInRanges(block, threads);
                        for (size_t i = 0; i < block.lines.size(); ++i, ++line) {
                            ASSERT_LT(line, expected.size());
                            ASSERT_EQ(block.result(i), expected[line].result) << "line " << line;
                            // Rows are compared only for data lines, and not at all when n is 0.
                            if (block.result(i) != LineResult::Data || n == 0) continue;
                            // memcmp compares bit patterns, so equal values with different
                            // representations, such as -0.0 and 0.0, count as different.
                            ASSERT_EQ(std::memcmp(block.row(i), expected[line].inputs.data(), n * sizeof(double)), 0)
                                << "seed " << seed << " n " << n << " buffer " << buffer << " line " << line;
                        }
                    }
                    close(fd);
                    EXPECT_EQ(reader.error(), "");
                    EXPECT_EQ(line, expected.size()) << "buffer " << buffer;
                    // bytesRead must equal the text size, so the reader reached the end and
                    // counted each byte once.
                    EXPECT_EQ(reader.bytesRead(), text.size());
                }
        }
    }
}

// /dev/zero yields bytes without end and no line feed, so only the limit given as the third
// constructor argument, 1 << 20 bytes, can end the read.
TEST(PointReader, ALineWithoutEndStopsAtTheLimit) {
    const int fd = open("/dev/zero", O_RDONLY);
    ASSERT_GE(fd, 0);
    PointReader reader(fd, 4096, 1 << 20);
    PointBlock block(2);
    EXPECT_FALSE(reader.next(block));
    EXPECT_EQ(reader.error(), "line 1 is longer than 1048576 bytes");
    // Allows up to two 4096-byte buffers (8192 bytes) read past the limit before the long line is
    // reported.
    EXPECT_LE(reader.bytesRead(), (1u << 20) + 8192);
    close(fd);
}

// Reading /dev/null gives end of file at once, so next returns false with no error.
TEST(PointReader, AnEmptyInputHasNoLines) {
    const int fd = open("/dev/null", O_RDONLY);
    PointReader reader(fd);
    PointBlock block(2);
    EXPECT_FALSE(reader.next(block));
    EXPECT_EQ(reader.error(), "");
    close(fd);
}

}  // namespace
