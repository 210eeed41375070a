// Hostile binary input must not make the reader reserve what the input only claims to hold.
// This program replaces the global allocation functions to watch the largest request, so
// it is kept apart from the other tests.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <sstream>

#include <cmdlib/command.h>
#include <cmdlib/marshal.h>
#include <cmdlib/preparser.h>

#include "binarybytes.h"

namespace {

std::atomic<bool> watching{false};
std::atomic<size_t> largest{0};

void* allocate(size_t size) {
    if (watching.load(std::memory_order_relaxed)) {
        size_t seen = largest.load(std::memory_order_relaxed);
        while (size > seen && !largest.compare_exchange_weak(seen, size)) {
        }
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace cmdtest;

// Reads with both kinds of stream: one that can tell its length and one that cannot.
size_t largestAllocationReading(const std::string& bytes, bool seekable) {
    std::istringstream seekableIn(bytes);
    PipeBuffer pipe(bytes);
    std::istream pipeIn(&pipe);
    std::istream& in = seekable ? static_cast<std::istream&>(seekableIn) : pipeIn;
    largest = 0;
    watching = true;
    delete unpackCommand(&in);
    watching = false;
    return largest;
}

TEST(HostileAllocation, ForgedCountsReserveNoMoreThanTheInputHolds) {
    for (const HostileCase& c : hostileCases())
        for (bool seekable : {true, false})
            EXPECT_LT(largestAllocationReading(c.bytes, seekable), 256u * 1024)
                << c.what << (seekable ? " (seekable)" : " (pipe)");
}

}  // namespace
