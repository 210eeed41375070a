#pragma once

#include <cstddef>
#include <functional>

namespace evaltool {

// Splits 0 .. count-1 into `parts` ranges of nearly equal size, in order, and runs
// work(begin, end, part) for each on the process's task pool (the calling thread takes part
// too). Returns when all are done; the first exception of a range is thrown here.
void forEachRange(size_t count, unsigned parts, const std::function<void(size_t, size_t, unsigned)>& work);

}  // namespace evaltool
