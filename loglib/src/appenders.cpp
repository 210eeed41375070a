/*
 * Builds appenders by kind name and delivers events to them. Each concrete appender constructs its
 * stream, then calls enter() to join the registry and root logger. Appender::append drops events
 * below the minimum level, runs the filter and write() under the appender's lock, and deletes any
 * replacement event the filter returned. AppenderCreator maps kind names to factories, and
 * newAppender hands the rest of its variadic arguments to the chosen factory.
 */
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <loglib/appender.h>
#include <oslib/sync.h>

namespace {

// Levels outside the four known ones are written by number, e.g. 7 gives "LEVEL 7".
std::string levelName(int level) {
    switch (level) {
        case KV_LOG_INFO:
            return "INFO";
        case KV_LOG_WARNING:
            return "WARNING";
        case KV_LOG_ERROR:
            return "ERROR";
        case KV_LOG_FATAL:
            return "FATAL ERROR";
        default:
            return "LEVEL " + std::to_string(level);
    }
}

// Formats the event's time as local HH:MM:SS; the 16-byte buffer holds those 8 characters, and
// when strftime fails it returns 0, which gives an empty string.
std::string clockTime(int64_t when) {
    const time_t t = static_cast<time_t>(when);
    tm local{};
    localtime_r(&t, &local);
    char text[16];
    return std::strftime(text, sizeof text, "%H:%M:%S", &local) ? text : "";
}

// What all appenders share: the minimum level, the filter, the lock around writing and
// the entry into the registry and the root logger.
class Appender : public virtual IAppender {
public:
    explicit Appender(const char* name) : name_(name ? name : ""), mutex_(kvCreateMutex()) {}

    // Leaves the registry and root logger before the owned filter and the mutex are destroyed.
    ~Appender() override {
        releaseAppender(this);
        delete filter_;
        kvCloseMutex(mutex_);
    }

    void setLocking(bool locking) override { locking_ = locking; }
    const char* getName() const override { return name_.c_str(); }
    void setFormat(int bits) override { format_ = bits; }
    // True when any of the given bits is set, e.g. with format 2, hasFormat(KV_FORMAT_TIME |
    // KV_FORMAT_CPU) is true.
    bool hasFormat(int bits) const override { return (format_ & bits) != 0; }
    void setLevel(int minimumLevel) override { minimumLevel_ = minimumLevel; }

    // A second filter is refused and stays with the caller; the one accepted is deleted with the
    // appender.
    bool setFilter(ILogFilter* filter) override {
        if (filter_) return false;
        filter_ = filter;
        return true;
    }

    void append(ILogEvent* event) override {
        // Null events and levels below the minimum return before the lock is taken.
        if (!event || event->getLevel() < minimumLevel_) return;
        // The filter counts the messages it has seen, so it runs under the lock too: events
        // from several threads at once must not race on its counts.
        const bool locked = locking_ && kvWaitForMutex(mutex_, kvInfinite);
        ILogEvent* toWrite = filter_ ? filter_->filter(event) : event;
        if (toWrite) write(toWrite);
        if (locked) kvReleaseMutex(mutex_);
        // A replacement from the filter is deleted only after the lock is released; the original
        // event always stays with the caller.
        if (toWrite && toWrite != event) delete toWrite;
    }

protected:
    // Entered only once the concrete appender is complete, so an event never reaches a
    // half-built one.
    void enter() { registerAppender(this); }

    virtual void write(ILogEvent* event) = 0;

    // The plain line layout shared by the console and text-file appenders.
    void writeLine(std::ostream& out, ILogEvent* event, const char* cpuOpen, const char* cpuClose) {
        // Fields come tab-separated in this order, e.g. with every bit set:
        // "INFO:\t[12]\t10:15:00\t( 0.5 s )\ttext", and each line is flushed at once.
        if (hasFormat(KV_FORMAT_LEVEL)) out << levelName(event->getLevel()) << ":\t";
        if (hasFormat(KV_FORMAT_THREAD)) out << "[" << event->getThreadId() << "]\t";
        if (hasFormat(KV_FORMAT_TIME)) out << clockTime(event->getTime()) << "\t";
        if (hasFormat(KV_FORMAT_CPU)) out << cpuOpen << event->getCpuTime() << cpuClose << "\t";
        if (hasFormat(KV_FORMAT_ENTRY)) out << event->getText();
        out << "\n" << std::flush;
    }

