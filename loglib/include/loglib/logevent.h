#pragma once

#include <cstdint>
#include <string>

#include <kvbase/kvexport.h>

// Levels of log events; filters and appenders compare them numerically.
enum kvLogLevel : int {
    KV_LOG_INFO = 0,
    KV_LOG_WARNING = 1,
    KV_LOG_ERROR = 2,
    KV_LOG_FATAL = 3,
};

// One message: its text and level, stamped at creation with the calling thread, the
// wall-clock time and the processor time used since loglib was loaded.
class ILogEvent {
public:
    virtual ~ILogEvent() = default;
    virtual ILogEvent* clone() const = 0;
    virtual uint32_t getThreadId() const = 0;
    virtual double getCpuTime() const = 0;
    virtual int64_t getTime() const = 0;
    virtual const char* getText() const = 0;
    virtual int getLevel() const = 0;
    virtual ILogEvent* setText(const std::string& text) = 0;
    virtual ILogEvent* append(const std::string& text) = 0;
    virtual ILogEvent* append(const char* text) = 0;
    virtual ILogEvent* append(int value) = 0;
    virtual ILogEvent* append(long value) = 0;
    // Written with 16 significant digits.
    virtual ILogEvent* append(double value) = 0;
};

extern "C" {
// The text is formatted printf-style; a null format gives an empty text.
KV_EXPORT ILogEvent* newEventFrm(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A null text gives an empty text.
KV_EXPORT ILogEvent* newEventStr(int level, const std::string* text);
}
