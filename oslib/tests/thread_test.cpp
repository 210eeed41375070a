#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <oslib/sync.h>
#include <oslib/thread.h>

namespace {

using Clock = std::chrono::steady_clock;

// Polls a condition; every wait in these tests is bounded.
bool waitUntil(const std::function<bool()>& ready, unsigned ms = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!ready()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool asked(uint32_t state) { return state == KV_THREAD_STOPPING || state == KV_THREAD_ENDED; }

class TestThread : public KvThread {
public:
    explicit TestThread(std::function<void(TestThread&)> body) : body_(std::move(body)) {}

    // Counts until asked to end; sleeps through oslib so a suspension finds it anywhere.
    static void politeLoop(TestThread& t) {
        while (!asked(t.getState())) {
            t.ticks.fetch_add(1);
            kvSleep(1);
        }
    }

    std::atomic<int> ticks{0};
    std::atomic<bool> release{false};
    std::atomic<uint32_t> idSeenInside{0};
    std::atomic<IThread*> currentSeenInside{nullptr};

protected:
    void run() override {
        idSeenInside = kvGetCurrentThreadId();
        currentSeenInside = kvGetCurrentThread();
        body_(*this);
    }
    void setState(uint32_t state) override { recordState(state); }

private:
    std::function<void(TestThread&)> body_;
};

// Ends the thread whatever the test did, so no test leaves one behind.
struct Ended {
    TestThread& t;
    ~Ended() {
        t.release = true;
        if (t.getState() == KV_THREAD_SUSPENDED || t.getState() == KV_THREAD_SUSPENDING) t.resume();
        t.stop(0);
        EXPECT_TRUE(t.getState() == KV_THREAD_CREATED || t.join(5000));
    }
};

bool ticksAdvance(TestThread& t) {
    const int before = t.ticks.load();
    return waitUntil([&] { return t.ticks.load() > before + 2; });
}

TEST(KvThread, RunsRegisteredAndEndsOnStop) {
    TestThread t(TestThread::politeLoop);
    Ended guard{t};
    EXPECT_FALSE(t.join(0)) << "nothing to join before start";
    EXPECT_EQ(t.getState(), KV_THREAD_CREATED);
    ASSERT_TRUE(t.start(false));
    EXPECT_FALSE(t.start(false)) << "a thread starts once";
    ASSERT_TRUE(waitUntil([&] { return t.ticks.load() > 0; }));

    const uint32_t id = t.getThreadId();
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, kvGetCurrentThreadId());
    EXPECT_EQ(t.idSeenInside.load(), id);
    EXPECT_EQ(t.currentSeenInside.load(), static_cast<IThread*>(&t));
    EXPECT_EQ(t.getState(), KV_THREAD_RUNNING);
    EXPECT_TRUE(kvIsThreadRunning(id));
    EXPECT_TRUE(kvIsThreadInProcessRunning(kvGetCurrentProcessId(), id));

    EXPECT_EQ(t.stop(5000), KV_THREAD_ENDED);
    EXPECT_EQ(t.getThreadId(), 0u);
    EXPECT_TRUE(t.join(0));
    // The body has returned; the operating-system thread may take a moment more to go.
    EXPECT_TRUE(waitUntil([&] { return !kvIsThreadRunning(id); }));
    EXPECT_FALSE(kvIsThreadInProcessRunning(kvGetCurrentProcessId(), id));
    EXPECT_EQ(t.stop(10), KV_THREAD_ENDED) << "stop only acts on a running thread";
}

TEST(KvThread, StartWithWaitReturnsAfterTheBody) {
    TestThread t([](TestThread& self) { self.ticks = 7; });
    ASSERT_TRUE(t.start(true));
    EXPECT_EQ(t.ticks.load(), 7);
    EXPECT_EQ(t.getState(), KV_THREAD_ENDED);
    EXPECT_TRUE(t.join(0));
}

TEST(KvThread, StopOnABodyThatNeverLooksReportsStoppingAfterTheTimeout) {
    TestThread t([](TestThread& self) {
        while (!self.release) kvSleep(1);
    });
    Ended guard{t};
    ASSERT_TRUE(t.start(false));
    ASSERT_TRUE(waitUntil([&] { return t.getState() == KV_THREAD_RUNNING; }));
    const auto begin = Clock::now();
    EXPECT_EQ(t.stop(100), KV_THREAD_STOPPING);
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(90));
    EXPECT_FALSE(t.join(0));
}

