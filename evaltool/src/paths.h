#pragma once

#include <string>

namespace evaltool {

// Removes double quotes and surrounding white space, and one trailing separator from a
// path of two characters or more.
std::string normalisePath(const std::string& path);

// Absolute paths (beginning with "/", or in Windows form: a drive letter "X:" or a
// "\\" prefix) are kept; anything else is joined to the working directory.
std::string absolutePath(const std::string& path);

// Joins a relative name to a directory. The leading run of ".", "/" and "\" in the name
// is consumed: each ".." in it removes the last component of the directory.
std::string joinPath(const std::string& directory, const std::string& name);

bool pathExists(const std::string& path);

}  // namespace evaltool
