#include <gtest/gtest.h>

#include <oslib/taskpool.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace sys::tasks;

// Counts the items running at once, and the most there ever were.
struct Busy {
    std::atomic<int> now{0}, most{0};
    void enter() {
        const int running = ++now;
        for (int seen = most.load(); running > seen && !most.compare_exchange_weak(seen, running);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    void leave() { --now; }
};

TEST(TaskPool, EveryItemRunsOnceAndNestedWorkStaysWithinTheConcurrency) {
    setConcurrency(3);
    Busy busy;
    std::vector<std::atomic<int>> runs(40 * 6);
    // Folds whose fits split their own work, as cross-validation of a likelihood search does.
    forEach(40, [&](size_t outer) {
        forEach(6, [&](size_t inner) {
            busy.enter();
            ++runs[outer * 6 + inner];
            busy.leave();
        });
    });
    for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
    EXPECT_LE(busy.most.load(), 3);
    EXPECT_GE(busy.most.load(), 2) << "the pool's threads took part";

    // A limit of one thread runs everything on the caller.
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    forEach(
        20, [&](size_t) { elsewhere += std::this_thread::get_id() != caller; }, 1);
    EXPECT_EQ(elsewhere.load(), 0);
    setConcurrency(0);
    EXPECT_EQ(concurrency(), usableCores());
}

TEST(TaskPool, TheFirstExceptionReachesTheCallerAfterTheItemsUnderWay) {
    setConcurrency(4);
    std::atomic<int> started{0};
    EXPECT_THROW(forEach(1000,
                         [&](size_t i) {
                             ++started;
                             if (i == 3) throw std::runtime_error("item 3");
                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                         }),
                 std::runtime_error);
    EXPECT_LT(started.load(), 1000) << "items not begun are skipped";
    // The pool serves the next call as before.
    std::atomic<int> done{0};
    forEach(100, [&](size_t) { ++done; });
    EXPECT_EQ(done.load(), 100);
    setConcurrency(0);
}

}  // namespace
