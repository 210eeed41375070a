#pragma once

#include <cstdio>
#include <string>

namespace evaltool {

// A text file written line by line, every line flushed, that keeps the reason of its
// first failure: a write that fails (a full disk, a closed pipe) must never pass unseen.
class TextOutput {
public:
    TextOutput() = default;
    ~TextOutput();
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;

    // Creates or truncates the file.
    bool open(const std::string& path);
    // The text and a line feed; false once anything failed.
    bool writeLine(const std::string& text);
    // Flushes and closes; false when that or anything before failed.
    bool close();

    // The system's words for the first failure, empty while there is none.
    const std::string& error() const { return error_; }

private:
    bool fail();

    std::FILE* file_ = nullptr;
    std::string error_;
};

}  // namespace evaltool
