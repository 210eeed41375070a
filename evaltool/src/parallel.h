#pragma once

#include <cstddef>
#include <functional>

namespace evaltool {

// Splits 0 .. count-1 into `parts` ranges of nearly equal size, in order, and runs
// work(begin, end, part) for each, one thread per range (the calling thread takes the
// first). Returns when all are done. Should a thread not start, the caller runs its range.
void forEachRange(size_t count, unsigned parts, const std::function<void(size_t, size_t, unsigned)>& work);

}  // namespace evaltool
