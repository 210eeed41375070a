/*
 * Tests for readTable and readTableFile. Most cases pass literal text through readText and compare
 * the parsed names, the row-major values, the source line of each data row, or the exact error
 * message. Three stream buffers stress the reader: one makes up gigabytes of random bytes, one
 * throws part way through, and one feeds rows of uneven layout in pieces. The fixture at the end
 * writes real files into a directory for each test and removes it afterwards.
 */
#include <tablelib/csvtable.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include <unistd.h>

namespace tablelib {
namespace {

// Holds everything one readTable call produces, so a case can check the flag, the table and the
// message together.
struct Read {
    bool ok = false;
    Table table;
    std::string error;
};

// The name "t.csv" passed here is the prefix that every expected message in the text-based cases
// starts with.
Read readText(const std::string& text) {
    Read read;
    std::istringstream in(text);
    read.ok = readTable(in, "t.csv", read.table, read.error);
    return read;
}

// Serves `total` pseudo-random bytes made up on the fly, so gigabytes cost nothing, and counts
// how many the reader asked for.
class GarbageBuffer : public std::streambuf {
public:
    // Each underflow refills one 64 KiB chunk. With lineFeeds false every '\n' becomes 'x', so the
    // whole stream is a single endless line.
    GarbageBuffer(uint64_t total, bool lineFeeds) : total_(total), lineFeeds_(lineFeeds), chunk_(64 * 1024) {}
    uint64_t served() const { return served_; }

protected:
    // Fills min(chunk size, bytes left); for example, a total of 100 KiB is served as 64 KiB, then
    // 36 KiB, then eof. served_ counts bytes handed over, not bytes the reader consumed, so it can
    // run ahead by up to one chunk.
    int_type underflow() override {
        if (served_ >= total_) return traits_type::eof();
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk_.size(), total_ - served_));
        for (size_t i = 0; i < n; ++i) {
            // Three shift-xor steps advance the 64-bit state, and bits 24 to 31 become the byte.
            // The state starts from a fixed value, so every run serves the same bytes and a
            // failure reproduces.
            state_ ^= state_ << 13;
            state_ ^= state_ >> 7;
            state_ ^= state_ << 17;
            auto byte = static_cast<char>(state_ >> 24);
            if (!lineFeeds_ && byte == '\n') byte = 'x';
            chunk_[i] = byte;
        }
        served_ += n;
        // Points the get area at the fresh chunk and returns its first byte without consuming it,
        // as underflow must.
        setg(chunk_.data(), chunk_.data(), chunk_.data() + n);
        return traits_type::to_int_type(chunk_[0]);
    }

private:
    uint64_t total_, served_ = 0, state_ = 0x9E3779B97F4A7C15ull;
    bool lineFeeds_;
    std::vector<char> chunk_;
};

// Reading stops at the first fault, so the reader must have asked for little more than the
// longest line it may build; the rest of the stream is never touched.
constexpr uint64_t kServedBound = kMaxLineBytes + 512 * 1024;

