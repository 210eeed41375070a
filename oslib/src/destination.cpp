/*
 * Follows symbolic links from a path to the entry its bytes would reach, and splits paths into
 * folder and name. resolveDestination checks one entry per step with lstat and stops at anything
 * that is not a link or at a missing entry. For a link, it reads the target with readLink and goes
 * on from there.
 */
#include "destination.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace sys::files {

namespace {

// As many as the kernel follows before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

DestinationKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return DestinationKind::Regular;
    if (S_ISDIR(mode)) return DestinationKind::Directory;
    return DestinationKind::Special;
}

// The buffer starts two bytes larger than the size lstat reported. A result shorter than the
// buffer cannot be cut off, so a full buffer means the link grew.
bool readLink(const std::string& path, size_t sizeHint, std::string& target) {
    std::vector<char> buffer(sizeHint + 2);
    for (;;) {
        const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<size_t>(n));
            return true;
        }
        // The link changed since lstat: read it again with room to spare.
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

// Examples: "a/b" gives "a", "/b" gives "/" and "b" gives ".".
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// pathconf returns -1 for no limit or a failed query, and NAME_MAX is used then.
size_t longestName(const std::string& folder) {
    const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
}

bool resolveDestination(const std::string& path, Destination& into) {
    std::string current = path;
    for (int links = 0;; ++links) {
        if (lstat(current.c_str(), &into.info) != 0) {
            if (errno != ENOENT) return false;
            into.path = current;
            into.kind = DestinationKind::Missing;
            return true;
        }
        if (!S_ISLNK(into.info.st_mode)) {
            into.path = current;
            into.kind = kindOf(into.info.st_mode);
            return true;
        }
        // Forty links may be followed; a forty-first fails even if the chain would have ended.
        if (links == kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        std::string target;
        if (!readLink(current, static_cast<size_t>(into.info.st_size), target)) return false;
        // A relative target counts from the link's own folder, so link /a/l to "x/y" continues at
        // /a/x/y.
        current = !target.empty() && target[0] == '/' ? target : folderOf(current) + "/" + target;
    }
}

}  // namespace sys::files