TEST(KvThread, SuspendedThreadMakesNoProgressUntilResumed) {
    TestThread t(TestThread::politeLoop);
    Ended guard{t};
    ASSERT_TRUE(t.start(false));
    ASSERT_TRUE(ticksAdvance(t));

    ASSERT_EQ(t.suspend(1000), KV_THREAD_SUSPENDED);
    EXPECT_EQ(t.suspend(1000), KV_THREAD_SUSPENDED) << "a second request changes nothing";
    const int frozen = t.ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(t.ticks.load(), frozen);
    EXPECT_EQ(t.stop(10), KV_THREAD_SUSPENDED) << "stop acts only on a running thread";

    EXPECT_EQ(t.resume(), KV_THREAD_RUNNING);
    EXPECT_TRUE(ticksAdvance(t));
    EXPECT_EQ(t.resume(), KV_THREAD_RUNNING) << "resume of a running thread changes nothing";

    // Again, to show a resumed thread can be suspended anew.
    ASSERT_EQ(t.suspend(1000), KV_THREAD_SUSPENDED);
    EXPECT_EQ(t.resume(), KV_THREAD_RUNNING);
    EXPECT_EQ(t.stop(5000), KV_THREAD_ENDED);
}

// The body holds an oslib mutex until the test lets it go, then marks that it ran on.
struct LockHoldingBody {
    kvHandle mutex = kvCreateMutex();
    kvHandle inside = kvCreateEvent();
    kvHandle go = kvCreateEvent();
    std::atomic<bool> afterRelease{false};
    ~LockHoldingBody() {
        kvCloseMutex(mutex);
        kvCloseEvent(inside);
        kvCloseEvent(go);
    }
    void operator()(TestThread& t) {
        if (!kvWaitForMutex(mutex, kvInfinite)) return;
        kvWaitForMutex(mutex, kvInfinite);  // nested: both must go before it suspends
        kvSignalEvent(inside);
        kvWaitForEvent(go, 5000);
        kvReleaseMutex(mutex);
        kvReleaseMutex(mutex);
        afterRelease = true;
        TestThread::politeLoop(t);
    }
};

TEST(KvThread, SuspensionWaitsUntilTheThreadHoldsNoLock) {
    LockHoldingBody body;
    TestThread t([&body](TestThread& self) { body(self); });
    Ended guard{t};
    ASSERT_TRUE(t.start(false));
    ASSERT_TRUE(kvWaitForEvent(body.inside, 5000));

    EXPECT_EQ(t.suspend(50), KV_THREAD_SUSPENDING);
    kvSignalEvent(body.go);
    ASSERT_TRUE(waitUntil([&] { return t.getState() == KV_THREAD_SUSPENDED; }));
    // It suspended itself inside its last release, before running on.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(body.afterRelease.load());
    EXPECT_EQ(t.ticks.load(), 0);

    // The mutex it held is free although the thread is suspended.
    EXPECT_TRUE(kvWaitForMutex(body.mutex, 0));
    kvReleaseMutex(body.mutex);

    EXPECT_EQ(t.resume(), KV_THREAD_RUNNING);
    EXPECT_TRUE(waitUntil([&] { return body.afterRelease.load(); }));
    EXPECT_TRUE(ticksAdvance(t));
}

// Events keep an internal lock for a moment around every signal and wait; a thread
// suspended in that moment must not keep it, or everyone else using the event hangs.
TEST(KvThread, SuspensionNeverStrandsALockInsideOslib) {
#if defined(__SANITIZE_THREAD__)
    // The sanitizer holds asynchronous signals back until calls it intercepts, so each
    // suspension here can take the full time suspend allows itself.
    GTEST_SKIP() << "suspension timing is not meaningful under the thread sanitizer";
#endif
    kvHandle event = kvCreateEvent();
    TestThread t([event](TestThread& self) {
        while (!asked(self.getState())) {
            kvSignalEvent(event);
            kvWaitForEvent(event, 0);
            self.ticks.fetch_add(1);
        }
    });
    {
        Ended guard{t};
        ASSERT_TRUE(t.start(false));
        ASSERT_TRUE(ticksAdvance(t));
        for (int round = 0; round < 30; ++round) {
            ASSERT_EQ(t.suspend(1000), KV_THREAD_SUSPENDED);
            std::atomic<bool> done{false};
            std::thread other([&] {
                kvSignalEvent(event);
                kvWaitForEvent(event, 0);
                done = true;
            });
            const bool finished = waitUntil([&] { return done.load(); }, 2000);
            t.resume();
            other.join();
            ASSERT_TRUE(finished) << "round " << round;
        }
    }
    kvCloseEvent(event);
}

