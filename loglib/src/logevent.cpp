/*
 * Builds the log events the library passes to loggers. Each event records, when it is built, the
 * calling thread, the processor seconds since the registry's begin clock and the wall-clock
 * seconds, and it carries a growable text and a level. The two C entry points build an event
 * either from a printf-style format or from an optional string, and return it on the heap. The
 * caller owns the event and normally hands it to sendAndDisposeMsg, which frees it.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <loglib/logevent.h>
#include <oslib/sync.h>

#include "registry.h"

namespace {

class LogEvent : public virtual ILogEvent {
public:
    LogEvent(int level, std::string text)
        : threadId_(kvGetCurrentThreadId()),
          cpuTime_(static_cast<double>(clock() - loglib_detail::LoggerRoot::instance().beginClock()) / CLOCKS_PER_SEC),
          time_(static_cast<int64_t>(::time(nullptr))),
          text_(std::move(text)),
          level_(level) {
        // A negative difference is clamped, so getCpuTime never reports less than zero.
        if (cpuTime_ < 0) cpuTime_ = 0;
    }

    ILogEvent* clone() const override { return new LogEvent(*this); }
    uint32_t getThreadId() const override { return threadId_; }
    double getCpuTime() const override { return cpuTime_; }
    int64_t getTime() const override { return time_; }
    const char* getText() const override { return text_.c_str(); }
    int getLevel() const override { return level_; }

    ILogEvent* setText(const std::string& text) override {
        text_ = text;
        return this;
    }
    ILogEvent* append(const std::string& text) override {
        text_ += text;
        return this;
    }
    ILogEvent* append(const char* text) override {
        if (text) text_ += text;
        return this;
    }
    ILogEvent* append(int value) override {
        text_ += std::to_string(value);
        return this;
    }
    ILogEvent* append(long value) override {
        text_ += std::to_string(value);
        return this;
    }
    ILogEvent* append(double value) override {
        char buffer[40];
        // %.16g keeps up to 16 significant digits, so 1.0/3 appends 0.3333333333333333.
        std::snprintf(buffer, sizeof buffer, "%.16g", value);
        text_ += buffer;
        return this;
    }

private:
    // Private so that copies are made only through clone, which puts them on the heap behind the
    // interface.
    LogEvent(const LogEvent&) = default;

    uint32_t threadId_;
    double cpuTime_;
    int64_t time_;
    std::string text_;
    int level_;
};

}  // namespace

extern "C" {

ILogEvent* newEventFrm(int level, const char* format, ...) {
    std::string text;
    if (format) {
        va_list args;
        va_start(args, format);
        va_list again;
        // The first vsnprintf consumes args, so a copy is kept for the second, writing pass.
        va_copy(again, args);
        // With a null buffer vsnprintf only measures. For "line %i" with 7 it returns 6, and the
        // buffer then gets 7 bytes for the terminator.
        const int length = std::vsnprintf(nullptr, 0, format, args);
        if (length > 0) {
            std::vector<char> buffer(static_cast<size_t>(length) + 1);
            const int written = std::vsnprintf(buffer.data(), buffer.size(), format, again);
            // min keeps the text within the measured length. A result of zero or less leaves the
            // text empty.
            if (written > 0) text.assign(buffer.data(), static_cast<size_t>(std::min(written, length)));
        }
        va_end(again);
        va_end(args);
    }
    return new LogEvent(level, std::move(text));
}

ILogEvent* newEventStr(int level, const std::string* text) { return new LogEvent(level, text ? *text : std::string()); }
}
