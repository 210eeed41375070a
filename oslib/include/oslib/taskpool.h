#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <kvbase/kvexport.h>

// One pool of threads for all the work of a process that splits into independent items:
// batch evaluation, the start points of a likelihood search, the folds of cross-validation.
// Work started from inside an item runs on the same threads, so nesting never multiplies
// them: with a concurrency of N, at most N threads compute at once for a program whose one
// thread starts the work.
namespace sys::tasks {

// The cores this process may run on (its affinity, which a container or `taskset` limits),
// at least 1.
KV_EXPORT unsigned usableCores();

// The machine's memory in bytes, 0 when it cannot be told: the bound a fit checks what it
// is about to allocate against, so that it says so instead of being killed.
KV_EXPORT uint64_t physicalMemory();

// The most threads that compute at once, the starting thread counted: usableCores() unless
// set. A program sets it before its work starts (its threads= option); 0 goes back to the
// cores.
KV_EXPORT void setConcurrency(unsigned threads);
KV_EXPORT unsigned concurrency();

// Runs work(i) for every i below count, on the calling thread and on as many of the pool's
// threads as are free, up to `threads` in all (0: the concurrency), and returns once every
// item has ended. Items run in no set order, each once. The first exception an item throws
// is thrown here, once the items under way have ended; items not yet begun are skipped.
KV_EXPORT void forEach(size_t count, const std::function<void(size_t)>& work, unsigned threads = 0);

}  // namespace sys::tasks
