#include "textoutput.h"

#include <cerrno>
#include <cstring>

namespace evaltool {

TextOutput::~TextOutput() {
    if (file_) std::fclose(file_);
}

bool TextOutput::fail() {
    if (error_.empty()) error_ = errno ? std::strerror(errno) : "write error";
    return false;
}

bool TextOutput::open(const std::string& path) {
    errno = 0;
    file_ = std::fopen(path.c_str(), "w");
    return file_ ? true : fail();
}

bool TextOutput::writeLine(const std::string& text) {
    if (!file_ || !error_.empty()) return false;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fputc('\n', file_) == EOF ||
        std::fflush(file_) != 0)
        return fail();
    return true;
}

bool TextOutput::close() {
    if (!file_) return error_.empty() ? fail() : false;
    errno = 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) fail();
    return error_.empty();
}

}  // namespace evaltool
