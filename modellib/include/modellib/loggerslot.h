#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include <loglib/logger.h>

namespace modellib {

// A logger that one thread may replace or drop while others report to it. Each reader
// gets a reference of its own, so a logger lives until the last report that started
// before it was replaced has ended.
class LoggerSlot {
public:
    std::shared_ptr<ILogger> get() const {
        std::lock_guard lock(mutex_);
        return logger_;
    }

    void set(std::shared_ptr<ILogger> logger) {
        std::shared_ptr<ILogger> previous;
        {
            std::lock_guard lock(mutex_);
            previous = std::exchange(logger_, std::move(logger));
        }
        // The last reference to the previous logger may go here, outside the lock.
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ILogger> logger_;
};

// A logger that outlives the model library (the root logger, a program's own) in the form
// the library keeps: a reference that owns nothing.
inline std::shared_ptr<ILogger> unownedLogger(ILogger* logger) { return {std::shared_ptr<ILogger>(), logger}; }

}  // namespace modellib
