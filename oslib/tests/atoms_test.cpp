/*
 * Tests the process-wide unique-ID counter, the atom objects and the thread registry's mutex
 * notifications. The registry test registers a RecordingThread for the calling thread. It then
 * checks the thread's entered and left counters after a mutex wait, a failed wait and an atom
 * operation. After the thread is released from the registry, it checks that a further wait is not
 * recorded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include <oslib/sync.h>
#include <oslib/thread.h>

#include "recording_thread.h"

namespace {

TEST(UniqueId, StartsAtOneAndIsStrictlyIncreasingAcrossThreads) {
    // The only caller of kvNextUniqueID in this program, so the sequence starts at 1.
    constexpr int kThreads = 4, kPerThread = 500;
    std::vector<std::vector<uint32_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&seen, t] {
            for (int i = 0; i < kPerThread; ++i) seen[t].push_back(kvNextUniqueID());
        });
    for (auto& t : threads) t.join();

    std::vector<uint32_t> all;
    for (auto& ids : seen) {
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        // With no equal neighbours in a sorted list, each thread saw strictly increasing values.
        EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
        all.insert(all.end(), ids.begin(), ids.end());
    }
    std::sort(all.begin(), all.end());
    // Sorted together, the 4 × 500 identifiers must be exactly 1 to 2000, so none was skipped or
    // handed out twice across threads.
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i + 1);
}

TEST(Atoms, IdGeneratorCountsFromZeroAndResets) {
    std::unique_ptr<ILongAtom> ids(kvNewIDGenerator());
    EXPECT_EQ(ids->next(), 1u);
    EXPECT_EQ(ids->next(), 2u);
    EXPECT_EQ(ids->reset(), 0u);
    EXPECT_EQ(ids->next(), 1u);
}

TEST(Atoms, StatusWordSetsAndAdds) {
    std::unique_ptr<IEnumAtom> status(kvNewAtomicStatus());
    EXPECT_EQ(status->get(), 0u);
    status->set(5);
    EXPECT_EQ(status->add(3), 8u);
    EXPECT_EQ(status->get(), 8u);
}

TEST(Atoms, LockerExcludesOtherThreads) {
    std::unique_ptr<ILocker> locker(kvNewLocker());
    ASSERT_TRUE(locker->lock(kvInfinite));
    bool otherGotIt = true;
    std::thread other([&] {
        // A zero timeout only tries once: while the main thread holds the lock, this must fail at
        // once.
        otherGotIt = locker->lock(0);
        if (otherGotIt) locker->unlock();
    });
    other.join();
    EXPECT_FALSE(otherGotIt);
    locker->unlock();
    std::thread again([&] {
        otherGotIt = locker->lock(0);
        if (otherGotIt) locker->unlock();
    });
    again.join();
    EXPECT_TRUE(otherGotIt);
}

TEST(ThreadRegistry, RegisteredThreadIsToldOfEveryMutexWaitAndRelease) {
    RecordingThread self;
    EXPECT_EQ(kvGetCurrentThread(), nullptr);
    kvRegisterThread(&self);
    EXPECT_EQ(kvGetCurrentThread(), &self);

    kvHandle mutex = kvCreateMutex();
    ASSERT_TRUE(kvWaitForMutex(mutex, 0));
    EXPECT_EQ(self.entered, 1);
    EXPECT_EQ(self.left, 0) << "inside the critical section until the release";
    kvReleaseMutex(mutex);
    EXPECT_EQ(self.left, 1);

    // A failed wait enters and leaves at once.
    std::thread holder([&] {
        kvWaitForMutex(mutex, 0);
        kvSleep(100);
        kvReleaseMutex(mutex);
    });
    // Gives the holder time to take the mutex; it keeps it for 100 ms, so the zero-timeout wait
    // below fails.
    kvSleep(30);
    EXPECT_FALSE(kvWaitForMutex(mutex, 0));
    holder.join();
    EXPECT_EQ(self.entered, 2);
    EXPECT_EQ(self.left, 2);

    // The atoms go through the same calls.
    std::unique_ptr<IEnumAtom> status(kvNewAtomicStatus());
    status->add(1);
    // The atom's add counts as one more enter and one more leave, bringing both counters to 3.
    EXPECT_EQ(self.entered, 3);
    EXPECT_EQ(self.left, 3);

    kvReleaseThread(&self);
    EXPECT_EQ(kvGetCurrentThread(), nullptr);
    kvWaitForMutex(mutex, 0);
    kvReleaseMutex(mutex);
    EXPECT_EQ(self.entered, 3) << "no notification once released from the registry";
    kvCloseMutex(mutex);
}

}  // namespace
