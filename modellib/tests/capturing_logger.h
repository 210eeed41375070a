#pragma once

#include <string>
#include <vector>

#include <loglib/logger.h>

namespace test {

// A logger that keeps the level and text of every event it is given.
class CapturingLogger : public ILogger {
public:
    struct Event {
        int level;
        std::string text;
    };

    const char* getName() const override { return "capture"; }
    bool addAppender(IAppender*) override { return false; }
    bool removeAppender(IAppender*) override { return false; }
    bool log(ILogEvent* event) override {
        if (!event) return false;
        events.push_back({event->getLevel(), event->getText()});
        return true;
    }
    bool logAndDispose(ILogEvent* event) override {
        const bool logged = log(event);
        delete event;
        return logged;
    }

    std::vector<Event> events;
};

}  // namespace test