TEST(ReadTable, GoodInputs) {
    struct Case {
        const char* label;
        std::string text;
        std::vector<std::string> names;
        std::vector<double> values;
        std::vector<size_t> lines;
    };
    // The separator cases expect semicolon to win over tab and tab over comma, and text inside
    // quotes never to count. Under a semicolon separator a comma is a decimal comma. Underflow to
    // zero is accepted, while a subnormal such as 4e-320 keeps its value.
    const Case cases[] = {
        {"comma", "x,y\n1,2\n3,4\n", {"x", "y"}, {1, 2, 3, 4}, {2, 3}},
        {"tab, commas in names", "a,b\tc\n1.5\t-2\n", {"a,b", "c"}, {1.5, -2}, {2}},
        {"semicolon, decimal comma", "a;b\n1,5;2\n-0,25;3,5e2\n", {"a", "b"}, {1.5, 2, -0.25, 350}, {2, 3}},
        {"semicolon wins over comma", "a,1;b\n1;2\n", {"a,1", "b"}, {1, 2}, {2}},
        {"separator inside quotes ignored", "\"a;b\",\"c\td\"\n1,2\n", {"a;b", "c\td"}, {1, 2}, {2}},
        {"quoting", "\"x 1\" , \"say \"\"hi\"\"\"\n\"1\", \" 2 \" \n", {"x 1", "say \"hi\""}, {1, 2}, {2}},
        {"stray quote inside a name", "a\"b,c\n1,2\n", {"a\"b", "c"}, {1, 2}, {2}},
        {"BOM and CRLF", "\xEF\xBB\xBFx,y\r\n1,2\r\n\r\n", {"x", "y"}, {1, 2}, {2}},
        {"comments and blank lines",
         "# by hand\n\n  \nx,y\n\t\n1,2\n  # mid\n\n3,4\n\n\n",
         {"x", "y"},
         {1, 2, 3, 4},
         {6, 9}},
        {"number forms",
         "a,b,c,d,e,f,g\n1.5e3,-2,+3,.5,5.,1E-2,-0\n",
         {"a", "b", "c", "d", "e", "f", "g"},
         {1500, -2, 3, 0.5, 5, 0.01, 0},
         {2}},
        {"blanks around cells", "  x , y\n 1 ,\t2\t\n", {"x", "y"}, {1, 2}, {2}},
        {"no final line feed", "x\n7", {"x"}, {7}, {2}},
        {"underflow is zero", "x\n1e-999\n-2e-400\n4e-320\n", {"x"}, {0, 0, 4e-320}, {2, 3, 4}},
        {"largest double", "x\n1.7976931348623157e308\n", {"x"}, {1.7976931348623157e308}, {2}},
        {"UTF-8 names", "Länge;Δt\n1;2\n", {"Länge", "Δt"}, {1, 2}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Read read = readText(c.text);
        ASSERT_TRUE(read.ok) << read.error;
        EXPECT_EQ(read.table.names, c.names);
        // One line entry is recorded per data row, so the row count equals the length of the
        // expected line list.
        EXPECT_EQ(read.table.rows, c.lines.size());
        EXPECT_EQ(read.table.values, c.values);
        EXPECT_EQ(read.table.lines, c.lines);
    }
}

// at takes (row, column). A parsed -0 keeps its sign bit. columnIndex matches names exactly and
// case-sensitively, and returns -1 for an unknown or empty name.
TEST(ReadTable, AccessorsAndSigns) {
    const Read read = readText("t,x,y\n1,2,3\n4,-0,6\n");
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.table.at(1, 0), 4);
    EXPECT_EQ(read.table.at(0, 2), 3);
    EXPECT_TRUE(std::signbit(read.table.at(1, 1)));
    EXPECT_EQ(read.table.columnIndex("y"), 2);
    EXPECT_EQ(read.table.columnIndex("Y"), -1);
    EXPECT_EQ(read.table.columnIndex(""), -1);
}

