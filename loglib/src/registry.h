#pragma once

#include <ctime>
#include <map>
#include <string>

#include <kvbase/asciicase.h>
#include <loglib/logger.h>
#include <oslib/sync.h>

namespace loglib_detail {

using NameMap = std::map<std::string, IAppender*, kv::AsciiCaseLess>;

// The process-wide logger registry: every logger and appender by name (both owned here),
// the root logger and the delivery mutex. Lives from the loading of loglib to its unloading.
class LoggerRoot {
public:
    static LoggerRoot& instance();

    LoggerRoot();
    ~LoggerRoot();

    ILogger* root() const { return root_; }
    ILogger* findLogger(const char* name) const;
    bool enterLogger(ILogger* logger);
    // Drops the entry under the logger's name if it is this very logger.
    bool forgetLogger(ILogger* logger);
    // Called by a logger's destructor.
    void loggerDestroyed(ILogger* logger);

    bool enterAppender(IAppender* appender);
    bool forgetAppender(IAppender* appender);

    bool deliver(ILogger* logger, ILogEvent* event);
    void reset();
    void setSynchronise(bool on) { synchronise_ = on; }
    clock_t beginClock() const { return beginClock_; }

private:
    kvHandle mutex_;
    bool synchronise_ = true;
    NameMap appenders_;
    std::map<std::string, ILogger*, kv::AsciiCaseLess> loggers_;
    ILogger* root_ = nullptr;
    clock_t beginClock_;
};

ILogger* newLogger(const char* name);

}  // namespace loglib_detail
