/*
 * Keeps a process-wide table from operating-system thread identifier to the IThread objects
 * started through oslib. Each started thread adds itself and removes itself as it ends. The
 * critical-section notifications look the calling thread up here, and the monitor lists, acts on
 * and waits for the entries. Every access holds one recursive mutex inside a DeferSuspension, so a
 * suspension request is honoured only once the registry mutex is free. Each removal wakes the
 * waiters of waitUntilGone.
 */
#include "threadregistry.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace {

// Threads started through oslib, by operating-system thread identifier. Created on
// first use and kept for the life of the process, so threads that end during static
// destruction still find it.
//
// The mutex is recursive because the monitor calls into thread objects while holding it,
// and those calls may take oslib mutexes, whose notification looks the caller up here.
class ThreadRegistry {
public:
    static ThreadRegistry& instance() {
        static ThreadRegistry* registry = new ThreadRegistry();
        return *registry;
    }

    void add(IThread* thread) {
        // Declared before the guard so it is destroyed after it: the mutex is released before a
        // deferred suspension parks the thread.
        oslib_detail::DeferSuspension deferred;
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        threads_.emplace(thread->getThreadId(), thread);
    }

    void remove(IThread* thread) {
        // Read before locking; an object that was never added erases nothing and wakes no waiter.
        const uint32_t id = thread->getThreadId();
        {
            oslib_detail::DeferSuspension deferred;
            std::lock_guard<std::recursive_mutex> guard(mutex_);
            // Erasing by key drops every entry under this identifier, not only this object's.
            if (threads_.erase(id) == 0) return;
        }
        // Notified after the mutex is released, so woken waiters can take it at once.
        removed_.notify_all();
    }

    IThread* find(uint32_t id) {
        oslib_detail::DeferSuspension deferred;
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        auto it = threads_.find(id);
        return it == threads_.end() ? nullptr : it->second;
    }

    void forEach(const std::function<void(uint32_t, IThread*)>& visit) {
        oslib_detail::DeferSuspension deferred;
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        for (const auto& [id, thread] : threads_) visit(id, thread);
    }

    size_t count() {
        oslib_detail::DeferSuspension deferred;
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        return threads_.size();
    }

    bool with(uint32_t id, IThread* thread, const std::function<void(IThread*)>& action) {
        oslib_detail::DeferSuspension deferred;
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        // Both the identifier and the object must match, so the action never reaches an object
        // other than the one the caller collected.
        if (!holds(id, thread)) return false;
        action(thread);
        return true;
    }

    bool waitUntilGone(uint32_t id, IThread* thread, unsigned timeoutMs) {
        oslib_detail::DeferSuspension deferred;
        std::unique_lock<std::recursive_mutex> lock(mutex_);
        auto gone = [&] { return !holds(id, thread); };
        if (timeoutMs == kvInfinite) {
            removed_.wait(lock, gone);
            return true;
        }
        // Returns false when the timeout passes while the entry is still present.
        return removed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), gone);
    }

private:
    bool holds(uint32_t id, IThread* thread) const {
        // An identifier may hold several entries, so each one under it is compared with the
        // object.
        auto [first, last] = threads_.equal_range(id);
        for (auto it = first; it != last; ++it)
            if (it->second == thread) return true;
        return false;
    }

    std::recursive_mutex mutex_;
    std::condition_variable_any removed_;
    std::multimap<uint32_t, IThread*> threads_;
};

}  // namespace

namespace oslib_detail {

void notifyEnterCritical() {
    // A thread not started through oslib has no entry, so it does no critical-section bookkeeping.
    if (IThread* self = ThreadRegistry::instance().find(kvGetCurrentThreadId())) self->enterCritical(kvInfinite);
}

void notifyLeaveCritical() {
    if (IThread* self = ThreadRegistry::instance().find(kvGetCurrentThreadId())) self->leaveCritical();
}

void forEachRegisteredThread(const std::function<void(uint32_t, IThread*)>& visit) {
    ThreadRegistry::instance().forEach(visit);
}

size_t registeredThreadCount() { return ThreadRegistry::instance().count(); }

bool withRegisteredThread(uint32_t id, IThread* thread, const std::function<void(IThread*)>& action) {
    return ThreadRegistry::instance().with(id, thread, action);
}

bool waitUntilUnregistered(uint32_t id, IThread* thread, unsigned timeoutMs) {
    return ThreadRegistry::instance().waitUntilGone(id, thread, timeoutMs);
}

}  // namespace oslib_detail

extern "C" {

IThread* kvGetCurrentThread() { return ThreadRegistry::instance().find(kvGetCurrentThreadId()); }

void kvRegisterThread(IThread* thread) {
    if (thread) ThreadRegistry::instance().add(thread);
}

void kvReleaseThread(IThread* thread) {
    if (thread) ThreadRegistry::instance().remove(thread);
}
}
