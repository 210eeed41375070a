#include "argtable.h"

#include <cstring>

namespace evaltool {

ArgTable ArgTable::fromArguments(int argc, const char* const* argv) {
    ArgTable table;
    for (int i = 0; i < argc; ++i) {
        if (!argv[i]) continue;
        const char* arg = argv[i];
        const char* firstEquals = std::strchr(arg, '=');
        if (!firstEquals) {
            table.insert(arg, std::nullopt);
            continue;
        }
        const char* lastEquals = std::strrchr(arg, '=');
        table.insert(std::string(arg, firstEquals), std::string(lastEquals + 1));
    }
    return table;
}

void ArgTable::insert(std::string key, std::optional<std::string> value) {
    // A multimap puts a new entry after the existing equal keys, so the first occurrence
    // on the command line stays first.
    entries_.emplace(std::move(key), std::move(value));
}

const std::optional<std::string>* ArgTable::first(const std::string& key) const {
    auto it = entries_.lower_bound(key);
    if (it == entries_.end() || !kv::asciiCaseEqual(it->first, key)) return nullptr;
    return &it->second;
}

const std::string* ArgTable::value(const std::string& key) const {
    const std::optional<std::string>* found = first(key);
    return found && *found ? &**found : nullptr;
}

}  // namespace evaltool
