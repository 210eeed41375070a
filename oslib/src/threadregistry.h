#pragma once

#include <cstdint>
#include <functional>

#include <oslib/sync.h>
#include <oslib/thread.h>

namespace oslib_detail {

// Tells the calling thread's managed thread object (if any) that the thread is about
// to wait for a mutex, or that it has released one or given up waiting.
void notifyEnterCritical();
void notifyLeaveCritical();

// Marks a stretch in which the calling thread holds a lock internal to oslib (the
// registry, an event or semaphore). A suspension that arrives in it is deferred to its end,
// so a suspended thread never keeps such a lock from the others.
struct DeferSuspension {
    DeferSuspension();
    ~DeferSuspension();
    DeferSuspension(const DeferSuspension&) = delete;
    DeferSuspension& operator=(const DeferSuspension&) = delete;
};

// The same mutex operations without the notification, for the managed thread's own
// mutex (taking it is what the notification does).
bool quietWaitForMutex(kvHandle mutex, unsigned timeoutMs);
bool quietReleaseMutex(kvHandle mutex);

// Calls visit(id, thread) for every registered thread in increasing identifier order,
// holding the registry mutex throughout.
void forEachRegisteredThread(const std::function<void(uint32_t, IThread*)>& visit);
size_t registeredThreadCount();

// Runs action(thread) under the registry mutex if `thread` is still registered under
// `id`; false when it is not (any more).
bool withRegisteredThread(uint32_t id, IThread* thread, const std::function<void(IThread*)>& action);

// Waits up to timeoutMs until `thread` is no longer registered under `id`.
bool waitUntilUnregistered(uint32_t id, IThread* thread, unsigned timeoutMs);

}  // namespace oslib_detail
