#include "parallel.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace evaltool {

void forEachRange(size_t count, unsigned parts, const std::function<void(size_t, size_t, unsigned)>& work) {
    parts = std::max(1u, parts);
    const auto bound = [&](unsigned part) { return count * part / parts; };
    // An exception on a thread would end the program: the first is carried to the caller.
    std::mutex lock;
    std::exception_ptr failure;
    const auto guarded = [&](unsigned part) {
        try {
            work(bound(part), bound(part + 1), part);
        } catch (...) {
            std::lock_guard hold(lock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    std::vector<unsigned> leftOver;
    for (unsigned part = 1; part < parts; ++part) {
        try {
            threads.emplace_back(guarded, part);
        } catch (...) {
            leftOver.push_back(part);
        }
    }
    guarded(0);
    for (unsigned part : leftOver) guarded(part);
    for (std::thread& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace evaltool
