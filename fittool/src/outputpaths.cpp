#include "outputpaths.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace fittool {

namespace {

// Where a path leads: its absolute form with every link and . or .. of the part that exists
// resolved, so that two spellings of one file compare equal even before it exists.
std::string resolved(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return path;
    const std::filesystem::path real = std::filesystem::weakly_canonical(absolute, error);
    return (error ? absolute.lexically_normal() : real).string();
}

// Two existing names of one file (hard links too).
bool sameFile(const std::string& a, const std::string& b) {
    struct stat x, y;
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool oneFile(const std::string& a, const std::string& b) { return resolved(a) == resolved(b) || sameFile(a, b); }

}  // namespace

std::string outputConflict(const std::string& samples, const std::vector<PlannedOutput>& outputs) {
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (oneFile(outputs[i].path, samples))
            return outputs[i].what + " '" + outputs[i].path + "' is the samples file '" + samples +
                   "': name another (out=, metrics=, report=)";
        for (size_t j = 0; j < i; ++j)
            if (oneFile(outputs[i].path, outputs[j].path))
                return outputs[j].what + " and " + outputs[i].what + " are one file, '" + outputs[i].path +
                       "': name them apart";
    }
    return "";
}

}  // namespace fittool
