#pragma once

#include <cstdint>

#include <oslib/kvexport.h>

// Thread states of a managed thread.
enum kvThreadState : uint32_t {
    KV_THREAD_CREATED = 0,
    KV_THREAD_RUNNING = 1,
    KV_THREAD_STOPPING = 2,
    KV_THREAD_SUSPENDING = 3,
    KV_THREAD_SUSPENDED = 4,
    KV_THREAD_ENDED = 5,
    KV_THREAD_STARTING = 6,
};

// A thread managed by oslib. Mutex waits and releases made through oslib on such a
// thread call enterCritical/leaveCritical, so a suspension requested while the thread
// holds a lock is deferred until it holds none.
class IThread {
public:
    virtual ~IThread() = default;
    virtual uint32_t getState() = 0;
    virtual uint32_t getThreadId() = 0;
    virtual bool start(bool wait) = 0;
    virtual uint32_t suspend(unsigned timeoutMs) = 0;
    virtual uint32_t resume() = 0;
    virtual uint32_t stop(unsigned timeoutMs) = 0;
    virtual uint32_t kill(unsigned timeoutMs) = 0;
    virtual bool terminate() = 0;
    virtual bool enterCritical(unsigned timeoutMs) = 0;
    virtual bool leaveCritical() = 0;
    virtual bool join(unsigned timeoutMs) = 0;
};

extern "C" {
// The calling thread's registered thread object, or null.
KV_EXPORT IThread* kvGetCurrentThread();
// Enters the object under its thread identifier.
KV_EXPORT void kvRegisterThread(IThread* thread);
// Removes every entry under that object's thread identifier.
KV_EXPORT void kvReleaseThread(IThread* thread);
}
