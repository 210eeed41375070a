/*
 * Implements TextOutput over standard output or a FileWriter, keeping only the first failure's
 * reason in error_. After a failure, write and flush refuse further work, and close abandons the
 * file instead of committing it. A process-wide flag makes every later open of "-" fail with
 * EBADF.
 */
#include "textoutput.h"

#include <cerrno>
#include <cstring>

namespace evaltool {

namespace {

// Shared by every TextOutput; nothing here resets it.
bool standardOutputClosed = false;

}  // namespace

void markStandardOutputClosed() { standardOutputClosed = true; }

TextOutput::~TextOutput() {
    // Standard output is flushed here but never closed.
    if (standard_) std::fflush(standard_);
}

bool TextOutput::fail() { return failWith(errno ? std::strerror(errno) : "write error"); }

bool TextOutput::failWith(const std::string& reason) {
    // Later failures leave the first reason in place.
    if (error_.empty()) error_ = reason;
    return false;
}

bool TextOutput::open(const std::string& path) {
    // Cleared so that fail() reports this call's errno and not one left over from earlier; with no
    // errno it falls back to "write error".
    errno = 0;
    if (isStandardStream(path)) {
        if (standardOutputClosed) {
            errno = EBADF;
            return fail();
        }
        standard_ = stdout;
        return true;
    }
    return file_.open(path) || failWith(file_.error());
}

bool TextOutput::write(const std::string& text) {
    if (!error_.empty()) return false;
    if (!standard_) return file_.write(text) || failWith(file_.error());
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), standard_) != text.size()) return fail();
    return true;
}

bool TextOutput::flush() {
    if (!error_.empty()) return false;
    // A file is written without a buffer of its own.
    if (!standard_) return file_.isOpen() || fail();
    errno = 0;
    return std::fflush(standard_) == 0 || fail();
}

// Stops at the first step that fails, so a failed write is never followed by a flush.
bool TextOutput::writeLine(const std::string& text) { return write(text) && write("\n") && flush(); }

bool TextOutput::close() {
    if (standard_) {
        errno = 0;
        const bool flushed = std::fflush(standard_) == 0;
        // Cleared before the result is judged, so the destructor does not flush a second time.
        standard_ = nullptr;
        if (!flushed) fail();
        return error_.empty();
    }
    if (!error_.empty()) {
        // After any earlier failure the file is dropped and not put in place.
        file_.abandon();
        return false;
    }
    return file_.commit() || failWith(file_.error());
}

void TextOutput::abandon() {
    if (!standard_) file_.abandon();
}

}  // namespace evaltool
