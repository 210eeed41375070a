/*
 * Tests the mutex, event and semaphore handle functions and the thread id, process id and sleep
 * helpers. Contention is checked from a second thread through tryFromOtherThread, which waits on
 * the mutex, releases it if taken and reports whether it got it; timing checks allow a few
 * milliseconds of slack.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <oslib/sync.h>

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Releases when acquired, so the probe never leaves the mutex held for the next step.
bool tryFromOtherThread(kvHandle mutex, unsigned timeoutMs) {
    bool acquired = false;
    std::thread other([&] {
        acquired = kvWaitForMutex(mutex, timeoutMs);
        if (acquired) kvReleaseMutex(mutex);
    });
    other.join();
    return acquired;
}

TEST(Mutex, IsRecursiveAndMustBeReleasedAsOftenAsTaken) {
    kvHandle mutex = kvCreateMutex();
    ASSERT_NE(mutex, nullptr);
    EXPECT_TRUE(kvWaitForMutex(mutex, 0));
    // Taken twice by the same thread, so one release still leaves it held.
    EXPECT_TRUE(kvWaitForMutex(mutex, kvInfinite));
    EXPECT_TRUE(kvReleaseMutex(mutex));
    EXPECT_FALSE(tryFromOtherThread(mutex, 0)) << "still held once";
    EXPECT_TRUE(kvReleaseMutex(mutex));
    EXPECT_TRUE(tryFromOtherThread(mutex, 0));
    // Both holds are released, so this thread no longer owns it.
    EXPECT_FALSE(kvReleaseMutex(mutex)) << "releasing a mutex this thread does not hold";
    EXPECT_TRUE(kvCloseMutex(mutex));
}

TEST(Mutex, TimedWaitOnHeldMutexTimesOut) {
    kvHandle mutex = kvCreateMutex();
    ASSERT_TRUE(kvWaitForMutex(mutex, 0));
    auto start = Clock::now();
    EXPECT_FALSE(tryFromOtherThread(mutex, 0));
    EXPECT_LT(msSince(start), 1000);
    start = Clock::now();
    EXPECT_FALSE(tryFromOtherThread(mutex, 50));
    // 45 rather than 50 leaves room for timer granularity.
    EXPECT_GE(msSince(start), 45);
    kvReleaseMutex(mutex);
    kvCloseMutex(mutex);
}

TEST(Mutex, AbandonedByDeadOwnerFailsOnceThenWorks) {
    kvHandle mutex = kvCreateMutex();
    // The thread ends while holding the mutex; the first wait after that reports failure, and the
    // next one takes it normally.
    std::thread owner([&] { ASSERT_TRUE(kvWaitForMutex(mutex, 0)); });  // ends holding it
    owner.join();
    EXPECT_FALSE(kvWaitForMutex(mutex, 100));
    EXPECT_TRUE(kvWaitForMutex(mutex, 100));
    EXPECT_TRUE(kvReleaseMutex(mutex));
    EXPECT_TRUE(tryFromOtherThread(mutex, 0));
    kvCloseMutex(mutex);
}

TEST(Handles, NullHandlesGiveTheFailureResults) {
    EXPECT_FALSE(kvWaitForMutex(nullptr, 0));
    EXPECT_FALSE(kvReleaseMutex(nullptr));
    EXPECT_FALSE(kvCloseMutex(nullptr));
    EXPECT_FALSE(kvSignalEvent(nullptr));
    EXPECT_FALSE(kvCloseEvent(nullptr));
    EXPECT_EQ(kvIncrementSemaphore(nullptr), -1);
    EXPECT_FALSE(kvCloseSemaphore(nullptr));
    // An initial count of 2 above a maximum of 1 is refused.
    EXPECT_EQ(kvCreateSemaphore(2, 1), nullptr);
}

TEST(Event, SignalWithoutWaiterStaysPendingForOneWait) {
    kvHandle event = kvCreateEvent();
    EXPECT_FALSE(kvWaitForEvent(event, 0)) << "created clear";
    EXPECT_TRUE(kvSignalEvent(event));
    EXPECT_TRUE(kvWaitForEvent(event, 0));
    // One wait consumes the signal, so the next wait times out.
    EXPECT_FALSE(kvWaitForEvent(event, 20)) << "auto-reset after one wait";
    kvCloseEvent(event);
}

TEST(Event, OneSignalReleasesExactlyOneWaiter) {
    kvHandle event = kvCreateEvent();
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            if (kvWaitForEvent(event, 400)) ++released;
        });
    // Gives both waiters time to block; one signal frees one of them and the other times out after
    // 400 ms.
    kvSleep(50);
    kvSignalEvent(event);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 1);
    kvCloseEvent(event);
}

TEST(Semaphore, CountsUpToItsMaximumAndReportsThePreviousCount) {
    kvHandle semaphore = kvCreateSemaphore(1, 2);
    ASSERT_NE(semaphore, nullptr);
    // Returns the previous count, 1, and raises it to the maximum 2, so the next increment is
    // refused with -1.
    EXPECT_EQ(kvIncrementSemaphore(semaphore), 1);
    EXPECT_EQ(kvIncrementSemaphore(semaphore), -1) << "already at its maximum";
    EXPECT_TRUE(kvWaitForSemaphore(semaphore, 0));
    EXPECT_TRUE(kvWaitForSemaphore(semaphore, 0));
    EXPECT_FALSE(kvWaitForSemaphore(semaphore, 20));
    // From zero the increment returns 0.
    EXPECT_EQ(kvIncrementSemaphore(semaphore), 0);
    kvCloseSemaphore(semaphore);
}

TEST(Semaphore, IncrementWakesAWaiter) {
    kvHandle semaphore = kvCreateSemaphore(0, 1);
    bool acquired = false;
    std::thread waiter([&] { acquired = kvWaitForSemaphore(semaphore, kvInfinite); });
    kvSleep(20);
    kvIncrementSemaphore(semaphore);
    waiter.join();
    EXPECT_TRUE(acquired);
    kvCloseSemaphore(semaphore);
}

TEST(Identifiers, ComeFromTheOperatingSystem) {
    uint32_t mine = kvGetCurrentThreadId();
    uint32_t other = 0;
    std::thread t([&] { other = kvGetCurrentThreadId(); });
    t.join();
    EXPECT_NE(mine, 0u);
    EXPECT_NE(mine, other);
    EXPECT_EQ(kvGetCurrentProcessId(), static_cast<uint32_t>(getpid()));
    // On this platform the main thread's id equals the process id, and the test body runs on the
    // main thread.
    EXPECT_EQ(mine, kvGetCurrentProcessId()) << "the main thread's id is the process id";
}

TEST(Sleep, WaitsAtLeastTheGivenTime) {
    auto start = Clock::now();
    kvSleep(30);
    EXPECT_GE(msSince(start), 29);
}

}  // namespace