TEST(KvThread, KillWaitsForTheCriticalSectionAndEndsTheThread) {
    LockHoldingBody body;
    TestThread t([&body](TestThread& self) { body(self); });
    Ended guard{t};
    ASSERT_TRUE(t.start(false));
    ASSERT_TRUE(kvWaitForEvent(body.inside, 5000));
    const uint32_t id = t.getThreadId();

    EXPECT_EQ(t.kill(50), KV_THREAD_RUNNING) << "not while it holds a lock";
    auto monitor = std::unique_ptr<IThreadMonitor>(kvNewThreadMonitor());
    std::ostringstream listing;
    monitor->printStatus(listing);
    EXPECT_NE(listing.str().find("ID: " + std::to_string(id) + "\t"), std::string::npos);

    kvSignalEvent(body.go);
    EXPECT_EQ(t.kill(5000), KV_THREAD_ENDED);
    EXPECT_TRUE(t.join(0)) << "the body saw ENDED and returned";
    listing.str("");
    monitor->printStatus(listing);
    EXPECT_EQ(listing.str().find("ID: " + std::to_string(id) + "\t"), std::string::npos);
}

TEST(KvThread, KillAndTerminateEndSuspendedAndRunningThreads) {
    EXPECT_FALSE(TestThread(TestThread::politeLoop).terminate()) << "nothing started";
    EXPECT_EQ(TestThread(TestThread::politeLoop).kill(10), KV_THREAD_CREATED);

    TestThread suspended(TestThread::politeLoop);
    Ended guard1{suspended};
    ASSERT_TRUE(suspended.start(false));
    ASSERT_TRUE(ticksAdvance(suspended));
    ASSERT_EQ(suspended.suspend(1000), KV_THREAD_SUSPENDED);
    EXPECT_EQ(suspended.kill(5000), KV_THREAD_ENDED);
    EXPECT_TRUE(suspended.join(0));

    TestThread running(TestThread::politeLoop);
    Ended guard2{running};
    ASSERT_TRUE(running.start(false));
    ASSERT_TRUE(ticksAdvance(running));
    EXPECT_TRUE(running.terminate());
    EXPECT_EQ(running.getState(), KV_THREAD_ENDED);
    EXPECT_TRUE(running.join(0));
    EXPECT_FALSE(running.terminate()) << "already ended";
}

TEST(ThreadMonitor, ListsRunningThreadsInIdOrderAndStopsThemAll) {
    auto monitor = std::unique_ptr<IThreadMonitor>(kvNewThreadMonitor());
    const uint32_t before = monitor->getThreadCount();
    TestThread a(TestThread::politeLoop), b(TestThread::politeLoop);
    Ended guardA{a}, guardB{b};
    ASSERT_TRUE(a.start(false));
    ASSERT_TRUE(b.start(false));
    ASSERT_TRUE(waitUntil([&] { return a.ticks > 0 && b.ticks > 0; }));
    ASSERT_EQ(b.suspend(1000), KV_THREAD_SUSPENDED);
    EXPECT_EQ(monitor->getThreadCount(), before + 2);

    std::ostringstream out;
    monitor->printStatus(out);
    const std::string text = out.str();
    const std::string header = "*** ******** CURRENT THREAD STATUS********* ***\n";
    EXPECT_EQ(text.rfind(header, 0), 0u) << text;
    EXPECT_TRUE(text.ends_with("*** *************************************** ***\n")) << text;
    const std::string lineA =
        "ID: " + std::to_string(a.getThreadId()) + "\tStatus: RUNNING\tKind: (anonymous namespace)::TestThread\n";
    const std::string lineB =
        "ID: " + std::to_string(b.getThreadId()) + "\tStatus: SUSPENDED\tKind: (anonymous namespace)::TestThread\n";
    const size_t posA = text.find(lineA), posB = text.find(lineB);
    ASSERT_NE(posA, std::string::npos) << text;
    ASSERT_NE(posB, std::string::npos) << text;
    EXPECT_EQ(posA < posB, a.getThreadId() < b.getThreadId());

    EXPECT_EQ(b.resume(), KV_THREAD_RUNNING);
    monitor->stopAll();
    EXPECT_EQ(a.getState(), KV_THREAD_ENDED);
    EXPECT_EQ(b.getState(), KV_THREAD_ENDED);
    EXPECT_EQ(monitor->getThreadCount(), before);
}

TEST(ThreadMonitor, ThreadAndProcessQueriesRejectWhatDoesNotExist) {
    EXPECT_FALSE(kvIsThreadRunning(0));
    EXPECT_TRUE(kvIsThreadRunning(kvGetCurrentThreadId()));
    EXPECT_TRUE(kvIsThreadInProcessRunning(kvGetCurrentProcessId(), kvGetCurrentThreadId()));
    // The main thread of this process is not a thread of process 1.
    EXPECT_FALSE(kvIsThreadInProcessRunning(1, kvGetCurrentThreadId()));
}

}  // namespace
