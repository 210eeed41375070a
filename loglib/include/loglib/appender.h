#pragma once

#include <cstdarg>

#include <loglib/logevent.h>

// Decides per event whether an appender writes it: the same event, a replacement
// (which the appender destroys after writing) or null to suppress it.
class ILogFilter {
public:
    virtual ~ILogFilter() = default;
    virtual ILogEvent* filter(ILogEvent* event) = 0;
};

// Parts of an event an appender writes (setFormat / hasFormat); all by default.
enum kvLogFormat : int {
    KV_FORMAT_TIME = 1,
    KV_FORMAT_CPU = 2,
    KV_FORMAT_LEVEL = 4,
    KV_FORMAT_THREAD = 8,
    KV_FORMAT_ENTRY = 16,
    KV_FORMAT_ALL = 31,
};

// Where events end up. Every appender enters itself into the logger registry and the
// root logger when it is constructed, and leaves both when destroyed.
class IAppender {
public:
    virtual ~IAppender() = default;
    virtual void setLocking(bool locking) = 0;
    virtual void append(ILogEvent* event) = 0;
    virtual const char* getName() const = 0;
    virtual void setFormat(int bits) = 0;
    virtual bool hasFormat(int bits) const = 0;
    virtual void setLevel(int minimumLevel) = 0;
    // False (the filter stays with the caller) when a filter is already set.
    virtual bool setFilter(ILogFilter* filter) = 0;
};

// Creates appenders of one kind by name; the arguments after the name depend on the kind.
class IAppenderFactory {
public:
    virtual ~IAppenderFactory() = default;
    virtual const char* getKind() const = 0;
    virtual IAppender* create(const char* name, va_list args) = 0;
};

extern "C" {
// A new appender of a registered kind (case-sensitive): "StdAppender" (standard output,
// no further argument), "TxtAppender" and "XmlAppender" (one const char* file path).
// Null for a null or unknown kind.
KV_EXPORT IAppender* newAppender(const char* kind, const char* name, ...);
// The registry owns a factory once it is entered; false when the kind is taken.
KV_EXPORT bool registerAppenderFactory(IAppenderFactory* factory);
// Number of entries removed (0 or 1); the factory goes back to the caller.
KV_EXPORT int unregisterAppenderFactory(IAppenderFactory* factory);
// A filter that suppresses repeated messages: "Occurrence" (after limit repeats) or
// "Frequence" (repeats closer than limit milliseconds of processor time); kind compared
// without regard to case. Null for any other kind.
KV_EXPORT ILogFilter* newLogFilter(const char* kind, int minLevel, int capacity, int limit, double similarity);

// Enters the appender into the registry under its name (case-insensitive) and, when
// that succeeds, adds it to the root logger. The registry then owns it.
KV_EXPORT bool registerAppender(IAppender* appender);
// Takes the appender out of the registry and the root logger without destroying it.
KV_EXPORT bool releaseAppender(IAppender* appender);
}
