#pragma once

#include <loglib/appender.h>
#include <loglib/logevent.h>

// The name of the root logger, which every appender joins and which receives the events
// of components that name no logger.
#define KV_ROOT_LOGGER "kvROOT"

// A named logger: hands each event to its appenders in the order of their names.
class ILogger {
public:
    virtual ~ILogger() = default;
    virtual const char* getName() const = 0;
    // False if the logger already has an appender of that name (case-insensitive).
    virtual bool addAppender(IAppender* appender) = 0;
    virtual bool removeAppender(IAppender* appender) = 0;
    virtual bool log(ILogEvent* event) = 0;
    virtual bool logAndDispose(ILogEvent* event) = 0;
};

extern "C" {
// Null or "kvROOT" (any case) gives the root logger; an unknown name creates a logger.
KV_EXPORT ILogger* getLogger(const char* name);
KV_EXPORT bool registerLogger(ILogger* logger);
KV_EXPORT bool releaseLogger(ILogger* logger);
// Destroys every appender and logger, root included, and creates a new root logger.
KV_EXPORT bool resetLoggers();
KV_EXPORT bool sincroniseLoggers(int on);
// Processor clock, in milliseconds, when loglib was loaded.
KV_EXPORT int getBeginTime();
// Delivers the event to the named logger (null: the root) and destroys it. Returns 0,
// and still destroys the event, when no logger has that name.
KV_EXPORT bool sendAndDisposeMsg(const char* loggerName, ILogEvent* event);
}