    // Each event becomes one LogItem appended to the stream, with its fields in a different order
    // from the line layout.
    void writeXml(std::ostream& out, ILogEvent* event) {
        out << "\n<LogItem>";
        if (hasFormat(KV_FORMAT_TIME)) out << "\n  <Time>" << clockTime(event->getTime()) << "</Time>";
        if (hasFormat(KV_FORMAT_CPU)) out << "\n  <CpuTime>" << event->getCpuTime() << "</CpuTime>";
        if (hasFormat(KV_FORMAT_THREAD)) out << "\n  <ThreadID>" << event->getThreadId() << "</ThreadID>";
        if (hasFormat(KV_FORMAT_LEVEL)) out << "\n  <Level>" << levelName(event->getLevel()) << "</Level>";
        if (hasFormat(KV_FORMAT_ENTRY)) out << "\n  <Entry>" << event->getText() << "</Entry>";
        out << "\n</LogItem>\n" << std::flush;
    }

private:
    bool locking_ = true;
    std::string name_;
    // Every part is written until setFormat narrows it.
    int format_ = KV_FORMAT_ALL;
    // 0 is KV_LOG_INFO, so events of every standard level pass by default.
    int minimumLevel_ = 0;
    kvHandle mutex_;
    ILogFilter* filter_ = nullptr;
};

class StdAppender final : public Appender {
public:
    // enter() comes last, after the base and this class are fully built.
    explicit StdAppender(const char* name) : Appender(name) { enter(); }

protected:
    void write(ILogEvent* event) override { writeLine(std::cout, event, "( ", " s )"); }
};

// The console's other stream, for programs whose standard output carries data.
class StdErrAppender final : public Appender {
public:
    explicit StdErrAppender(const char* name) : Appender(name) { enter(); }

protected:
    void write(ILogEvent* event) override { writeLine(std::cerr, event, "( ", " s )"); }
};

// A file that cannot be opened leaves the stream failed: the appender then writes nothing.
class TxtAppender final : public Appender {
public:
    TxtAppender(const char* name, const char* path) : Appender(name), path_(path ? path : "") {
        // Append mode keeps earlier contents; a null path leaves the file closed, so write() does
        // nothing.
        if (path) file_.open(path_, std::ios::out | std::ios::app);
        enter();
    }

protected:
    void write(ILogEvent* event) override {
        if (file_) writeLine(file_, event, "(", " s)");
    }

private:
    std::string path_;
    std::ofstream file_;
};

class XmlAppender final : public Appender {
public:
    XmlAppender(const char* name, const char* path) : Appender(name), path_(path ? path : "") {
        // Opened for reading and writing in append mode; each event adds its LogItem at the end.
        if (path) file_.open(path_, std::ios::in | std::ios::out | std::ios::app);
        enter();
    }

protected:
    void write(ILogEvent* event) override {
        if (file_) writeXml(file_, event);
    }

private:
    std::string path_;
    std::fstream file_;
};

// TakesPath decides whether create() reads one const char* path from the variadic arguments.
template <typename T, bool TakesPath>
class BuiltInFactory final : public virtual IAppenderFactory {
public:
    explicit BuiltInFactory(const char* kind) : kind_(kind) {}
    const char* getKind() const override { return kind_; }
    IAppender* create(const char* name, va_list args) override {
        if constexpr (TakesPath) {
            // Reads exactly one argument, so the caller of newAppender must pass a const char*
            // after the name.
            return new T(name, va_arg(args, const char*));
        } else {
            (void)args;
            return new T(name);
        }
    }

private:
    const char* kind_;
};

// Appender kinds by name (case-sensitive); built with loglib and torn down with it.
class AppenderCreator {
public:
    AppenderCreator() {
        add(new BuiltInFactory<StdAppender, false>("StdAppender"));
        add(new BuiltInFactory<StdErrAppender, false>("StdErrAppender"));
        add(new BuiltInFactory<TxtAppender, true>("TxtAppender"));
        add(new BuiltInFactory<XmlAppender, true>("XmlAppender"));
    }
    // Deletes every factory still registered, including those callers registered, since the
    // registry owns them.
    ~AppenderCreator() {
        for (auto& entry : factories_) delete entry.second;
    }

    bool add(IAppenderFactory* factory) {
        if (!factory || !factory->getKind()) return false;
        // emplace keeps the first factory for a kind; a duplicate returns false and stays with the
        // caller.
        return factories_.emplace(factory->getKind(), factory).second;
    }

    int remove(IAppenderFactory* factory) {
        if (!factory || !factory->getKind()) return 0;
        auto it = factories_.find(factory->getKind());
        // Removes only this exact factory object; another object with the same kind returns 0 and
        // leaves the entry.
        if (it == factories_.end() || it->second != factory) return 0;
        factories_.erase(it);
        return 1;
    }

    IAppenderFactory* find(const char* kind) const {
        auto it = factories_.find(kind);
        return it == factories_.end() ? nullptr : it->second;
    }

private:
    std::map<std::string, IAppenderFactory*> factories_;
};

// Built when loglib loads and destroyed when it unloads, taking its factories with it.
AppenderCreator theFactories;

}  // namespace

extern "C" {

IAppender* newAppender(const char* kind, const char* name, ...) {
    if (!kind) return nullptr;
    IAppenderFactory* factory = theFactories.find(kind);
    if (!factory) return nullptr;
    va_list args;
    va_start(args, name);
    // The factory reads its own arguments from the list, which is ended only after create returns.
    IAppender* appender = factory->create(name, args);
    va_end(args);
    return appender;
}

bool registerAppenderFactory(IAppenderFactory* factory) { return theFactories.add(factory); }

int unregisterAppenderFactory(IAppenderFactory* factory) { return theFactories.remove(factory); }
}