// Messages take the form name[:line[:column]]: text, where the line counts comments and blanks and
// the column is the 1-based cell number. The last cases expect control bytes and broken UTF-8 in a
// quoted cell to appear as \xNN escapes, valid UTF-8 such as € to be kept, and a long cell to be
// cut to 60 bytes plus "...".
TEST(ReadTable, BadInputs) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"", "t.csv: the file is empty: a header line of column names is needed"},
        {"\xEF\xBB\xBF", "t.csv: the file is empty: a header line of column names is needed"},
        {std::string("\xFF\xFEx\0\n\0", 6), "t.csv: the file is UTF-16 text; save it as UTF-8"},
        {"# nothing yet\n\n",
         "t.csv: the file holds only blank lines and comments: a header line of column names is needed"},
        {"x,y\n", "t.csv: no data rows after the header"},
        {"x,y\r\n\r\n# later\n", "t.csv: no data rows after the header"},
        {"x1,x2,x3\n1,2,3\n1,2,abc\n", "t.csv:3:3: 'abc' in column 'x3' is not a number"},
        {"x\n1.5x\n", "t.csv:2:1: '1.5x' in column 'x' is not a number"},
        {"x\n0x10\n", "t.csv:2:1: '0x10' in column 'x' is not a number"},
        {"x\n1e\n", "t.csv:2:1: '1e' in column 'x' is not a number"},
        {"x\n+\n", "t.csv:2:1: '+' in column 'x' is not a number"},
        {"x\n+-1\n", "t.csv:2:1: '+-1' in column 'x' is not a number"},
        {"x\n1 2\n", "t.csv:2:1: '1 2' in column 'x' is not a number"},
        {"x\ty\n1,5\t2\n", "t.csv:2:1: '1,5' in column 'x' is not a number"},
        {"x;y\n1.234,5;2\n", "t.csv:2:1: '1.234,5' in column 'x' is not a number"},
        {"x;y\n1;\"1,2,3\"\n", "t.csv:2:2: '1,2,3' in column 'y' is not a number"},
        {"x1,x2,x3\n1,,3\n", "t.csv:2:2: empty cell in column 'x2'"},
        {"x1,x2,x3\n1,  \"\"  ,3\n", "t.csv:2:2: empty cell in column 'x2'"},
        {"x1,x2,x3\n1,2,\" \"\n", "t.csv:2:3: empty cell in column 'x3'"},
        {",,\n", "t.csv:1:1: column 1 has no name"},
        {"a,b,c,d,e\n1,2,3,4,5\n1,2,3,4\n", "t.csv:3: 4 cells where the header has 5 columns"},
        {"x,y\n1,2,\n", "t.csv:2: 3 cells where the header has 2 columns"},
        {"x,y\n1\n", "t.csv:2: 1 cell where the header has 2 columns"},
        {"x\n1;2\n", "t.csv:2:1: '1;2' in column 'x' is not a number"},
        {"x\n1,2\n", "t.csv:2: 2 cells where the header has 1 column"},
        {"t,x,y,z,x\n", "t.csv:1: column 'x' is named twice (columns 2 and 5)"},
        {"# units below\nx,\"x\"\n1,2\n", "t.csv:2: column 'x' is named twice (columns 1 and 2)"},
        {"a,b,c,,e\n1,2,3,4,5\n", "t.csv:1:4: column 4 has no name"},
        {"a,\"\"\n1,2\n", "t.csv:1:2: column 2 has no name"},
        {"a,\"b\n1,2\n", "t.csv:1:2: a quoted cell is not closed"},
        {"a,b\n1,2\n3,\"4\n5\"\n", "t.csv:3:2: a quoted cell is not closed"},
        {"a,b\n1,\"4\"\"\n", "t.csv:2:2: a quoted cell is not closed"},
        {"\"a\"b,c\n1,2\n", "t.csv:1:1: text follows the closing quote of a quoted cell"},
        {"a,b\n1,\"2\" 3\n", "t.csv:2:2: text follows the closing quote of a quoted cell"},
        {"x\nab\x01\xff\n", "t.csv:2:1: 'ab\\x01\\xff' in column 'x' is not a number"},
        {"x\n\xe2\x82\n", "t.csv:2:1: '\\xe2\\x82' in column 'x' is not a number"},
        {"Länge\n€\n", "t.csv:2:1: '€' in column 'Länge' is not a number"},
        {"x\n" + std::string(200, 'a') + "\n",
         "t.csv:2:1: '" + std::string(60, 'a') + "...' in column 'x' is not a number"},
    };
    for (const Case& c : cases) {
        // Traces at most 40 bytes, printed with escapes, because some inputs hold NUL bytes or
        // 200-character cells.
        SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 40)));
        const Read read = readText(c.text);
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.error, c.message);
        // A failed read leaves nothing a caller could mistake for a table.
        EXPECT_TRUE(read.table.names.empty() && read.table.values.empty() && read.table.rows == 0);
    }
}

// NaN and infinity spellings, and values that overflow a double, get a "not a finite number"
// message, kept apart from the "not a number" message for text that does not parse.
TEST(ReadTable, NonFiniteNumbers) {
    for (const std::string cell : {"nan", "NaN", "-nan", "nan(7)", "inf", "+inf", "-Infinity", "INF", "1e999", "-1e999",
                                   "1e400000000000000000000", "\"1e309\""}) {
        SCOPED_TRACE(cell);
        const Read read = readText("x3\n" + cell + "\n");
        EXPECT_FALSE(read.ok);
        // A quoted cell is reported without its quotes, so "\"1e309\"" is expected as 1e309.
        const std::string unquoted = cell.front() == '"' ? cell.substr(1, cell.size() - 2) : cell;
        EXPECT_EQ(read.error, "t.csv:2:1: '" + unquoted + "' in column 'x3' is not a finite number");
    }
    // Semicolon files have decimal commas, also in overflowing numbers.
    EXPECT_EQ(readText("a;b\n1;2,5e999\n").error, "t.csv:2:2: '2,5e999' in column 'b' is not a finite number");
}

