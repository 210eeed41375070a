#include "paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace evaltool {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isLeadingRunChar(char c) { return c == '.' || c == '/' || c == '\\'; }

std::string workingDirectory() {
    std::vector<char> buffer(4096);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) return ".";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

}  // namespace

std::string normalisePath(const std::string& path) {
    std::string result;
    result.reserve(path.size());
    for (char c : path)
        if (c != '"') result += c;
    size_t begin = 0, end = result.size();
    while (begin < end && isBlank(result[begin])) ++begin;
    while (end > begin && isBlank(result[end - 1])) --end;
    result = result.substr(begin, end - begin);
    if (result.size() >= 2 && result.back() == '/') result.pop_back();
    return result;
}

std::string absolutePath(const std::string& path) {
    if (path.empty()) return path;
    const bool windowsForm =
        (path.size() >= 2 && path[1] == ':') ||
        (path.size() >= 2 && path[0] == '\\' && (path[1] == '\\' || path[1] == '/'));
    if (path[0] == '/' || windowsForm) return path;
    return joinPath(workingDirectory(), path);
}

std::string joinPath(const std::string& directory, const std::string& name) {
    std::string dir = normalisePath(directory);
    const std::string file = normalisePath(name);
    size_t run = 0;
    while (run < file.size() && isLeadingRunChar(file[run])) ++run;
    for (size_t i = 0; i < run; ++i) {
        if (file[i] == '.' && i + 1 < run && file[i + 1] == '.') {
            const size_t cut = dir.rfind('/');
            dir.erase(cut == std::string::npos ? 0 : cut);
            ++i;
        }
    }
    return dir + "/" + file.substr(run);
}

bool pathExists(const std::string& path) {
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

}  // namespace evaltool
