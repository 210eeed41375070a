/*
 * Tests the logger registry end to end through its C entry points. RecordingAppender registers
 * itself on construction and releases itself on destruction, and writes name:text into a shared
 * journal. TracedEvent flags its own destruction so that event ownership can be checked. The
 * fixture resets the registry after each test, which deletes the registered appenders, so tests
 * create them with new and leave them. Logger and appender names are matched without regard to
 * case throughout.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <loglib/logger.h>
#include <oslib/sync.h>

namespace {

// Records what reaches it; enters itself into the registry as every appender does.
class RecordingAppender : public virtual IAppender {
public:
    RecordingAppender(std::string name, std::vector<std::string>* journal, bool* destroyed = nullptr)
        : name_(std::move(name)), journal_(journal), destroyed_(destroyed) {
        // Registration also attaches the appender to the root logger; it returns false when the
        // name is already taken.
        registered_ = registerAppender(this);
    }
    ~RecordingAppender() override {
        // Releasing also detaches it from the root, so a deleted appender is never called. For an
        // unregistered appender, release just returns false.
        releaseAppender(this);
        if (destroyed_) *destroyed_ = true;
    }
    void setLocking(bool) override {}
    void append(ILogEvent* event) override {
        // exchange sets the flag and returns its old value, so true means another call was already
        // inside append.
        if (inside_.exchange(true)) overlapped_ = true;
        journal_->push_back(name_ + ":" + event->getText());
        inside_ = false;
    }
    const char* getName() const override { return name_.c_str(); }
    void setFormat(int) override {}
    bool hasFormat(int) const override { return false; }
    void setLevel(int) override {}
    bool setFilter(ILogFilter*) override { return false; }

    bool registered_ = false;
    // Atomic because several delivering threads may reach append at the same time.
    std::atomic<bool> inside_{false};
    bool overlapped_ = false;

private:
    std::string name_;
    std::vector<std::string>* journal_;
    bool* destroyed_;
};

// An event that tells when it is destroyed.
class TracedEvent : public virtual ILogEvent {
public:
    explicit TracedEvent(bool* destroyed) : destroyed_(destroyed) {}
    // destroyed_ must point to a bool that outlives the event.
    ~TracedEvent() override { *destroyed_ = true; }
    ILogEvent* clone() const override { return nullptr; }
    uint32_t getThreadId() const override { return 0; }
    double getCpuTime() const override { return 0; }
    int64_t getTime() const override { return 0; }
    const char* getText() const override { return "traced"; }
    int getLevel() const override { return 0; }
    ILogEvent* setText(const std::string&) override { return this; }
    ILogEvent* append(const std::string&) override { return this; }
    ILogEvent* append(const char*) override { return this; }
    ILogEvent* append(int) override { return this; }
    ILogEvent* append(long) override { return this; }
    ILogEvent* append(double) override { return this; }

private:
    bool* destroyed_;
};

class Logging : public ::testing::Test {
protected:
    void TearDown() override { resetLoggers(); }
};

TEST_F(Logging, RootIsFoundByNullAndByItsNameInAnyCase) {
    ILogger* root = getLogger(nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->getName(), "kvROOT");
    EXPECT_EQ(getLogger("kvROOT"), root);
    // The root is registered under its own name, and lookup ignores case.
    EXPECT_EQ(getLogger("KVroot"), root);
}

TEST_F(Logging, UnknownNameCreatesALoggerOnceAndItStartsWithoutAppenders) {
    std::vector<std::string> journal;
    RecordingAppender appender("rec", &journal);
    ILogger* model = getLogger("Model");
    ASSERT_NE(model, nullptr);
    // An unknown name creates a separate logger, registered under that name.
    EXPECT_NE(model, getLogger(nullptr));
    EXPECT_EQ(getLogger("MODEL"), model);
    // A new logger has no appenders, unlike the root, so the event is discarded while the send
    // still succeeds.
    EXPECT_TRUE(sendAndDisposeMsg("model", newEventFrm(1, "quiet")));
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(model->addAppender(&appender));
    EXPECT_FALSE(model->addAppender(&appender)) << "one appender of a name per logger";
    EXPECT_TRUE(sendAndDisposeMsg("model", newEventFrm(1, "heard")));
    EXPECT_EQ(journal, std::vector<std::string>{"rec:heard"});
    EXPECT_TRUE(model->removeAppender(&appender));
    EXPECT_FALSE(model->removeAppender(&appender));
}

TEST_F(Logging, EventsCarryTextLevelAndStamps) {
    ILogEvent* event = newEventFrm(2, "line %i", 7);
    EXPECT_STREQ(event->getText(), "line 7");
    EXPECT_EQ(event->getLevel(), 2);
    EXPECT_EQ(event->getThreadId(), kvGetCurrentThreadId());
    // Allows one second between the stamp and this reading.
    EXPECT_LE(std::abs(event->getTime() - static_cast<int64_t>(time(nullptr))), 1);
    EXPECT_GE(event->getCpuTime(), 0.0);

    // Each append returns the event, so the calls chain. 3 and 4L are written with nothing between
    // them, giving "34".
    event->append(" / ")->append(std::string("n="))->append(3)->append(4L)->append(" x=")->append(1.0 / 3);
    EXPECT_STREQ(event->getText(), "line 7 / n=34 x=0.3333333333333333");
    // clone copies the text as it is now, so the later setText on the original does not reach the
    // copy.
    ILogEvent* copy = event->clone();
    event->setText("changed");
    EXPECT_STREQ(copy->getText(), "line 7 / n=34 x=0.3333333333333333");
    EXPECT_EQ(copy->getLevel(), 2);
    // The copy keeps the original's time stamp instead of taking a new one.
    EXPECT_EQ(copy->getTime(), event->getTime());
    delete event;
    delete copy;

    // A null format gives an empty text.
    ILogEvent* empty = newEventFrm(0, nullptr);
    EXPECT_STREQ(empty->getText(), "");
    delete empty;
    std::string text = "from a string";
    ILogEvent* fromString = newEventStr(3, &text);
    EXPECT_STREQ(fromString->getText(), "from a string");
    delete fromString;
    ILogEvent* fromNull = newEventStr(3, nullptr);
    EXPECT_STREQ(fromNull->getText(), "");
    delete fromNull;
}

TEST_F(Logging, LongFormattedTextIsKeptWhole) {
    std::string big(100000, 'x');
    // The measuring first pass sizes the buffer for all 100003 characters plus the terminator.
    ILogEvent* event = newEventFrm(0, "%s|%d", big.c_str(), 42);
    EXPECT_EQ(std::string(event->getText()), big + "|42");
    delete event;
}

TEST_F(Logging, CpuTimeGrowsWithProcessorTimeUsed) {
    ILogEvent* before = newEventFrm(0, "before");
    const clock_t start = clock();
    volatile double sink = 0;
    while (clock() - start < CLOCKS_PER_SEC / 20) sink = sink + 1;
    ILogEvent* after = newEventFrm(0, "after");
    // 0.04 leaves a margin below the 0.05 s spent, for clock granularity.
    EXPECT_GE(after->getCpuTime() - before->getCpuTime(), 0.04);
    EXPECT_GE(getBeginTime(), 0);
    delete before;
    delete after;
}

TEST_F(Logging, AppendersJoinTheRootAndReceiveInNameOrder) {
    std::vector<std::string> journal;
    // Created out of order; the root's map sorts them by name ignoring case, so they run A, b, c.
    auto* b = new RecordingAppender("b", &journal);
    auto* a = new RecordingAppender("A", &journal);
    auto* c = new RecordingAppender("c", &journal);
    EXPECT_TRUE(a->registered_ && b->registered_ && c->registered_);
    EXPECT_TRUE(sendAndDisposeMsg(nullptr, newEventFrm(1, "hello")));
    EXPECT_EQ(journal, (std::vector<std::string>{"A:hello", "b:hello", "c:hello"}));
}

TEST_F(Logging, ASecondAppenderOfTheSameNameStaysOutAndLeavesTheFirstAlone) {
    std::vector<std::string> journal;
    auto* first = new RecordingAppender("console", &journal);
    // The removal checks the pointer as well as the name, so deleting this unregistered one leaves
    // the first attached.
    auto* second = new RecordingAppender("CONSOLE", &journal);
    EXPECT_TRUE(first->registered_);
    EXPECT_FALSE(second->registered_);
    delete second;
    EXPECT_TRUE(sendAndDisposeMsg(nullptr, newEventFrm(1, "once")));
    EXPECT_EQ(journal, std::vector<std::string>{"console:once"});
}

TEST_F(Logging, ReleasedAppenderNoLongerReceivesAndIsNotDestroyedByReset) {
    std::vector<std::string> journal;
    bool destroyed = false;
    RecordingAppender appender("kept", &journal, &destroyed);
    // Release takes the appender out of both the registry and the root; the second release finds
    // nothing.
    EXPECT_TRUE(releaseAppender(&appender));
    EXPECT_FALSE(releaseAppender(&appender));
    sendAndDisposeMsg(nullptr, newEventFrm(1, "unheard"));
    EXPECT_TRUE(journal.empty());
    // Reset deletes only registered appenders, so this stack object survives.
    resetLoggers();
    EXPECT_FALSE(destroyed);
}

TEST_F(Logging, EveryEventHandedOverIsDestroyed) {
    bool destroyed = false;
    // A root without appenders still succeeds, and the event is still freed.
    EXPECT_TRUE(sendAndDisposeMsg(nullptr, new TracedEvent(&destroyed))) << "root without appenders";
    EXPECT_TRUE(destroyed);
    destroyed = false;
    // With no logger of that name the call fails, but it still deletes the event.
    EXPECT_FALSE(sendAndDisposeMsg("never-registered", new TracedEvent(&destroyed)));
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(sendAndDisposeMsg(nullptr, nullptr));
}

TEST_F(Logging, ResetDestroysAppendersAndLoggersAndMakesAFreshRoot) {
    std::vector<std::string> journal;
    bool destroyed = false;
    new RecordingAppender("gone", &journal, &destroyed);
    // Creates and registers a logger that the reset must destroy.
    getLogger("other");
    EXPECT_TRUE(resetLoggers());
    EXPECT_TRUE(destroyed);
    ILogger* root = getLogger(nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->getName(), "kvROOT");
    EXPECT_TRUE(sendAndDisposeMsg(nullptr, newEventFrm(1, "after reset")));
    EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(sendAndDisposeMsg("other", newEventFrm(1, "x"))) << "loggers were destroyed";
}

// A client's own logger, entered into the registry by registerLogger.
class ClientLogger : public virtual ILogger {
public:
    int received = 0;
    const char* getName() const override { return "client"; }
    bool addAppender(IAppender*) override { return false; }
    bool removeAppender(IAppender*) override { return false; }
    // Only counts deliveries; logAndDispose frees the event afterwards.
    bool log(ILogEvent*) override { return ++received, true; }
    bool logAndDispose(ILogEvent* event) override {
        log(event);
        delete event;
        return true;
    }
};

TEST_F(Logging, ClientLoggersCanBeRegisteredAndReleased) {
    ClientLogger client;
    EXPECT_TRUE(registerLogger(&client));
    EXPECT_FALSE(registerLogger(&client)) << "name taken";
    EXPECT_EQ(getLogger("CLIENT"), &client);
    EXPECT_TRUE(sendAndDisposeMsg("client", newEventFrm(0, "x")));
    EXPECT_EQ(client.received, 1);
    // Released before the fixture's reset, which would otherwise delete this stack object.
    EXPECT_TRUE(releaseLogger(&client));
    EXPECT_FALSE(releaseLogger(&client));
    // Once released, the name is unknown and the send fails.
    EXPECT_FALSE(sendAndDisposeMsg("client", newEventFrm(0, "y")));
}

TEST_F(Logging, ReleasedRootStaysTheRootAndIsStillDestroyedByReset) {
    ILogger* root = getLogger(nullptr);
    // Releasing the root removes its registry entry but not its role as root.
    EXPECT_TRUE(releaseLogger(root));
    EXPECT_EQ(getLogger(nullptr), root);
    EXPECT_TRUE(resetLoggers());  // must neither leak nor double-free the released root
    EXPECT_NE(getLogger(nullptr), nullptr);
}

TEST_F(Logging, ConcurrentDeliveriesAreSerialised) {
    std::vector<std::string> journal;
    auto* appender = new RecordingAppender("serial", &journal);
    std::vector<std::thread> threads;
    // Four threads send 500 events each to the root at the same time.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) sendAndDisposeMsg(nullptr, newEventFrm(0, "m%d", i));
        });
    for (auto& t : threads) t.join();
    // 4 × 500 = 2000, so no event was lost and the journal was never written concurrently.
    EXPECT_EQ(journal.size(), 2000u);
    // Synchronisation starts on, so deliveries hold the mutex and never overlap inside append.
    EXPECT_FALSE(appender->overlapped_);
    // Turns synchronisation on explicitly; the call always returns true.
    EXPECT_TRUE(sincroniseLoggers(1));
}

}  // namespace
