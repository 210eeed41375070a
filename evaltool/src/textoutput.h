#pragma once

#include <cstdio>
#include <string>

namespace evaltool {

// The name that stands for standard input or standard output in inp= and out=.
inline bool isStandardStream(const std::string& path) { return path == "-"; }

// Standard output was closed when the program started (its descriptor then points at
// /dev/null, so that no file the run opens takes its place): out=- must fail.
void markStandardOutputClosed();

// A text file written block by block that keeps the reason of its first failure: a write
// that fails (a full disk, a closed pipe) must never pass unseen.
class TextOutput {
public:
    TextOutput() = default;
    ~TextOutput();
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;

    // Creates or truncates the file; "-" is standard output.
    bool open(const std::string& path);
    // The text as it is; false once anything failed.
    bool write(const std::string& text);
    // Hands everything written to the system; false once anything failed.
    bool flush();
    // The text and a line feed, flushed.
    bool writeLine(const std::string& text);
    // Flushes and closes (standard output stays open); false when that or anything before
    // failed.
    bool close();

    // The system's words for the first failure, empty while there is none.
    const std::string& error() const { return error_; }

private:
    bool fail();

    std::FILE* file_ = nullptr;
    bool standard_ = false;
    std::string error_;
};

}  // namespace evaltool
