#pragma once

#include <utility>

namespace modellib {

// Runs body and gives its result, or the failure result when it throws. Every entry point
// that plain C callers, a spreadsheet host or a program's main reach goes through this:
// an exception must never cross into a caller that cannot catch it.
template <typename Result, typename Body>
Result guarded(Result failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}

}  // namespace modellib
