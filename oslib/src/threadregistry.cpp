#include "threadregistry.h"

#include <map>
#include <mutex>

#include <oslib/sync.h>

namespace {

// Threads started through oslib, by operating-system thread identifier. Created on
// first use and kept for the life of the process, so threads that end during static
// destruction still find it.
class ThreadRegistry {
public:
    static ThreadRegistry& instance() {
        static ThreadRegistry* registry = new ThreadRegistry();
        return *registry;
    }

    void add(IThread* thread) {
        std::lock_guard<std::mutex> guard(mutex_);
        threads_.emplace(thread->getThreadId(), thread);
    }

    void remove(IThread* thread) {
        const uint32_t id = thread->getThreadId();
        std::lock_guard<std::mutex> guard(mutex_);
        threads_.erase(id);
    }

    IThread* find(uint32_t id) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = threads_.find(id);
        return it == threads_.end() ? nullptr : it->second;
    }

private:
    std::mutex mutex_;
    std::multimap<uint32_t, IThread*> threads_;
};

}  // namespace

namespace oslib_detail {

void notifyEnterCritical() {
    if (IThread* self = ThreadRegistry::instance().find(kvGetCurrentThreadId()))
        self->enterCritical(kvInfinite);
}

void notifyLeaveCritical() {
    if (IThread* self = ThreadRegistry::instance().find(kvGetCurrentThreadId()))
        self->leaveCritical();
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
