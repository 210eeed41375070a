#pragma once

#include <cstdint>

#include <kvbase/kvexport.h>

// Opaque handle of a synchronisation object; null means creation failed.
typedef void* kvHandle;

// Time-outs are milliseconds; this value waits without limit.
constexpr unsigned kvInfinite = 0xFFFFFFFFu;

// A lock owned by one object (the caller's own mutex).
class ILocker {
public:
    virtual ~ILocker() = default;
    virtual bool lock(unsigned timeoutMs) = 0;
    virtual void unlock() = 0;
};

// A counter guarded by a mutex, used to hand out identifiers 1, 2, 3, ...
class ILongAtom {
public:
    virtual ~ILongAtom() = default;
    virtual uint32_t next() = 0;
    virtual uint32_t reset() = 0;
};

// A status word guarded by a mutex.
class IEnumAtom {
public:
    virtual ~IEnumAtom() = default;
    virtual uint32_t get() = 0;
    virtual void set(uint32_t value) = 0;
    virtual uint32_t add(uint32_t delta) = 0;
};

extern "C" {
// Recursive mutex with timed acquisition. A wait that finds the mutex abandoned by a
// dead owner fails (false) and leaves the mutex free and consistent again.
KV_EXPORT kvHandle kvCreateMutex();
KV_EXPORT bool kvWaitForMutex(kvHandle mutex, unsigned timeoutMs);
KV_EXPORT bool kvReleaseMutex(kvHandle mutex);
KV_EXPORT bool kvCloseMutex(kvHandle mutex);

// Auto-reset event, initially clear: one signal releases one waiter; a signal that finds
// no waiter stays pending for the next wait.
KV_EXPORT kvHandle kvCreateEvent();
KV_EXPORT bool kvSignalEvent(kvHandle event);
KV_EXPORT bool kvWaitForEvent(kvHandle event, unsigned timeoutMs);
KV_EXPORT bool kvCloseEvent(kvHandle event);

// Counting semaphore with a maximum. The increment returns the count before it,
// or -1 when the count is already at its maximum (or the handle is null).
KV_EXPORT kvHandle kvCreateSemaphore(unsigned initialCount, unsigned maximumCount);
KV_EXPORT bool kvWaitForSemaphore(kvHandle semaphore, unsigned timeoutMs);
KV_EXPORT int kvIncrementSemaphore(kvHandle semaphore);
KV_EXPORT bool kvCloseSemaphore(kvHandle semaphore);

KV_EXPORT void kvSleep(unsigned ms);
KV_EXPORT uint32_t kvGetCurrentThreadId();
KV_EXPORT uint32_t kvGetCurrentProcessId();

KV_EXPORT ILocker* kvNewLocker();
KV_EXPORT ILongAtom* kvNewIDGenerator();
KV_EXPORT IEnumAtom* kvNewAtomicStatus();
// 1, 2, 3, ... per process, from any thread.
KV_EXPORT uint32_t kvNextUniqueID();
}
