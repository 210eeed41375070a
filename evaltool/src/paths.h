#pragma once

#include <string>

namespace evaltool {

// Removes double quotes and surrounding white space, and one trailing separator from a
// path of two characters or more.
std::string normalisePath(const std::string& path);

// Absolute paths (beginning with "/", or in Windows form: a drive letter "X:" or a
// "\\" prefix) are kept; anything else is joined to the working directory.
std::string absolutePath(const std::string& path);

// Joins a relative name to a directory. Leading "." components of the name are dropped
// and each leading ".." removes the last component of the directory; "/" and "\" both
// end a component there. Anything else, a name that begins with a dot included, is kept.
std::string joinPath(const std::string& directory, const std::string& name);

bool pathExists(const std::string& path);

// True when both paths name one existing file (the same device and inode, whatever
// links or spellings lead to it).
bool sameFile(const std::string& a, const std::string& b);

}  // namespace evaltool
