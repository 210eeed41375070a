/*
 * Cleans and combines file paths as text, and asks the file system about them through stat.
 * joinPath normalises both of its arguments, then resolves the name's leading dot components
 * against the directory. absolutePath joins relative paths to the working directory through
 * joinPath. sameFile and pathExists report any empty path or failing stat as false.
 */
#include "paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

namespace evaltool {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isSeparator(char c) { return c == '/' || c == '\\'; }

std::string workingDirectory() {
    std::vector<char> buffer(4096);
    // getcwd fails with ERANGE when the buffer is too short, so the buffer doubles from 4096 until
    // it exceeds one mebibyte; any other failure gives ".".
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
    // The minimum length of two keeps a lone "/" as the root; only a forward slash is removed.
    if (result.size() >= 2 && result.back() == '/') result.pop_back();
    return result;
}

std::string absolutePath(const std::string& path) {
    if (path.empty()) return path;
    const bool windowsForm = (path.size() >= 2 && path[1] == ':') ||
                             (path.size() >= 2 && path[0] == '\\' && (path[1] == '\\' || path[1] == '/'));
    if (path[0] == '/' || windowsForm) return path;
    return joinPath(workingDirectory(), path);
}

std::string joinPath(const std::string& directory, const std::string& name) {
    std::string dir = normalisePath(directory);
    const std::string file = normalisePath(name);
    // Only whole leading "." and ".." components are resolved (and the separators between
    // them dropped). A name that merely begins with dots, such as ".pts.txt" or "..name",
    // is a name: on this system that is how hidden files are named.
    size_t at = 0;
    for (;;) {
        while (at < file.size() && isSeparator(file[at])) ++at;
        // find_first_of gives npos when no separator follows, and min turns that into the end of
        // the name.
        const size_t end = std::min(file.size(), file.find_first_of("/\\", at));
        const std::string_view component(file.data() + at, end - at);
        if (component == ".") {
            at = end;
        } else if (component == "..") {
            const size_t cut = dir.rfind('/');
            // A directory with no slash is emptied; "/a" loses its only component and becomes "",
            // so the result still starts with "/".
            dir.erase(cut == std::string::npos ? 0 : cut);
            at = end;
        } else {
            break;
        }
    }
    // Example: joinPath("/home/u", "./../x") skips ".", cuts the directory to "/home" for "..",
    // and returns "/home/x".
    return dir + "/" + file.substr(at);
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    if (a.empty() || b.empty() || stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool pathExists(const std::string& path) {
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

}  // namespace evaltool
