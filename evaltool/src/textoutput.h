#pragma once

#include <cstdio>
#include <string>

#include <oslib/filewrite.h>

namespace evaltool {

// The name that stands for standard input or standard output in inp= and out=.
inline bool isStandardStream(const std::string& path) { return path == "-"; }

// Standard output was closed when the program started (its descriptor then points at
// /dev/null, so that no file the run opens takes its place): out=- must fail.
void markStandardOutputClosed();

// A text written block by block that keeps the reason of its first failure: a write that
// fails (a full disk, a closed pipe) must never pass unseen. A file takes the text beside
// its name and gets it only at close: a run that fails or is killed leaves the results of
// the one before.
class TextOutput {
public:
    TextOutput() = default;
    ~TextOutput();
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;

    // "-" is standard output; for a file, whatever keeps it from being written is found here.
    bool open(const std::string& path);
    // The text as it is; false once anything failed.
    bool write(const std::string& text);
    // Hands everything written to the system; false once anything failed.
    bool flush();
    // The text and a line feed, flushed.
    bool writeLine(const std::string& text);
    // Flushes standard output (which stays open) or puts the file in place; false when that
    // or anything before failed.
    bool close();
    // Drops what a file was given: the file stays as it was before the run.
    void abandon();

    // The system's words for the first failure, empty while there is none.
    const std::string& error() const { return error_; }

private:
    bool fail();
    bool failWith(const std::string& reason);

    std::FILE* standard_ = nullptr;
    sys::files::FileWriter file_;
    std::string error_;
};

}  // namespace evaltool
