#include <oslib/sync.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "deadline.h"
#include "threadregistry.h"

using oslib_detail::notifyEnterCritical;
using oslib_detail::notifyLeaveCritical;

namespace {

// Recursive, robust: a thread that dies holding the mutex does not block the others
// for ever; the next waiter is told the mutex was abandoned.
struct Mutex {
    pthread_mutex_t m;
};

struct Event {
    std::mutex m;
    std::condition_variable cv;
    bool signalled = false;
};

struct Semaphore {
    std::mutex m;
    std::condition_variable cv;
    unsigned count;
    unsigned maximum;
};

// 0 when acquired, otherwise the error (ETIMEDOUT, EBUSY, EOWNERDEAD, ...).
int lockWithTimeout(pthread_mutex_t* m, unsigned timeoutMs) {
    if (timeoutMs == kvInfinite) return pthread_mutex_lock(m);
    if (timeoutMs == 0) return pthread_mutex_trylock(m);
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer does not see pthread_mutex_clocklock; under it the timed lock
    // runs on the wall clock instead.
    const timespec deadline = oslib_detail::deadlineAfter(CLOCK_REALTIME, timeoutMs);
    return pthread_mutex_timedlock(m, &deadline);
#else
    const timespec deadline = oslib_detail::deadlineAfter(CLOCK_MONOTONIC, timeoutMs);
    return pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
#endif
}

// Waits on cv until ready() holds or the time-out passes; the lock is held by the caller.
template <typename Ready>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, unsigned timeoutMs, Ready ready) {
    if (timeoutMs == kvInfinite) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

}  // namespace

namespace oslib_detail {

// A managed thread's own mutex is taken from inside the notification itself, so it must
// not notify again.
bool quietWaitForMutex(kvHandle handle, unsigned timeoutMs) {
    if (!handle) return false;
    auto* mutex = static_cast<Mutex*>(handle);
    const int rc = lockWithTimeout(&mutex->m, timeoutMs);
    if (rc == 0) return true;
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&mutex->m);
        pthread_mutex_unlock(&mutex->m);
    }
    return false;
}

bool quietReleaseMutex(kvHandle handle) { return handle && pthread_mutex_unlock(&static_cast<Mutex*>(handle)->m) == 0; }

}  // namespace oslib_detail

extern "C" {

kvHandle kvCreateMutex() {
    auto* mutex = new Mutex;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    const int rc = pthread_mutex_init(&mutex->m, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        delete mutex;
        return nullptr;
    }
    return mutex;
}

bool kvWaitForMutex(kvHandle handle, unsigned timeoutMs) {
    if (!handle) return false;
    auto* mutex = static_cast<Mutex*>(handle);
    notifyEnterCritical();
    const int rc = lockWithTimeout(&mutex->m, timeoutMs);
    if (rc == 0) return true;
    if (rc == EOWNERDEAD) {
        // The previous owner died holding it: report the wait as failed, but leave the
        // mutex usable instead of owned for ever by this thread.
        pthread_mutex_consistent(&mutex->m);
        pthread_mutex_unlock(&mutex->m);
    }
    notifyLeaveCritical();
    return false;
}

bool kvReleaseMutex(kvHandle handle) {
    if (!handle) return false;
    const bool released = pthread_mutex_unlock(&static_cast<Mutex*>(handle)->m) == 0;
    notifyLeaveCritical();
    return released;
}

bool kvCloseMutex(kvHandle handle) {
    if (!handle) return false;
    auto* mutex = static_cast<Mutex*>(handle);
    pthread_mutex_destroy(&mutex->m);
    delete mutex;
    return true;
}

kvHandle kvCreateEvent() { return new Event; }

bool kvSignalEvent(kvHandle handle) {
    if (!handle) return false;
    oslib_detail::DeferSuspension deferred;
    auto* event = static_cast<Event*>(handle);
    {
        std::lock_guard<std::mutex> guard(event->m);
        event->signalled = true;
    }
    event->cv.notify_one();
    return true;
}

bool kvWaitForEvent(kvHandle handle, unsigned timeoutMs) {
    // Only a time-out is a failed wait; a bad handle counts like an error, which passes.
    if (!handle) return true;
    oslib_detail::DeferSuspension deferred;
    auto* event = static_cast<Event*>(handle);
    std::unique_lock<std::mutex> lock(event->m);
    if (!waitFor(event->cv, lock, timeoutMs, [event] { return event->signalled; })) return false;
    event->signalled = false;
    return true;
}

bool kvCloseEvent(kvHandle handle) {
    if (!handle) return false;
    delete static_cast<Event*>(handle);
    return true;
}

kvHandle kvCreateSemaphore(unsigned initialCount, unsigned maximumCount) {
    if (maximumCount == 0 || initialCount > maximumCount) return nullptr;
    auto* semaphore = new Semaphore;
    semaphore->count = initialCount;
    semaphore->maximum = maximumCount;
    return semaphore;
}

bool kvWaitForSemaphore(kvHandle handle, unsigned timeoutMs) {
    if (!handle) return true;
    oslib_detail::DeferSuspension deferred;
    auto* semaphore = static_cast<Semaphore*>(handle);
    std::unique_lock<std::mutex> lock(semaphore->m);
    if (!waitFor(semaphore->cv, lock, timeoutMs, [semaphore] { return semaphore->count > 0; })) return false;
    --semaphore->count;
    return true;
}

int kvIncrementSemaphore(kvHandle handle) {
    if (!handle) return -1;
    oslib_detail::DeferSuspension deferred;
    auto* semaphore = static_cast<Semaphore*>(handle);
    unsigned previous;
    {
        std::lock_guard<std::mutex> guard(semaphore->m);
        if (semaphore->count >= semaphore->maximum) return -1;
        previous = semaphore->count++;
    }
    semaphore->cv.notify_one();
    return static_cast<int>(previous);
}

bool kvCloseSemaphore(kvHandle handle) {
    if (!handle) return false;
    delete static_cast<Semaphore*>(handle);
    return true;
}

void kvSleep(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t kvGetCurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

uint32_t kvGetCurrentProcessId() { return static_cast<uint32_t>(getpid()); }
}
