#pragma once

#include <oslib/sync.h>
#include <oslib/thread.h>

// Stands for a managed thread of the calling thread and records the critical-section calls
// oslib makes for it.
class RecordingThread : public virtual IThread {
public:
    uint32_t id = kvGetCurrentThreadId();
    int entered = 0, left = 0;
    uint32_t getState() override { return KV_THREAD_RUNNING; }
    uint32_t getThreadId() override { return id; }
    bool start(bool) override { return false; }
    uint32_t suspend(unsigned) override { return KV_THREAD_RUNNING; }
    uint32_t resume() override { return KV_THREAD_RUNNING; }
    uint32_t stop(unsigned) override { return KV_THREAD_RUNNING; }
    uint32_t kill(unsigned) override { return KV_THREAD_RUNNING; }
    bool terminate() override { return false; }
    bool enterCritical(unsigned) override { return ++entered, true; }
    bool leaveCritical() override { return ++left, true; }
    bool join(unsigned) override { return true; }
};
