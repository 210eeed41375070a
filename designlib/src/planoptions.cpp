/*
 * Turns a line of whitespace-separated key=value words into a plan. splitSettings cuts the words,
 * readPlanSettings lowers each key, rejects repeats and stores it through setKey, and
 * checkPlanSettings checks which keys fit the chosen method. planFromSettings chains these before
 * parsing the inputs and calling makePlan. The number parsers and the help and table writers over
 * a SettingKey list are shared with the proposal settings.
 */
#include <designlib/planoptions.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>

#include <designlib/designerror.h>

namespace designlib {

namespace {

// Only the key has been lowered; the value goes on as given, so method=LHS reaches parsePlanMethod
// unchanged and is rejected. The *Given flags let checkPlanSettings tell a key that was written
// from one left at its default.
void setKey(const std::string& key, const std::string& value, PlanSettings& settings) {
    PlanRequest& request = settings.request;
    if (key == "inputs") {
        settings.inputs = value;
    } else if (key == "method") {
        request.method = parsePlanMethod(value);
    } else if (key == "criterion") {
        request.criterion = parsePlanCriterion(value);
        settings.criterionGiven = true;
    } else if (key == "points") {
        request.points = wholeNumber(key, value, kMostPlanPoints);
        settings.pointsGiven = true;
    } else if (key == "levels") {
        request.levels = wholeNumber(key, value, 1000000);
        settings.levelsGiven = true;
    } else if (key == "rounds") {
        request.rounds = wholeNumber(key, value, 1000000);
    } else if (key == "seed") {
        request.seed = wholeNumber(key, value, UINT64_MAX);
    } else {
        throw DesignError("unknown key '" + key + "'");
    }
}

}  // namespace

// Each char goes through unsigned char before tolower, since a negative char other than EOF is not
// a valid argument to it.
std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

uint64_t wholeNumber(const std::string& key, const std::string& value, uint64_t most) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(value.c_str(), &end, 10);
    // strtoull would skip leading blanks and accept a sign (wrapping "-1" to the largest value),
    // so the first character must be a digit. The end check rejects trailing text such as "5x",
    // ERANGE catches values past unsigned long long, and `most` applies the key's own bound, e.g.
    // points=12 against a bound of 10 fails.
    if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0])) || end != value.c_str() + value.size() ||
        errno == ERANGE || parsed > most)
        throw DesignError(key + "=" + value + " is not a whole number from 0 to " + std::to_string(most));
    return parsed;
}

double nonNegativeNumber(const std::string& key, const std::string& value, const char* what) {
    double parsed = 0.0;
    // from_chars takes no leading blank or '+' but does read "inf" and "nan", which the isfinite
    // test turns away; "-0" parses to -0.0, which is not below 0.0 and so passes.
    const auto result = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (value.empty() || result.ec != std::errc() || result.ptr != value.data() + value.size() ||
        !std::isfinite(parsed) || parsed < 0.0)
        throw DesignError(key + "=" + value + " is not " + what);
    return parsed;
}

PlanSettings readPlanSettings(const std::vector<Setting>& settings) {
    PlanSettings plan;
    std::set<std::string> seen;
    for (const auto& [given, value] : settings) {
        const std::string key = lowered(given);
        // The check is on the lowered key, so "Seed=1 seed=2" counts as a repeat.
        if (!seen.insert(key).second) throw DesignError(key + "= is given twice");
        setKey(key, value, plan);
    }
    return plan;
}

void checkPlanSettings(const PlanSettings& settings) {
    const PlanMethod method = settings.request.method;
    const bool factorial = method == PlanMethod::Factorial;
    if (!factorial && !settings.pointsGiven) throw DesignError("points= is missing: the number of runs");
    if (factorial && settings.pointsGiven)
        throw DesignError("points= does not apply to method=factorial (levels= sets its size)");
    if (settings.levelsGiven && !factorial) throw DesignError("levels= applies to method=factorial only");
    if (settings.criterionGiven && method != PlanMethod::Lhs)
        throw DesignError("criterion= applies to method=lhs only");
}