TEST(ReadTable, LineLengthLimit) {
    // Blanks after the number keep the cell valid; the CR of a CR LF line end does not count.
    const std::string longest = "1" + std::string(kMaxLineBytes - 1, ' ');
    const Read fits = readText("x\n" + longest + "\r\n");
    ASSERT_TRUE(fits.ok) << fits.error;
    EXPECT_EQ(fits.table.values, std::vector<double>{1});

    for (const char* end : {"\n", "\r\n", ""}) {
        SCOPED_TRACE(testing::PrintToString(std::string(end)));
        const Read tooLong = readText("x\n" + longest + " " + end + "2\n");
        EXPECT_FALSE(tooLong.ok);
        EXPECT_EQ(tooLong.error, "t.csv:2: line longer than 1048576 bytes");
    }
}

TEST(ReadTable, ColumnLimit) {
    // Builds the header c0,c1,...,c{n-1}; with kMaxColumns columns the last name is "c99999".
    auto header = [](size_t columns) {
        std::string text;
        for (size_t i = 0; i < columns; ++i) text += (i ? ",c" : "c") + std::to_string(i);
        return text + "\n";
    };
    std::string zeros = "0";
    for (size_t i = 1; i < kMaxColumns; ++i) zeros += ",0";
    const Read widest = readText(header(kMaxColumns) + zeros + "\n");
    ASSERT_TRUE(widest.ok) << widest.error;
    EXPECT_EQ(widest.table.names.size(), kMaxColumns);
    EXPECT_EQ(widest.table.names.back(), "c99999");

    const Read tooWide = readText(header(kMaxColumns + 1) + zeros + ",0\n");
    EXPECT_FALSE(tooWide.ok);
    EXPECT_EQ(tooWide.error, "t.csv:1: more than 100000 columns");
}

// Two GiB of random bytes with line feeds: the read must fail at some line, and the bound checks
// that it stops long before the end of the stream.
TEST(ReadTable, GarbageFailsEarly) {
    GarbageBuffer garbage(uint64_t{2} << 30, true);
    std::istream in(&garbage);
    Table table;
    std::string error;
    EXPECT_FALSE(readTable(in, "garbage", table, error));
    EXPECT_TRUE(std::regex_search(error, std::regex("^garbage:[0-9]+(:[0-9]+)?: "))) << error;
    // A one-line message shows that raw bytes quoted from the garbage, line feeds included, never
    // pass into the text unescaped.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_LT(garbage.served(), kServedBound);
}

TEST(ReadTable, EndlessLineFailsEarly) {
    GarbageBuffer garbage(uint64_t{100} << 20, false);
    std::istream in(&garbage);
    Table table;
    std::string error;
    EXPECT_FALSE(readTable(in, "garbage", table, error));
    EXPECT_EQ(error, "garbage:1: line longer than 1048576 bytes");
    EXPECT_LT(garbage.served(), kServedBound);
}

// Gives good lines, then fails the way a disk or a pipe can.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::string text) : text_(std::move(text)) {}

protected:
    // The first call hands over the whole text and the second call throws, so the stream fails
    // only after every byte has been read.
    int_type underflow() override {
        if (served_) throw std::runtime_error("device gone");
        served_ = true;
        setg(text_.data(), text_.data(), text_.data() + text_.size());
        return traits_type::to_int_type(text_[0]);
    }

private:
    std::string text_;
    bool served_ = false;
};

// A thrown read must end in a failure, never in a short table. The small input expects no line
// number in the message, and the 40001-line input expects a positive one.
TEST(ReadTable, ReadErrorIsNotTheEnd) {
    std::string rows = "x\n";
    for (int i = 0; i < 40000; ++i) rows += "1\n";
    // The stream loses what it held when it failed; the lines read before that are counted.
    const struct {
        std::string text, pattern;
    } cases[] = {{"x\n1\n2\n", "pipe: reading failed"}, {rows, "pipe: reading failed after line [1-9][0-9]*"}};
    for (const auto& c : cases) {
        FailingBuffer failing(c.text);
        std::istream in(&failing);
        Table table;
        std::string error;
        EXPECT_FALSE(readTable(in, "pipe", table, error));
        EXPECT_TRUE(std::regex_match(error, std::regex(c.pattern))) << error;
    }
}

