#pragma once

#include <oslib/thread.h>

namespace oslib_detail {

// Tells the calling thread's managed thread object (if any) that the thread is about
// to wait for a mutex, or that it has released one or given up waiting.
void notifyEnterCritical();
void notifyLeaveCritical();

}  // namespace oslib_detail