std::vector<Setting> splitSettings(std::string_view text) {
    std::vector<Setting> settings;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        size_t end = at;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        // Reached only when the text ends in blanks.
        if (end == at) break;
        const std::string_view word = text.substr(at, end - at);
        const size_t equals = word.find('=');
        // The word is split at its first '=', so the value may hold more: "inputs=x=3,y:0:1" gives
        // key "inputs" and value "x=3,y:0:1", while "seed=" gives an empty value, left for the
        // key's own parser to reject.
        if (equals == std::string_view::npos || equals == 0)
            throw DesignError(std::string("'").append(word).append("' is not key=value"));
        settings.emplace_back(std::string(word.substr(0, equals)), std::string(word.substr(equals + 1)));
        at = end;
    }
    return settings;
}

std::pair<DesignSpace, Plan> planFromSettings(std::string_view text) {
    const PlanSettings settings = readPlanSettings(splitSettings(text));
    // Checked before checkPlanSettings, so a missing inputs= is reported first even when other
    // keys clash.
    if (settings.inputs.empty()) throw DesignError("inputs= is missing: the inputs and their bounds");
    checkPlanSettings(settings);
    DesignSpace space = parseDesignSpace(settings.inputs);
    Plan plan = makePlan(space, settings.request);
    return {std::move(space), std::move(plan)};
}

const std::vector<SettingKey>& planKeys() {
    // Built once on the first call; the returned reference stays valid for the program's life, and
    // its order is the order of the help and the table.
    static const std::vector<SettingKey> keys = {
        {"inputs", "list",
         "the inputs: name:lo:hi, name:lo:hi:int (whole numbers) or name=value (fixed), separated "
         "by commas"},
        {"method", "name", "lhs (default), sobol, halton, factorial or random"},
        {"points", "count", "the number of runs (every method but factorial)"},
        {"levels", "count", "values per input of a factorial (default 3)"},
        {"criterion", "name",
         "what lhs optimises: phip (default; spread, the largest smallest distance) or "
         "discrepancy (uniformity, the centred L2 discrepancy)"},
        {"rounds", "count", "rounds of lhs's exchange search (default: by size)"},
        {"seed", "count", "the random seed (default 1): the same seed, the same plan"},
    };
    return keys;
}

std::string planKeysHelp(size_t column) { return keysHelp(planKeys(), column); }

std::string keysHelp(const std::vector<SettingKey>& keys, size_t column) {
    std::string text;
    // Meanings wrapped at 96 characters, under the meaning column.
    for (const SettingKey& k : keys) {
        std::string head = "  " + std::string(k.key) + "=" + k.value;
        // The head is padded out to `column` but always keeps at least one blank after it; e.g.
        // with column 20, "  seed=count" (12 characters) is padded to 20.
        head.resize(std::max(column, head.size() + 1), ' ');
        std::string line = head;
        std::string word;
        const std::string meaning = k.meaning;
        size_t start = 0;
        while (start < meaning.size()) {
            size_t end = meaning.find(' ', start);
            if (end == std::string::npos) end = meaning.size();
            word = meaning.substr(start, end - start);
            // A word moves to a new line indented to the column when it would pass 96 characters,
            // but not while the line holds nothing past the column, so an overlong word is still
            // printed. Otherwise a blank separates it from the previous word, except at the column
            // itself.
            if (line.size() + word.size() + 1 > 96 && line.size() > column) {
                text += line + "\n";
                line = std::string(column, ' ');
            } else if (line.size() > column) {
                line += ' ';
            }
            line += word;
            start = end + 1;
        }
        text += line + "\n";
    }
    return text;
}

std::string planKeysTable() { return keysTable(planKeys()); }

std::string keysTable(const std::vector<SettingKey>& keys) {
    std::string text;
    // One tab-separated key, value and meaning per line, in the table's order, with no header.
    for (const SettingKey& k : keys)
        text.append(k.key).append("\t").append(k.value).append("\t").append(k.meaning).append("\n");
    return text;
}

}  // namespace designlib
