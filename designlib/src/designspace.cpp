/*
 * Turns a comma-separated list of inputs, each name:lo:hi, name:lo:hi:int or name=value, into
 * checked InputRange records, and maps points between the unit cube of the varying inputs and real
 * input values. parseDesignSpace splits the text on commas and parseEntry reads each entry. The
 * DesignSpace constructor then checks every input and keeps the indices of the non-fixed ones in
 * varying_. toInputs and toUnit walk all inputs in order, using one unit coordinate per varying
 * input and none for fixed ones.
 */
#include <designlib/designspace.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>
#include <utility>

#include <designlib/designerror.h>

namespace designlib {

namespace {

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// strtod needs a terminated string, hence the copy. Empty text, trailing characters, a range
// error, or an infinite or NaN result all throw, so "2x", "1e999" and "inf" are refused.
double number(std::string_view text, std::string_view entry) {
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(copy.c_str(), &end);
    if (copy.empty() || end != copy.c_str() + copy.size() || errno == ERANGE || !std::isfinite(value))
        throw DesignError("input " + quoted(entry) + ": " + quoted(text) + " is not a finite number");
    return value;
}

// Keeps empty parts, so "a,,b" gives three parts and "" gives one empty part; the parts are views
// into text and live only as long as it does.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

InputRange parseEntry(std::string_view entry) {
    InputRange input;
    const size_t equals = entry.find('=');
    if (equals != std::string_view::npos) {
        input.name = std::string(trimmed(entry.substr(0, equals)));
        // A fixed input keeps its value as both bounds, so lo == hi.
        input.lo = input.hi = number(trimmed(entry.substr(equals + 1)), entry);
        input.fixed = true;
        return input;
    }
    const std::vector<std::string_view> parts = split(entry, ':');
    // Three parts give a continuous input and four an integer one, whose fourth part must read
    // exactly "int" after trimming; "x:0:10:int" gives lo 0, hi 10 and integer set.
    if (parts.size() < 3 || parts.size() > 4 || (parts.size() == 4 && trimmed(parts[3]) != "int"))
        throw DesignError("input " + quoted(entry) + " is not name:lo:hi, name:lo:hi:int or name=value");
    input.name = std::string(trimmed(parts[0]));
    input.lo = number(trimmed(parts[1]), entry);
    input.hi = number(trimmed(parts[2]), entry);
    input.integer = parts.size() == 4;
    return input;
}

}  // namespace

// Checks run input by input and throw at the first failure. A fixed input stops after the
// finiteness check, since its lo == hi would fail the ordering test. varying_ keeps input indices
// in the order given, which sets the order of unit coordinates.
DesignSpace::DesignSpace(std::vector<InputRange> inputs) : inputs_(std::move(inputs)) {
    if (inputs_.empty()) throw DesignError("no inputs were given");
    std::set<std::string> names;
    for (size_t i = 0; i < inputs_.size(); ++i) {
        const InputRange& in = inputs_[i];
        if (in.name.empty()) throw DesignError("input " + std::to_string(i + 1) + " has no name");
        // A name heads a CSV column and names the value in a command: no control characters,
        // and no colon, which a bound given as name:lo:hi=value would leave in it.
        if (std::any_of(in.name.begin(), in.name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            throw DesignError("input " + std::to_string(i + 1) + ": a name may not hold control characters");
        if (in.name.find(':') != std::string::npos)
            throw DesignError("input '" + in.name + "': a name may not hold ':'");
        if (!names.insert(in.name).second) throw DesignError("input '" + in.name + "' is given twice");
        if (!std::isfinite(in.lo) || !std::isfinite(in.hi))
            throw DesignError("input '" + in.name + "': bounds must be finite numbers");
        if (in.fixed) continue;
        if (!(in.lo < in.hi))
            throw DesignError("input '" + in.name + "': the lower bound must be below the upper bound");
        if (in.integer && (in.lo != std::floor(in.lo) || in.hi != std::floor(in.hi)))
            throw DesignError("input '" + in.name + "': the bounds of an integer input must be whole numbers");
        if (in.integer && in.hi - in.lo >= 0x1p52)
            throw DesignError("input '" + in.name + "': an integer input spans at most 2^52 values");
        varying_.push_back(i);
    }
}

// The number of points in the full grid of integer levels. It is 0 as soon as one varying input is
// continuous, 1 when every input is fixed, and SIZE_MAX when the product would overflow. Inputs
// 0:2:int and 1:4:int give 3 × 4 = 12.
size_t DesignSpace::gridSize() const {
    size_t total = 1;
    for (size_t i : varying_) {
        const InputRange& in = inputs_[i];
        if (!in.integer) return 0;
        const double levels = in.hi - in.lo + 1.0;
        // Tested before multiplying, so total never wraps.
        if (levels >= static_cast<double>(std::numeric_limits<size_t>::max() / total))
            return std::numeric_limits<size_t>::max();
        total *= static_cast<size_t>(levels);
    }
    return total;
}

void DesignSpace::toInputs(const double* unit, double* values) const {
    size_t v = 0;
    for (size_t i = 0; i < inputs_.size(); ++i) {
        const InputRange& in = inputs_[i];
        if (in.fixed) {
            values[i] = in.lo;
            continue;
        }
        const double u = unit[v++];
        if (in.integer) {
            const double levels = in.hi - in.lo + 1.0;
            // Splits [0, 1) into one equal cell per level, and the min sends u = 1 to hi. For lo
            // 0, hi 2 (3 levels), u = 0.5 gives floor(1.5) = 1, and u = 1 gives min(3, 2) = 2.
            values[i] = in.lo + std::min(std::floor(u * levels), levels - 1.0);
        } else {
            // lo + (hi - lo) can round past hi.
            values[i] = std::min(in.hi, in.lo + u * (in.hi - in.lo));
        }
    }
}

std::vector<std::string> DesignSpace::names() const {
    std::vector<std::string> out;
    for (const InputRange& in : inputs_) out.push_back(in.name);
    return out;
}

// Inverse of toInputs. It returns false when a fixed input differs from its value, a value lies
// outside its bounds or is NaN (the negated test catches it), or an integer input is not whole;
// unit may be partly written by then.
bool DesignSpace::toUnit(const double* values, double* unit) const {
    size_t v = 0;
    for (size_t i = 0; i < inputs_.size(); ++i) {
        const InputRange& in = inputs_[i];
        const double x = values[i];
        if (in.fixed) {
            if (x != in.lo) return false;
            continue;
        }
        if (!(x >= in.lo && x <= in.hi)) return false;
        if (in.integer) {
            if (x != std::floor(x)) return false;
            // Maps to the centre of the level's cell: with lo 0 and hi 2, x = 1 gives 1.5 / 3 =
            // 0.5, which toInputs takes back to 1.
            unit[v++] = (x - in.lo + 0.5) / (in.hi - in.lo + 1.0);
        } else {
            unit[v++] = (x - in.lo) / (in.hi - in.lo);
        }
    }
    return true;
}

// Blank text throws, and so does an empty entry anywhere, as from a trailing comma.
DesignSpace parseDesignSpace(std::string_view text) {
    std::vector<InputRange> inputs;
    if (trimmed(text).empty()) throw DesignError("no inputs were given");
    for (std::string_view entry : split(text, ',')) {
        entry = trimmed(entry);
        if (entry.empty()) throw DesignError("an input between two commas is empty");
        inputs.push_back(parseEntry(entry));
    }
    return DesignSpace(std::move(inputs));
}

}  // namespace designlib
