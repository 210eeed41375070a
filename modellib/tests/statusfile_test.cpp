/*
 * Tests how status files are upgraded and read. oldLayout builds a tree in the layout used before
 * version 3000, with input names as a string set on an EVALNODE_CREATE node and the method on
 * METHOD_CREATE. upgradeStatusRoot is checked for the RSPSRF_STATUS and MODEL_INFO it produces at
 * each version. readStatus is run on such trees written as flat binary files, and on paths that
 * must give null. The property helpers return fallback values, so a missing field shows up as a
 * readable mismatch.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <cmdlib/preparser.h>
#include <cmdlib/typedread.h>
#include <modellib/statusfile.h>
#include <testsupport/tempdir.h>

namespace {

using CommandPtr = std::unique_ptr<ICommand>;
using namespace modellib;

std::string stringOf(const ICommand* command, const char* name) {
    // A null result becomes "<absent>", so a missing property fails the comparison with a readable
    // value instead of building a string from null.
    const char* text = cmd::readString(command, name);
    return text ? text : "<absent>";
}

int32_t intOf(const ICommand* command, const char* name) {
    // The sentinel is what the test sees if readInt does not set value, so an absent or non-int
    // field reports -12345.
    int32_t value = -12345;
    cmd::readInt(command, name, value);
    return value;
}

std::vector<std::string> kindsOf(const ICommand* command) {
    std::vector<std::string> kinds;
    for (size_t i = 0; i < command->getNCommands(); ++i) {
        const ICommand* child = command->getCommand(i);
        // Each child becomes "kind/subkind", with "-" for a null part; for example, THETA with no
        // subkind gives "THETA/-".
        kinds.push_back(std::string(child->getKind() ? child->getKind() : "-") + "/" +
                        (child->getSubKind() ? child->getSubKind() : "-"));
    }
    return kinds;
}

// A file of the layout before 3000: names of inputs on the evaluation node, a method node.
CommandPtr oldLayout(int32_t version) {
    CommandPtr root(newCommand(nullptr, nullptr));
    ICommand* status = newCommand("RSPSRF_STATUS", "class Kriging");
    // upgradeStatusRoot reads this int32 version to decide which upgrade steps apply.
    status->addProperty(newInt32Property("version", version));
    root->addCommand(status);

    ICommand* node = newCommand("EVALNODE_CREATE", nullptr);
    node->addProperty(newStringProperty("name", "ev"));
    const char* inputs[] = {"a", "b"};
    // The 2990 test expects these two names as INPUT_CREATE/Double children, with "using" built
    // from the node name and index: ev_i0, ev_i1.
    node->addProperty(newStringSetProperty("inputs", 2, inputs));
    ICommand* output = newCommand("OUTPUT_CREATE", "DoubleVector");
    output->addProperty(newStringProperty("name", "y"));
    node->addCommand(output);
    ICommand* method = newCommand("METHOD_CREATE", "Kriging");
    method->addProperty(newStringProperty("corrFnc", "GAUSSIAN"));
    method->addCommand(newCommand("THETA", nullptr));
    node->addCommand(method);
    root->addCommand(node);
    return root;
}

TEST(StatusUpgrade, FileBefore3000GetsInputsThenModelInfo) {
    CommandPtr root = oldLayout(2990);
    int32_t version = 0;
    ICommand* status = upgradeStatusRoot(root.get(), &version);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(version, 2990);
    EXPECT_EQ(root->findCommand("EVALNODE_CREATE", 0, false), nullptr) << "the old node is gone";
    EXPECT_EQ(root->getNCommands(), 1u);

    EXPECT_EQ(stringOf(status, "factory"), "Kriging");
    EXPECT_EQ(intOf(status, "nInputs"), 2);
    EXPECT_EQ(intOf(status, "nOutputs"), 1);
    const ICommand* info = status->findCommand("MODEL_INFO", 0, false);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getSubKind(), nullptr);
    EXPECT_EQ(intOf(info, "nInputs"), 2);
    EXPECT_EQ(intOf(info, "nOutputs"), 1);
    EXPECT_EQ(stringOf(info, "name"), "ev");
    EXPECT_EQ(stringOf(info, "corrFnc"), "GAUSSIAN");
    // Inputs come first, then outputs, then the method's children. At 2990 the DoubleVector output
    // is expected as Double.
    EXPECT_EQ(kindsOf(info), (std::vector<std::string>{"INPUT_CREATE/Double", "INPUT_CREATE/Double",
                                                       "OUTPUT_CREATE/Double", "THETA/-"}));
    EXPECT_EQ(stringOf(info->getCommand(0), "name"), "a");
    EXPECT_EQ(stringOf(info->getCommand(0), "using"), "ev_i0");
    EXPECT_EQ(stringOf(info->getCommand(1), "using"), "ev_i1");
    EXPECT_EQ(stringOf(info->getCommand(2), "name"), "y");
}

TEST(StatusUpgrade, FileBefore3040KeepsItsInputCommandsAndOutputSubKinds) {
    CommandPtr root = oldLayout(3030);
    ICommand* node = root->findCommand("EVALNODE_CREATE", 0, false);
    ICommand* input = newCommand("INPUT_CREATE", "Double");
    input->addProperty(newStringProperty("name", "only"));
    node->addCommand(input);
    // At 3030 the explicit INPUT_CREATE replaces the string-set inputs, so nInputs is 1, not 2,
    // and the output keeps its DoubleVector subkind.
    ICommand* status = upgradeStatusRoot(root.get());
    ASSERT_NE(status, nullptr);
    const ICommand* info = status->findCommand("MODEL_INFO", 0, false);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(kindsOf(info),
              (std::vector<std::string>{"INPUT_CREATE/Double", "OUTPUT_CREATE/DoubleVector", "THETA/-"}));
    EXPECT_EQ(intOf(status, "nInputs"), 1);
}

TEST(StatusUpgrade, CurrentFileIsLeftAsItIs) {
    CommandPtr root = oldLayout(3040);
    ICommand* status = upgradeStatusRoot(root.get());
    ASSERT_NE(status, nullptr);
    // A version-3040 tree is expected unchanged: no MODEL_INFO is added and the old node stays.
    EXPECT_EQ(status->findCommand("MODEL_INFO", 0, false), nullptr);
    EXPECT_NE(root->findCommand("EVALNODE_CREATE", 0, false), nullptr);
}

TEST(StatusUpgrade, VersionMustBeAnInt) {
    CommandPtr root(newCommand(nullptr, nullptr));
    ICommand* status = newCommand("RSPSRF_STATUS", nullptr);
    // A double-typed version counts as invalid, which gives the same null as a root without status
    // or a null root.
    status->addProperty(newDoubleProperty("version", 3040));
    root->addCommand(status);
    EXPECT_EQ(upgradeStatusRoot(root.get()), nullptr);
    CommandPtr empty(newCommand(nullptr, nullptr));
    EXPECT_EQ(upgradeStatusRoot(empty.get()), nullptr);
    EXPECT_EQ(upgradeStatusRoot(nullptr), nullptr);
}

TEST(StatusUpgrade, IncompleteOldFilesStopQuietly) {
    CommandPtr noMethod = oldLayout(2990);
    ICommand* node = noMethod->findCommand("EVALNODE_CREATE", 0, false);
    ICommand* method = node->findCommand("METHOD_CREATE", 0, false);
    node->removeCommand(method);
    delete method;
    ICommand* status = upgradeStatusRoot(noMethod.get());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->findCommand("MODEL_INFO", 0, false), nullptr);
    // With no METHOD_CREATE, no MODEL_INFO is made. The node still holds at least two INPUT_CREATE
    // children, so the input step runs before the method is needed.
    EXPECT_EQ(node->findCommand("INPUT_CREATE", 1, false) != nullptr, true) << "the input list was still upgraded";
}

// A file name in a fresh folder (the file exists, empty).
class TempFile {
public:
    // dir_ is declared before path_, so it is built first and this initializer can use it. The
    // empty file makes the path exist.
    TempFile() : path_(dir_ / "status.rss") { testsupport::writeFile(path_, ""); }
    const char* path() const { return path_.c_str(); }

private:
    testsupport::TempDir dir_;
    std::string path_;
};

void writeBinary(const char* path, const ICommand* root) {
    std::unique_ptr<IPreParser> writer(newPreParser("flatBinary", nullptr));
    // trunc replaces the empty file. Only the top-level children are written, not the unnamed
    // root.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < root->getNCommands(); ++i) ASSERT_TRUE(writer->writeCommand(out, root->getCommand(i)));
}

TEST(ReadStatus, GivesAnUpgradedFreeCopy) {
    TempFile file;
    writeBinary(file.path(), oldLayout(2990).get());
    CommandPtr status(readStatus(file.path()));
    ASSERT_NE(status, nullptr);
    // A null parent means the copy is detached from the parsed tree, so the unique_ptr can own and
    // delete it alone.
    EXPECT_EQ(status->getParent(), nullptr);
    EXPECT_EQ(stringOf(status.get(), "factory"), "Kriging");
    EXPECT_NE(status->findCommand("MODEL_INFO", 0, false), nullptr);
}

TEST(ReadStatus, MissingUnreadableOrForeignFilesGiveNothing) {
    EXPECT_EQ(readStatus("/no/such/file.rss"), nullptr);
    EXPECT_EQ(readStatus("/"), nullptr) << "a directory";
    EXPECT_EQ(readStatus(nullptr), nullptr);
    TempFile garbage;
    std::ofstream(garbage.path(), std::ios::binary) << "this is not a status file \x01\x02\xff";
    EXPECT_EQ(readStatus(garbage.path()), nullptr);
}

}  // namespace
