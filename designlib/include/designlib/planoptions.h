#pragma once

// The settings of a plan as key=value pairs, the one reading of them that designtool, the C
// API and Python share, and the table of their keys that each shows.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <designlib/designspace.h>
#include <designlib/plans.h>

namespace designlib {

using Setting = std::pair<std::string, std::string>;

struct PlanSettings {
    std::string inputs;  // inputs= as given (empty when not given)
    PlanRequest request;
    bool pointsGiven = false, levelsGiven = false, criterionGiven = false;
};

// Reads the keys of plans (inputs, method, points, levels, criterion, rounds, seed; any letter
// case). Throws DesignError naming the key for one given twice, an unknown one or a bad value.
PlanSettings readPlanSettings(const std::vector<Setting>& settings);

// Throws DesignError when the keys do not make one plan: points= missing (but for a
// factorial) or given to a factorial, levels= or criterion= given to a method that takes none.
void checkPlanSettings(const PlanSettings& settings);

// Settings written as one line of key=value words separated by blanks (how the C API and
// Python pass them). Throws DesignError for a word that is not key=value.
std::vector<Setting> splitSettings(std::string_view text);

// A plan from settings text with inputs=: the space and the plan, or DesignError.
std::pair<DesignSpace, Plan> planFromSettings(std::string_view text);

// The keys, one per row: the key, what its value is, what it does.
struct SettingKey {
    const char* key;
    const char* value;
    const char* meaning;
};
const std::vector<SettingKey>& planKeys();
// The keys as --help shows them, the meanings starting at that column.
std::string planKeysHelp(size_t column);
// The keys as tab-separated lines: key, value, meaning.
std::string planKeysTable();
// The same for any table of keys.
std::string keysHelp(const std::vector<SettingKey>& keys, size_t column);
std::string keysTable(const std::vector<SettingKey>& keys);

// A key in lower case, as the readers compare them.
std::string lowered(std::string text);
// A whole number from 0 to most, without sign or fraction; DesignError naming key=value.
uint64_t wholeNumber(const std::string& key, const std::string& value, uint64_t most);
// A finite number of at least 0; DesignError "key=value is not <what>".
double nonNegativeNumber(const std::string& key, const std::string& value, const char* what = "a number of at least 0");

}  // namespace designlib
