#pragma once

#include <map>
#include <optional>
#include <string>

#include <kvbase/asciicase.h>

namespace evaltool {

// The command line as key/value pairs. Keys compare without regard to ASCII letter case;
// a key may occur several times and a lookup gives its first occurrence.
class ArgTable {
public:
    // Every argument, the program path included, becomes one entry: the key is the text
    // before the first "=", the value the text after the last "=", absent without "=".
    static ArgTable fromArguments(int argc, const char* const* argv);

    void insert(std::string key, std::optional<std::string> value);
    bool has(const std::string& key) const { return first(key) != nullptr; }
    // Null when the key is missing or was given without a value.
    const std::string* value(const std::string& key) const;
    size_t size() const { return entries_.size(); }

private:
    const std::optional<std::string>* first(const std::string& key) const;

    std::multimap<std::string, std::optional<std::string>, kv::AsciiCaseLess> entries_;
};

}  // namespace evaltool
