#include <oslib/taskpool.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace sys::tasks {

namespace {

// One call of forEach: its items, taken one at a time by whoever helps.
struct Loop {
    const std::function<void(size_t)>* work = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};
    std::atomic<size_t> ended{0};
    unsigned helpersWanted = 0;  // pool threads besides the caller
    unsigned helpers = 0;        // pool threads in it now (under the pool's lock)
    std::atomic<bool> failed{false};
    std::exception_ptr failure;  // the first (under the pool's lock)
    bool open() const { return next.load(std::memory_order_relaxed) < count; }
};

class Pool {
public:
    static Pool& instance() {
        // Never destroyed: threads that still run at exit must not find it gone.
        static Pool* pool = new Pool;
        return *pool;
    }

    void setConcurrency(unsigned threads) {
        std::lock_guard<std::mutex> guard(lock_);
        concurrency_ = threads ? threads : usableCores();
        wake_.notify_all();
    }

    unsigned concurrency() {
        std::lock_guard<std::mutex> guard(lock_);
        return concurrency_;
    }

    void run(Loop& loop) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            loop.helpersWanted = std::min<unsigned>(loop.helpersWanted, concurrency_ - 1);
            if (loop.helpersWanted > 0) {
                loops_.push_back(&loop);
                startWorkers();
                wake_.notify_all();
            }
        }
        take(loop);
        std::unique_lock<std::mutex> hold(lock_);
        // Helpers may still be between their last item and leaving the loop.
        ended_.wait(hold, [&] { return loop.ended.load() == loop.count && loop.helpers == 0; });
        loops_.erase(std::remove(loops_.begin(), loops_.end(), &loop), loops_.end());
    }

private:
    Pool() : concurrency_(usableCores()) {}

    // Items of the loop until none is left.
    void take(Loop& loop) {
        for (size_t i = loop.next++; i < loop.count; i = loop.next++) {
            if (!loop.failed.load()) {
                try {
                    (*loop.work)(i);
                } catch (...) {
                    std::lock_guard<std::mutex> guard(lock_);
                    if (!loop.failure) loop.failure = std::current_exception();
                    loop.failed = true;
                }
            }
            if (++loop.ended == loop.count) {
                std::lock_guard<std::mutex> guard(lock_);
                ended_.notify_all();
            }
        }
    }

    // The first loop that has items left and wants another helper, or null.
    Loop* wanting() {
        for (Loop* loop : loops_)
            if (loop->open() && loop->helpers < loop->helpersWanted) return loop;
        return nullptr;
    }

    void startWorkers() {
        while (workers_.size() + 1 < concurrency_) {
            const size_t index = workers_.size();
            try {
                workers_.emplace_back([this, index] { serve(index); });
            } catch (...) {
                return;  // no thread to be had: the callers do the work themselves
            }
            workers_.back().detach();
        }
    }

    void serve(size_t index) {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            Loop* loop = nullptr;
            // A worker beyond a lowered concurrency waits until it is raised again.
            wake_.wait(hold, [&] { return index + 1 < concurrency_ && (loop = wanting()) != nullptr; });
            ++loop->helpers;
            hold.unlock();
            take(*loop);
            hold.lock();
            --loop->helpers;
            ended_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;   // for workers: a loop wants help
    std::condition_variable ended_;  // for callers: an item or a helper ended
    std::deque<Loop*> loops_;
    std::vector<std::thread> workers_;
    unsigned concurrency_;
};

}  // namespace

unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

uint64_t physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

void setConcurrency(unsigned threads) { Pool::instance().setConcurrency(threads); }

unsigned concurrency() { return Pool::instance().concurrency(); }

void forEach(size_t count, const std::function<void(size_t)>& work, unsigned threads) {
    if (count == 0) return;
    Loop loop;
    loop.work = &work;
    loop.count = count;
    const size_t wanted = std::min<size_t>(threads ? threads : ~0u, count);
    loop.helpersWanted = static_cast<unsigned>(wanted - 1);
    Pool::instance().run(loop);
    if (loop.failure) std::rethrow_exception(loop.failure);
}

}  // namespace sys::tasks
