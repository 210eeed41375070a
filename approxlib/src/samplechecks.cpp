#include "samplechecks.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace samplecheck {

bool allFinite(const double* values, size_t count) {
    for (size_t k = 0; k < count; ++k)
        if (!std::isfinite(values[k])) return false;
    return true;
}

bool hasDuplicateRows(const mtr::Full<double>& m) {
    const size_t rows = m.rows(), cols = m.cols();
    if (rows < 2) return false;
    // Sorting row indices lexicographically puts equal rows next to each other.
    std::vector<size_t> order(rows);
    std::iota(order.begin(), order.end(), size_t{0});
    const double* data = m.data();
    const auto less = [data, cols](size_t a, size_t b) {
        return std::lexicographical_compare(data + a * cols, data + a * cols + cols, data + b * cols,
                                            data + b * cols + cols);
    };
    std::sort(order.begin(), order.end(), less);
    for (size_t k = 1; k < rows; ++k)
        if (std::equal(data + order[k - 1] * cols, data + order[k - 1] * cols + cols, data + order[k] * cols))
            return true;
    return false;
}

}  // namespace samplecheck
