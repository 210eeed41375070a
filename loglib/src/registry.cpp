#include "registry.h"

#include <utility>

namespace loglib_detail {

namespace {
// Built when loglib is loaded, torn down when it is unloaded.
LoggerRoot theRegistry;
}  // namespace

LoggerRoot& LoggerRoot::instance() { return theRegistry; }

LoggerRoot::LoggerRoot() : mutex_(kvCreateMutex()), beginClock_(clock()) { root_ = newLogger(KV_ROOT_LOGGER); }

LoggerRoot::~LoggerRoot() {
    reset();
    delete root_;
    root_ = nullptr;
    kvCloseMutex(mutex_);
}

ILogger* LoggerRoot::findLogger(const char* name) const {
    if (!name) return root_;
    auto it = loggers_.find(name);
    return it == loggers_.end() ? nullptr : it->second;
}

bool LoggerRoot::enterLogger(ILogger* logger) {
    if (!logger) return false;
    return loggers_.emplace(logger->getName(), logger).second;
}

bool LoggerRoot::forgetLogger(ILogger* logger) {
    if (!logger) return false;
    auto it = loggers_.find(logger->getName());
    if (it == loggers_.end()) return false;
    // Another logger may have taken the name first; its entry stays.
    if (it->second != logger) return false;
    loggers_.erase(it);
    return true;
}

void LoggerRoot::loggerDestroyed(ILogger* logger) {
    forgetLogger(logger);
    if (root_ == logger) root_ = nullptr;
}

bool LoggerRoot::enterAppender(IAppender* appender) {
    if (!appender || !appender->getName()) return false;
    if (!appenders_.emplace(appender->getName(), appender).second) return false;
    if (root_) root_->addAppender(appender);
    return true;
}

bool LoggerRoot::forgetAppender(IAppender* appender) {
    if (!appender || !appender->getName()) return false;
    auto it = appenders_.find(appender->getName());
    if (it == appenders_.end() || it->second != appender) return false;
    appenders_.erase(it);
    return root_ ? root_->removeAppender(appender) : false;
}

bool LoggerRoot::deliver(ILogger* logger, ILogEvent* event) {
    // The flag is read once, so a change while an event is delivered cannot unbalance the lock.
    const bool locked = synchronise_;
    if (locked) kvWaitForMutex(mutex_, kvInfinite);
    const bool result = logger->logAndDispose(event);
    if (locked) kvReleaseMutex(mutex_);
    return result;
}

void LoggerRoot::reset() {
    const bool locked = synchronise_;
    if (locked) kvWaitForMutex(mutex_, kvInfinite);
    // Each appender leaves the root logger as it is destroyed, so take them out of the
    // map one at a time while the root is still alive.
    while (!appenders_.empty()) {
        IAppender* appender = appenders_.begin()->second;
        appenders_.erase(appenders_.begin());
        if (root_) root_->removeAppender(appender);
        delete appender;
    }
    auto loggers = std::move(loggers_);
    loggers_.clear();
    bool rootListed = false;
    for (auto& entry : loggers) rootListed = rootListed || entry.second == root_;
    if (!rootListed) delete root_;  // released from the map, still the root
    root_ = nullptr;
    for (auto& entry : loggers) delete entry.second;
    root_ = newLogger(KV_ROOT_LOGGER);
    if (locked) kvReleaseMutex(mutex_);
}

}  // namespace loglib_detail

using loglib_detail::LoggerRoot;

extern "C" {

ILogger* getLogger(const char* name) {
    LoggerRoot& registry = LoggerRoot::instance();
    if (ILogger* found = registry.findLogger(name)) return found;
    return loglib_detail::newLogger(name);
}

bool registerLogger(ILogger* logger) { return LoggerRoot::instance().enterLogger(logger); }

bool releaseLogger(ILogger* logger) { return LoggerRoot::instance().forgetLogger(logger); }

bool resetLoggers() {
    LoggerRoot::instance().reset();
    return true;
}

bool sincroniseLoggers(int on) {
    LoggerRoot::instance().setSynchronise(on != 0);
    return true;
}

int getBeginTime() {
    return static_cast<int>(static_cast<long long>(LoggerRoot::instance().beginClock()) * 1000 / CLOCKS_PER_SEC);
}

bool sendAndDisposeMsg(const char* loggerName, ILogEvent* event) {
    if (!event) return false;
    LoggerRoot& registry = LoggerRoot::instance();
    ILogger* logger = registry.findLogger(loggerName);
    if (!logger) {
        // The caller gave the event away; nobody else would ever free it.
        delete event;
        return false;
    }
    return registry.deliver(logger, event);
}

bool registerAppender(IAppender* appender) { return LoggerRoot::instance().enterAppender(appender); }

bool releaseAppender(IAppender* appender) { return LoggerRoot::instance().forgetAppender(appender); }
}
