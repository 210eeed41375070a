#pragma once
// Status files for tests: text command files (the fixtures' form) written as the binary
// status files the loaders read. Tests that include this link cmdlib.

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <cmdlib/preparser.h>

namespace testsupport {

// Writes every top-level command of root as one binary file; false when one fails.
inline bool writeBinaryCommands(const ICommand* root, const std::filesystem::path& path) {
    std::unique_ptr<IPreParser> writer(newPreParser("flatBinary", nullptr));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    bool written = writer && out;
    for (size_t i = 0; written && i < root->getNCommands(); ++i)
        written = writer->writeCommand(out, root->getCommand(i));
    return written && out.flush();
}

// The commands of a text command file (its content) as a binary status file at path.
inline bool writeStatusFromText(const std::string& text, const std::filesystem::path& path) {
    std::unique_ptr<ICommand> root(parseCommands(text.c_str()));
    return root && writeBinaryCommands(root.get(), path);
}

// The same, from a text command file on disk.
inline bool writeStatusFromTextFile(const std::filesystem::path& textFile, const std::filesystem::path& path) {
    std::ifstream in(textFile);
    std::stringstream text;
    text << in.rdbuf();
    return in && writeStatusFromText(text.str(), path);
}

}  // namespace testsupport
