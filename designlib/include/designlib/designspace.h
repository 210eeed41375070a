#pragma once

// The box a plan fills: per input a name and either bounds (lo < hi, optionally whole numbers
// only) or a fixed value.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace designlib {

struct InputRange {
    std::string name;
    double lo = 0.0, hi = 1.0;
    bool integer = false;  // whole numbers from lo to hi
    bool fixed = false;    // always lo (= hi)
};

class DesignSpace {
public:
    DesignSpace() = default;
    // Throws DesignError for an empty list, a repeated name, lo >= hi, bounds that are not
    // finite, or integer bounds that are not whole numbers.
    explicit DesignSpace(std::vector<InputRange> inputs);

    const std::vector<InputRange>& inputs() const { return inputs_; }
    size_t size() const { return inputs_.size(); }
    std::vector<std::string> names() const;
    // The inputs that vary (not fixed), in order: the dimensions of a plan's unit cube.
    const std::vector<size_t>& varying() const { return varying_; }
    // The number of distinct points when every varying input is an integer, else 0 (no limit).
    // Saturates at SIZE_MAX.
    size_t gridSize() const;

    // The input values of a point of the unit cube over the varying inputs: lo + u (hi - lo),
    // an integer input's value the whole number of the cell u falls in.
    void toInputs(const double* unit, double* values) const;
    // The unit-cube point of input values (the inverse of toInputs up to the integer cells,
    // whose centres it gives). False when a value lies outside its bounds or differs from a
    // fixed value.
    bool toUnit(const double* values, double* unit) const;

private:
    std::vector<InputRange> inputs_;
    std::vector<size_t> varying_;
};

// Inputs as text: a comma-separated list of name:lo:hi (a range), name:lo:hi:int (whole
// numbers from lo to hi) and name=value (fixed). Throws DesignError naming the entry.
DesignSpace parseDesignSpace(std::string_view text);

}  // namespace designlib
