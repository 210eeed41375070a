#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace evaltool {

// The version and build identifier a library reports through its own kvLibVersion and
// kvBuildId entry points; "(null)" for what could not be loaded or found.
struct LibraryIdentity {
    std::string version = "(null)";
    std::string buildId = "(null)";
};

// Loads lib<baseName>.so from the first of the directories that has it, else through the
// loader's search path, asks it for its identity and unloads it again.
LibraryIdentity queryLibraryIdentity(const std::string& baseName, const std::vector<std::string>& directories);

// The library directory beside the running program (<program dir>/../lib).
std::string libraryDirectoryBesideProgram();

// The version output: the program's own line, then one line per shipped library.
void printVersions(std::ostream& out);

}  // namespace evaltool
