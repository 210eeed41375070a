// Runs the real cmdconvert program on the fixtures.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <cmdlib/command.h>
#include <cmdlib/preparser.h>

#include "treetools.h"

namespace {

using namespace cmdtest;
namespace fs = std::filesystem;

// Returns the whole file as bytes; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes through a temporary stream, which is closed at the end of the statement, before the
// program runs.
void spill(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// All commands of a file, read with the given pre-parser kind, under one root.
CommandPtr readFile(const fs::path& path, const char* kind) {
    std::ifstream in(path, std::ios::binary);
    CommandPtr root(newCommand(nullptr, nullptr));
    std::unique_ptr<IPreParser> parser(newPreParser(kind, nullptr));
    // A failed read is reported without stopping the test, and the root is returned with whatever
    // was read.
    EXPECT_TRUE(parser->readCommands(in, root.get())) << path;
    return root;
}

class CmdConvert : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs and separate tests from sharing
        // output files.
        dir_ = fs::path(::testing::TempDir()) / ("cmdconvert_" + std::to_string(::getpid()) + "_" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path at(const char* name) const { return dir_ / name; }
    static fs::path fixture(const char* name) { return fs::path(KV_TESTDATA_DIR) / "cmdfiles" / name; }

    // The exit code of the program; its messages go to a file beside the outputs.
    int run(const fs::path& in, const fs::path& out) {
        // Every path goes in single quotes for the shell, and stderr goes to a file so that
        // messages() can attach it to a failed assertion.
        const std::string command = "'" CMDCONVERT_PATH "' '" + in.string() + "' '" + out.string() + "' 2>'" +
                                    (dir_ / "stderr.txt").string() + "'";
        const int status = std::system(command.c_str());
        // A program ended by a signal reports -1, which no expected exit code matches.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string messages() const { return slurp(dir_ / "stderr.txt"); }

private:
    fs::path dir_;
};

TEST_F(CmdConvert, TextToBinaryAndBackKeepsTheTree) {
    // Three conversions: text to binary, binary to text, then text to binary again; the two binary
    // files must match byte for byte.
    ASSERT_EQ(run(fixture("status.txt"), at("status.rss")), 0) << messages();
    ASSERT_EQ(run(at("status.rss"), at("again.txt")), 0) << messages();
    ASSERT_EQ(run(at("again.txt"), at("again.rss")), 0) << messages();
    EXPECT_EQ(slurp(at("status.rss")), slurp(at("again.rss")));

    CommandPtr text = readFile(fixture("status.txt"), "flatAscii");
    CommandPtr binary = readFile(at("status.rss"), "flatBinary");
    // Empty texts become absent ones in the binary form.
    EXPECT_TRUE(sameTree(text.get(), binary.get(), true));
    // The fixture holds one top-level command, with a three-element theta, a two-element order and
    // a first child holding three commands.
    ASSERT_EQ(text->getNCommands(), 1u);
    const ICommand* status = text->getCommand(0);
    EXPECT_EQ(status->findProperty("theta", 0, false)->getSize(), 3u);
    EXPECT_EQ(status->findProperty("order", 0, false)->getSize(), 2u);
    EXPECT_EQ(status->getCommand(0)->getNCommands(), 3u);
}

TEST_F(CmdConvert, CrlfLineEndsGiveTheSameFile) {
    ASSERT_EQ(run(fixture("status.txt"), at("lf.rss")), 0) << messages();
    ASSERT_EQ(run(fixture("status_crlf.txt"), at("crlf.rss")), 0) << messages();
    // LF and CRLF line ends in the same text must give identical binary output.
    EXPECT_EQ(slurp(at("lf.rss")), slurp(at("crlf.rss")));
}

TEST_F(CmdConvert, DirectionFollowsTheContentNotTheName) {
    ASSERT_EQ(run(fixture("status.txt"), at("looks_text.txt")), 0) << messages();
    // A first byte of 'a' marks the binary form and '.' marks the text form; the extension of the
    // output name plays no part.
    EXPECT_EQ(slurp(at("looks_text.txt"))[0], 'a') << "text input gives binary output";
    ASSERT_EQ(run(at("looks_text.txt"), at("looks_binary.rss")), 0) << messages();
    EXPECT_EQ(slurp(at("looks_binary.rss"))[0], '.') << "binary input gives text output";
}

TEST_F(CmdConvert, DoublesSurviveTheTextForm) {
    CommandPtr c(newCommand("K", nullptr));
    // These values have no short decimal form, so the text form must carry enough digits for
    // binary to text to binary to give back the same bytes.
    const double values[] = {0.1, 1.0 / 3, -2.2250738585072014e-308, 6.02214076e23};
    c->addProperty(newDoubleSetProperty("v", std::size(values), values));
    std::ostringstream bytes;
    std::unique_ptr<IPreParser>(newPreParser("flatBinary", nullptr))->writeCommand(bytes, c.get());
    spill(at("in.rss"), bytes.str());
    ASSERT_EQ(run(at("in.rss"), at("mid.txt")), 0) << messages();
    ASSERT_EQ(run(at("mid.txt"), at("out.rss")), 0) << messages();
    EXPECT_EQ(slurp(at("out.rss")), bytes.str());
}

TEST_F(CmdConvert, DamagedInputIsRefusedAndWritesNothing) {
    ASSERT_EQ(run(fixture("status.txt"), at("good.rss")), 0) << messages();
    const std::string good = slurp(at("good.rss"));
    // The five damaged inputs are a binary file cut 5 bytes short, one with bytes after its end, a
    // text property missing its value, a text command with no closing brace, and a file holding
    // only a comment.
    spill(at("truncated.rss"), good.substr(0, good.size() - 5));
    spill(at("trailing.rss"), good + "garbage");
    spill(at("warning.txt"), ".K(S){\n p,int\n}\n");
    spill(at("broken.txt"), ".K(S){\n p,int,1\n");
    spill(at("empty.txt"), "' nothing but a comment\n");
    for (const char* name : {"truncated.rss", "trailing.rss", "warning.txt", "empty.txt", "broken.txt"}) {
        EXPECT_EQ(run(at(name), at("out")), 1) << name;
        // A refusal must leave no output file behind, not even an empty one.
        EXPECT_FALSE(fs::exists(at("out"))) << name;
    }
    EXPECT_NE(messages().find("not a well-formed text command file"), std::string::npos) << messages();

    CommandPtr quoted(newCommand("K", nullptr));
    quoted->addProperty(newStringProperty("s", "say \"hi\""));
    std::ostringstream bytes;
    std::unique_ptr<IPreParser>(newPreParser("flatBinary", nullptr))->writeCommand(bytes, quoted.get());
    spill(at("quoted.rss"), bytes.str());
    // A string holding double quotes cannot be written in the text form, so the conversion from
    // binary fails.
    EXPECT_EQ(run(at("quoted.rss"), at("out")), 1) << "the text form cannot keep it";
    EXPECT_FALSE(fs::exists(at("out")));

    // missing.txt was never written, so the program cannot open its input.
    EXPECT_EQ(run(at("missing.txt"), at("out")), 1);
    EXPECT_NE(messages().find("cannot open"), std::string::npos);
}

}  // namespace
