/*
 * Reports the version and build identifiers of the program and of its shipped libraries.
 * printVersions finds a lib directory through /proc/self/exe. For each library name,
 * queryLibraryIdentity then loads lib<name>.so from there or through the loader's search path,
 * reads two entry points and unloads it. ownEntryPoint rejects a symbol that was resolved in a
 * dependency by comparing link maps. Anything not found prints as "(null)".
 */
#include "versions.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <kvbase/kvexport.h>

namespace evaltool {

namespace {

using IdentityEntry = const char* (*)();

// dlsym also searches the library's dependencies, which all carry the same entry points;
// only a symbol defined by the library itself answers for it.
IdentityEntry ownEntryPoint(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (!symbol) return nullptr;
    link_map* libraryMap = nullptr;
    // The library's own link_map is the reference the symbol's defining object must match.
    if (dlinfo(library, RTLD_DI_LINKMAP, &libraryMap) != 0 || !libraryMap) return nullptr;
    Dl_info info;
    link_map* symbolMap = nullptr;
    // RTLD_DL_LINKMAP makes dladdr1 report the link_map of the object that contains the address;
    // any other map means the symbol came from a dependency.
    if (!dladdr1(symbol, &info, reinterpret_cast<void**>(&symbolMap), RTLD_DL_LINKMAP) || symbolMap != libraryMap)
        return nullptr;
    return reinterpret_cast<IdentityEntry>(symbol);
}

std::string callOrNull(IdentityEntry entry) {
    if (!entry) return "(null)";
    const char* text = entry();
    return text ? text : "(null)";
}

}  // namespace

std::string libraryDirectoryBesideProgram() {
    char path[4096];
    // readlink does not terminate the text, so the returned length alone bounds the string; a
    // failure or an empty result gives an empty directory.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    std::string program(path, static_cast<size_t>(length));
    const size_t slash = program.rfind('/');
    // For example, /opt/x/bin/evaltool gives /opt/x/bin/../lib; a path without a slash gives an
    // empty string.
    return slash == std::string::npos ? std::string() : program.substr(0, slash) + "/../lib";
}

LibraryIdentity queryLibraryIdentity(const std::string& baseName, const std::vector<std::string>& directories) {
    const std::string file = "lib" + baseName + ".so";
    void* library = nullptr;
    for (const std::string& dir : directories) {
        // An empty entry is skipped so that "/" + file is never tried at the root.
        if (dir.empty()) continue;
        library = dlopen((dir + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library) break;
    }
    // A bare file name makes dlopen use the loader's own search path.
    if (!library) library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    LibraryIdentity identity;
    if (!library) return identity;
    identity.version = callOrNull(ownEntryPoint(library, "kvLibVersion"));
    identity.buildId = callOrNull(ownEntryPoint(library, "kvBuildId"));
    // The texts were already copied into std::string by callOrNull, so they stay valid after the
    // library is unloaded.
    dlclose(library);
    return identity;
}

void printVersions(std::ostream& out) {
    out << "\n\tVersion:\n\t\tExecutable: " << KV_LIB_VERSION << " - build " << KV_BUILD_ID << std::endl;
    static const struct {
        const char* label;
        const char* library;
    } shipped[] = {
        {"\t\tSystem libraries:   ", "oslib"},    {"\t\tParser libraries:   ", "cmdlib"},
        {"\t\tLogger libraries:   ", "loglib"},   {"\t\tRspSrf libraries:   ", "approxlib"},
        {"\t\tN.Nets libraries:   ", "neurolib"},
    };
    const std::vector<std::string> besideProgram{libraryDirectoryBesideProgram()};
    for (const auto& entry : shipped) {
        const LibraryIdentity identity = queryLibraryIdentity(entry.library, besideProgram);
        out << entry.label << identity.version << " - build " << identity.buildId << std::endl;
    }
}

}  // namespace evaltool
