/*
 * Implements the named logger, which hands each event to its attached appenders in
 * case-insensitive name order. The logger enters itself into the registry when constructed and
 * leaves it when destroyed. Appenders are only borrowed. The registry delivers through
 * logAndDispose, which frees the event after every appender has seen it.
 */
#include <map>
#include <string>

#include <kvbase/asciicase.h>
#include <loglib/logger.h>

#include "registry.h"

namespace {

using loglib_detail::LoggerRoot;

class Logger : public virtual ILogger {
public:
    explicit Logger(const char* name) : name_(name ? name : "") { LoggerRoot::instance().enterLogger(this); }
    ~Logger() override { LoggerRoot::instance().loggerDestroyed(this); }

    const char* getName() const override { return name_.c_str(); }

    bool addAppender(IAppender* appender) override {
        if (!appender) return false;
        // Keys ignore case, so "console" and "CONSOLE" cannot both be attached; the second call
        // returns false.
        return appenders_.emplace(appender->getName(), appender).second;
    }

    bool removeAppender(IAppender* appender) override {
        if (!appender) return false;
        auto it = appenders_.find(appender->getName());
        // Only this very appender: another of the same name stays attached.
        if (it == appenders_.end() || it->second != appender) return false;
        appenders_.erase(it);
        return true;
    }

    bool log(ILogEvent* event) override {
        if (!event) return false;
        for (auto& entry : appenders_) entry.second->append(event);
        return true;
    }

    bool logAndDispose(ILogEvent* event) override {
        const bool result = log(event);
        delete event;
        return result;
    }

private:
    std::string name_;
    loglib_detail::NameMap appenders_;  // not owned
};

}  // namespace

namespace loglib_detail {
ILogger* newLogger(const char* name) { return new Logger(name); }
}  // namespace loglib_detail
