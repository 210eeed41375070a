#pragma once

#include <ctime>

namespace oslib_detail {

// The moment ms milliseconds from now on the given clock, for the timed waits of the
// platform (mutexes wait on the monotonic clock, named semaphores only on the wall clock).
inline timespec deadlineAfter(clockid_t clock, unsigned ms) {
    timespec ts;
    clock_gettime(clock, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

}  // namespace oslib_detail
