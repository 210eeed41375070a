#pragma once
// Status files for the model-library tests: the text fixtures of testdata/models read as
// command trees, changed where a test needs it and written out as binary status files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <cmdlib/preparser.h>
#include <testsupport/statusfiles.h>
#include <testsupport/tempdir.h>

namespace statusfixtures {

namespace fs = std::filesystem;
using CommandPtr = std::unique_ptr<ICommand>;

inline CommandPtr readFixture(const std::string& name) {
    std::ifstream in(std::string(MODEL_FIXTURES) + "/" + name);
    std::unique_ptr<IPreParser> reader(newPreParser("flatAscii", nullptr));
    CommandPtr root(newCommand(nullptr, nullptr));
    EXPECT_TRUE(in && reader && reader->readCommands(in, root.get())) << name;
    return root;
}

inline ICommand* statusOf(ICommand* root) { return root->findCommand("RSPSRF_STATUS", 0, false); }

inline void removeCommand(ICommand* parent, const char* kind, size_t occurrence = 0) {
    ICommand* child = parent->findCommand(kind, occurrence, false);
    ASSERT_NE(child, nullptr) << kind;
    parent->removeCommand(child);
    delete child;
}

inline void replaceProperty(ICommand* command, const char* name, IProperty* replacement) {
    if (IProperty* old = command->findProperty(name, 0, false)) {
        command->removeProperty(old);
        delete old;
    }
    if (replacement) command->addProperty(replacement);
}

// A fresh directory of status files for each test.
class StatusFiles : public ::testing::Test {
protected:
    // Writes the top-level commands of root as a binary status file.
    std::string write(const std::string& name, const ICommand* root) {
        const std::string path = (dir_ / name).string();
        EXPECT_TRUE(testsupport::writeBinaryCommands(root, path)) << name;
        return path;
    }

    // A fixture as a binary status file, after an optional change to its commands.
    std::string fixture(const std::string& name, const std::function<void(ICommand*)>& change = {}) {
        CommandPtr root = readFixture(name);
        if (change) change(root.get());
        return write(name + ".rss", root.get());
    }

    // A file of the given bytes.
    std::string text(const std::string& name, const std::string& content) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    testsupport::TempDir temp_;
    fs::path dir_ = temp_.path();
};

}  // namespace statusfixtures