// Rows of uneven length, so that lines straddle the reader's chunks at every offset.
class RowsBuffer : public std::streambuf {
public:
    explicit RowsBuffer(size_t rows) : rows_(rows) {}
    // Row 3, column 2 gives 30 + 2 + 3 * 0.125 = 32.375. Multiples of an eighth are exact in
    // binary and in to_string's six decimals, so the parsed value compares exactly equal.
    static double value(size_t row, size_t column) {
        return static_cast<double>(row) * 10 + static_cast<double>(column) + static_cast<double>(row % 7) * 0.125;
    }

protected:
    // next_ carries over between calls. The first piece starts with a quoted header ending in
    // CRLF. In each row, every cell is preceded by row % 5 blanks and uses a decimal comma. Rows
    // whose number divides by 3 end in LF, the others in CRLF.
    int_type underflow() override {
        text_.clear();
        if (next_ == 0) text_ = "\"c0\";c1;c2;c3\r\n";
        // The buffer itself emits only whole rows, about 1000 bytes per piece, so any split inside
        // a line happens in the reader's own buffering.
        while (text_.size() < 1000 && next_ < rows_) {
            for (size_t column = 0; column < 4; ++column) {
                std::string cell = std::to_string(value(next_, column));
                std::replace(cell.begin(), cell.end(), '.', ',');
                if (column) text_ += ';';
                text_.append(next_ % 5, ' ');
                text_ += cell;
            }
            text_ += next_ % 3 ? "\r\n" : "\n";
            ++next_;
        }
        // Returns eof only once every row has been emitted, since even the last piece holds at
        // least one row.
        if (text_.empty()) return traits_type::eof();
        setg(text_.data(), text_.data(), text_.data() + text_.size());
        return traits_type::to_int_type(text_[0]);
    }

private:
    size_t rows_, next_ = 0;
    std::string text_;
};

TEST(ReadTable, ManyRowsAcrossChunks) {
    constexpr size_t kRows = 100000;
    RowsBuffer rows(kRows);
    std::istream in(&rows);
    Table table;
    std::string error;
    ASSERT_TRUE(readTable(in, "rows", table, error)) << error;
    ASSERT_EQ(table.rows, kRows);
    ASSERT_EQ(table.values.size(), kRows * 4);
    for (size_t row = 0; row < kRows; ++row) {
        for (size_t column = 0; column < 4; ++column) {
            ASSERT_EQ(table.at(row, column), RowsBuffer::value(row, column)) << row << "," << column;
        }
        ASSERT_EQ(table.lines[row], row + 2);
    }
}

// Each test gets its own temporary directory, named from the process id and the test name, so
// concurrent runs do not collide. TearDown deletes the directory even when the test fails.
class ReadTableFile : public testing::Test {
protected:
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(dir_);
        const std::string path = (dir_ / name).string();
        // Binary mode writes the bytes exactly as given, with no line-end translation.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::filesystem::path dir_ =
        std::filesystem::temp_directory_path() / ("csvtable_test_" + std::to_string(::getpid()) + "_" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(ReadTableFile, ReadsAFile) {
    // Long rows first, then short ones: more rows than the first ones suggest must still fit.
    std::string text = "x\ty\n";
    // The first 100 rows are about 40 bytes each, and the 19900 that follow are much shorter.
    for (int i = 0; i < 100; ++i) text += std::to_string(i) + ".000000000000\t   1.000000000000000000\n";
    for (int i = 100; i < 20000; ++i) text += std::to_string(i) + "\t2.5\n";
    const std::string path = write("samples.tsv", text);
    Table table;
    std::string error;
    ASSERT_TRUE(readTableFile(path, table, error)) << error;
    ASSERT_EQ(table.rows, 20000u);
    EXPECT_EQ(table.names, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(table.at(99, 1), 1);
    EXPECT_EQ(table.at(19999, 0), 19999);
    EXPECT_EQ(table.at(19999, 1), 2.5);
    EXPECT_EQ(table.lines.back(), 20001u);
}

// Messages start with the path exactly as given. When the open fails, the system's error text
// follows, for a missing file and for a directory alike.
TEST_F(ReadTableFile, MessagesNameTheFile) {
    Table table;
    std::string error;
    const std::string bad = write("bad.csv", "x\n1\nzz\n");
    EXPECT_FALSE(readTableFile(bad, table, error));
    EXPECT_EQ(error, bad + ":3:1: 'zz' in column 'x' is not a number");

    const std::string missing = (dir_ / "missing.csv").string();
    EXPECT_FALSE(readTableFile(missing, table, error));
    EXPECT_EQ(error, missing + ": cannot open the file: No such file or directory");

    EXPECT_FALSE(readTableFile(dir_.string(), table, error));
    EXPECT_EQ(error, dir_.string() + ": cannot open the file: Is a directory");
}

}  // namespace
}  // namespace tablelib
