#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>

#include <kvbase/kvexport.h>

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

// Base of the threads oslib manages. A concrete thread supplies its body (`run`) and
// `setState`, which must record the code (normally through `recordState`) where
// `getState` reads it. The body is expected to poll `getState` and return once the state
// is STOPPING or ENDED: stop, kill and terminate are requests the body honours, since a
// thread cannot be ended safely from outside.
//
// Suspension stops the thread with the real-time signals SIGRTMIN+6 and SIGRTMIN+7,
// which the rest of the program must leave alone.
//
// Destroy the object only once its thread has ended (`join`): the running body uses it.
class KV_EXPORT KvThread : public virtual IThread {
public:
    KvThread();
    ~KvThread() override;
    KvThread(const KvThread&) = delete;
    KvThread& operator=(const KvThread&) = delete;

    uint32_t getState() override;
    uint32_t getThreadId() override;
    bool start(bool wait) override;
    uint32_t suspend(unsigned timeoutMs) override;
    uint32_t resume() override;
    uint32_t stop(unsigned timeoutMs) override;
    uint32_t kill(unsigned timeoutMs) override;
    bool terminate() override;
    bool enterCritical(unsigned timeoutMs) override;
    bool leaveCritical() override;
    bool join(unsigned timeoutMs) override;

    struct Os;

protected:
    virtual void run() = 0;
    virtual void setState(uint32_t state) = 0;
    void recordState(uint32_t state) { state_.store(state); }

private:
    friend struct KvThreadAccess;
    void markEnded();
    bool awaitEnd(unsigned timeoutMs);
    void wake();  // caller holds os_->m

    std::atomic<uint32_t> threadId_{0};
    int32_t lockCount_ = 0;  // changed only by the holder of ownMutex_
    std::atomic<uint32_t> state_{KV_THREAD_CREATED};
    Os* os_;
    void* ownMutex_;
};

// Lists and stops the registered threads; every monitor sees the one registry.
class IThreadMonitor {
public:
    virtual ~IThreadMonitor() = default;
    virtual void printStatus(std::ostream& out) = 0;
    virtual uint32_t getThreadCount() = 0;
    virtual void stopAll() = 0;
};

extern "C" {
KV_EXPORT IThreadMonitor* kvNewThreadMonitor();
// Whether the thread exists and has not exited (any process).
KV_EXPORT bool kvIsThreadRunning(uint32_t threadId);
KV_EXPORT bool kvIsThreadInProcessRunning(uint32_t processId, uint32_t threadId);

// The calling thread's registered thread object, or null.
KV_EXPORT IThread* kvGetCurrentThread();
// Enters the object under its thread identifier.
KV_EXPORT void kvRegisterThread(IThread* thread);
// Removes every entry under that object's thread identifier.
KV_EXPORT void kvReleaseThread(IThread* thread);
}
