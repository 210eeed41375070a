#pragma once

#include <sys/stat.h>

#include <string>

namespace sys::files {

enum class DestinationKind { Missing, Regular, Special, Directory };

// Where the bytes written to a path land: the path with every symbolic link followed
// (a dangling link leads to the file it would create).
struct Destination {
    std::string path;
    DestinationKind kind = DestinationKind::Missing;
    struct stat info {};  // valid unless Missing
};

// False with errno when a link cannot be read, links loop or a folder on the way is not one.
bool resolveDestination(const std::string& path, Destination& into);

// "." for a bare name, "/" for a name at the root.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);

// The longest file name the folder takes.
size_t longestName(const std::string& folder);

}  // namespace sys::files
