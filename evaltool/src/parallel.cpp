/*
 * Splits a count into consecutive index ranges and runs each range as a task on the task pool.
 */
#include "parallel.h"

#include <oslib/taskpool.h>

namespace evaltool {

void forEachRange(size_t count, unsigned parts, const std::function<void(size_t, size_t, unsigned)>& work) {
    parts = std::max(1u, parts);
    // Integer bounds spread the remainder, so count 10 in 3 parts gives the ranges 0-3, 3-6 and
    // 6-10.
    const auto bound = [&](unsigned part) { return count * part / parts; };
    sys::tasks::forEach(
        parts,
        [&](size_t part) {
            work(bound(static_cast<unsigned>(part)), bound(static_cast<unsigned>(part) + 1),
                 static_cast<unsigned>(part));
        },
        parts);
}

}  // namespace evaltool
