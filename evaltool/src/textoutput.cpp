#include "textoutput.h"

#include <cerrno>
#include <cstring>

namespace evaltool {

namespace {

bool standardOutputClosed = false;

}  // namespace

void markStandardOutputClosed() { standardOutputClosed = true; }

TextOutput::~TextOutput() {
    if (file_ && !standard_) std::fclose(file_);
}

bool TextOutput::fail() {
    if (error_.empty()) error_ = errno ? std::strerror(errno) : "write error";
    return false;
}

bool TextOutput::open(const std::string& path) {
    errno = 0;
    if (isStandardStream(path)) {
        if (standardOutputClosed) {
            errno = EBADF;
            return fail();
        }
        file_ = stdout;
        standard_ = true;
        return true;
    }
    file_ = std::fopen(path.c_str(), "w");
    return file_ ? true : fail();
}

bool TextOutput::write(const std::string& text) {
    if (!file_ || !error_.empty()) return false;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) return fail();
    return true;
}

bool TextOutput::flush() {
    if (!file_ || !error_.empty()) return false;
    errno = 0;
    return std::fflush(file_) == 0 ? true : fail();
}

bool TextOutput::writeLine(const std::string& text) { return write(text) && write("\n") && flush(); }

bool TextOutput::close() {
    if (!file_) return error_.empty() ? fail() : false;
    errno = 0;
    const bool closed = standard_ ? std::fflush(file_) == 0 : std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) fail();
    return error_.empty();
}

}  // namespace evaltool
