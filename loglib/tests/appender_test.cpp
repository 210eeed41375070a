/*
 * Tests the built-in appender kinds through the registry. Each appender made by newAppender joins
 * the root logger, so events sent with a null logger name reach it. Console output is captured by
 * swapping std::cout's buffer, and file appenders write into a fresh temporary folder. The fixture
 * resets the registry after each test, which destroys every registered appender, so the tests
 * create appenders without deleting them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>

#include <loglib/logger.h>
#include <oslib/sync.h>
#include <testsupport/tempdir.h>

namespace {

// A file that cannot be opened yields an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A file name in a fresh folder; the file does not exist yet.
class TempFile {
public:
    const char* path() const { return path_.c_str(); }

private:
    testsupport::TempDir dir_;
    // Declared after dir_, so the folder exists before the path is built from it.
    std::string path_ = dir_ / "log.txt";
};

// Redirects standard output into a string while alive.
class CaptureStdout {
public:
    // Keeps the buffer that rdbuf returns so the destructor can put it back.
    CaptureStdout() : saved_(std::cout.rdbuf(captured_.rdbuf())) {}
    ~CaptureStdout() { std::cout.rdbuf(saved_); }
    std::string text() const { return captured_.str(); }

private:
    // Declared before saved_, so it is built before the constructor hands its buffer to std::cout.
    std::stringstream captured_;
    std::streambuf* saved_;
};

class Appenders : public ::testing::Test {
protected:
    // Resetting destroys the registered appenders and rebuilds the root, so no appender from one
    // test hears the next.
    void TearDown() override { resetLoggers(); }
};

TEST_F(Appenders, ConsoleLineHasEveryPartInOrder) {
    CaptureStdout out;
    IAppender* console = newAppender("StdAppender", "console");
    ASSERT_NE(console, nullptr);
    EXPECT_STREQ(console->getName(), "console");
    // Expects the default format 31. The line checked below shows what it yields, in order: level,
    // thread id, time of day, processor seconds and text.
    EXPECT_TRUE(console->hasFormat(31));
    // Level 2 prints as ERROR, and the null logger name sends to the root.
    sendAndDisposeMsg(nullptr, newEventFrm(2, "value %d out of range", 17));
    const std::string tid = std::to_string(kvGetCurrentThreadId());
    EXPECT_TRUE(std::regex_match(
        out.text(),
        std::regex("ERROR:\t\\[" + tid + "\\]\t\\d\\d:\\d\\d:\\d\\d\t\\( [0-9.e+-]+ s \\)\tvalue 17 out of range\n")))
        << out.text();
}

TEST_F(Appenders, FormatBitsChooseTheParts) {
    CaptureStdout out;
    IAppender* console = newAppender("StdAppender", "console");
    console->setFormat(KV_FORMAT_ENTRY);
    // Expected false, since neither the time bit nor the CPU bit is in KV_FORMAT_ENTRY.
    EXPECT_FALSE(console->hasFormat(KV_FORMAT_TIME | KV_FORMAT_CPU));
    sendAndDisposeMsg(nullptr, newEventFrm(1, "only the text"));
    // Format 0 still ends the line, which gives the empty line in the expected output.
    console->setFormat(0);
    sendAndDisposeMsg(nullptr, newEventFrm(1, "nothing"));
    console->setFormat(KV_FORMAT_LEVEL | KV_FORMAT_ENTRY);
    sendAndDisposeMsg(nullptr, newEventFrm(3, "fatal"));
    // Level 3 prints as FATAL ERROR, and a level without a name prints as LEVEL followed by its
    // number.
    sendAndDisposeMsg(nullptr, newEventFrm(9, "odd level"));
    EXPECT_EQ(out.text(), "only the text\n\nFATAL ERROR:\tfatal\nLEVEL 9:\todd level\n");
}

TEST_F(Appenders, MinimumLevelDropsLowerEvents) {
    CaptureStdout out;
    IAppender* console = newAppender("StdAppender", "console");
    console->setFormat(KV_FORMAT_ENTRY);
    // Events below the appender's level are dropped, so only the warning reaches the output.
    console->setLevel(KV_LOG_WARNING);
    sendAndDisposeMsg(nullptr, newEventFrm(KV_LOG_INFO, "info"));
    sendAndDisposeMsg(nullptr, newEventFrm(KV_LOG_WARNING, "warning"));
    EXPECT_EQ(out.text(), "warning\n");
}

TEST_F(Appenders, TextFileAppendsToWhatIsThere) {
    TempFile file;
    // The file already has content, and the text appender must add to it rather than overwrite it.
    std::ofstream(file.path()) << "earlier run\n";
    IAppender* log = newAppender("TxtAppender", "logfile", file.path());
    ASSERT_NE(log, nullptr);
    // The CPU part here is written as "(seconds s)" without inner spaces, unlike the console's "(
    // seconds s )".
    log->setFormat(KV_FORMAT_CPU | KV_FORMAT_ENTRY);
    sendAndDisposeMsg(nullptr, newEventFrm(1, "first"));
    log->setFormat(KV_FORMAT_LEVEL | KV_FORMAT_THREAD | KV_FORMAT_ENTRY);
    sendAndDisposeMsg(nullptr, newEventFrm(0, "second"));
    const std::string tid = std::to_string(kvGetCurrentThreadId());
    EXPECT_TRUE(
        std::regex_match(readFile(file.path()),
                         std::regex("earlier run\n\\([0-9.e+-]+ s\\)\tfirst\nINFO:\t\\[" + tid + "\\]\tsecond\n")))
        << readFile(file.path());
}

TEST_F(Appenders, XmlFileIsASequenceOfLogItems) {
    TempFile file;
    IAppender* xml = newAppender("XmlAppender", "xml", file.path());
    ASSERT_NE(xml, nullptr);
    xml->setFormat(KV_FORMAT_LEVEL | KV_FORMAT_ENTRY | KV_FORMAT_THREAD);
    // The text is expected inside Entry unescaped, and level 1 is written as WARNING.
    sendAndDisposeMsg(nullptr, newEventFrm(1, "a <raw> text"));
    xml->setFormat(0);
    // With format 0, each item is just an empty LogItem element.
    sendAndDisposeMsg(nullptr, newEventFrm(1, "empty"));
    const std::string tid = std::to_string(kvGetCurrentThreadId());
    EXPECT_EQ(readFile(file.path()),
              "\n<LogItem>\n  <ThreadID>" + tid +
                  "</ThreadID>\n  <Level>WARNING</Level>\n  <Entry>a <raw> text</Entry>\n</LogItem>\n"
                  "\n<LogItem>\n</LogItem>\n");
}

TEST_F(Appenders, UnopenableFileWritesNothingQuietly) {
    // A file that cannot be opened still yields an appender; delivery reports success and nothing
    // is written.
    IAppender* log = newAppender("TxtAppender", "logfile", "/no/such/dir/run.log");
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(sendAndDisposeMsg(nullptr, newEventFrm(2, "lost")));
    // The cast makes the variadic argument travel as a pointer.
    IAppender* xml = newAppender("XmlAppender", "xml", static_cast<const char*>(nullptr));
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(sendAndDisposeMsg(nullptr, newEventFrm(2, "lost")));
}

TEST_F(Appenders, UnknownKindsGiveNull) {
    EXPECT_EQ(newAppender(nullptr, "x"), nullptr);
    EXPECT_EQ(newAppender("stdappender", "x"), nullptr) << "kinds are case-sensitive";
    EXPECT_EQ(newAppender("NoSuchAppender", "x"), nullptr);
}

TEST_F(Appenders, OnlyTheFirstOfTwoEqualNamesJoinsTheRoot) {
    CaptureStdout out;
    IAppender* first = newAppender("StdAppender", "console");
    // Same name in another case, so registration refuses it. It never joins the root, and only the
    // first one writes.
    IAppender* second = newAppender("StdAppender", "CONSOLE");
    first->setFormat(KV_FORMAT_ENTRY);
    second->setFormat(KV_FORMAT_ENTRY);
    sendAndDisposeMsg(nullptr, newEventFrm(1, "once"));
    EXPECT_EQ(out.text(), "once\n");
    delete second;  // not registered: the client owns it
    sendAndDisposeMsg(nullptr, newEventFrm(1, "still"));
    EXPECT_EQ(out.text(), "once\nstill\n");
}

TEST_F(Appenders, DestroyedAppenderLeavesTheRoot) {
    CaptureStdout out;
    IAppender* console = newAppender("StdAppender", "console");
    // Deleting a registered appender takes it out of the registry and the root. The send still
    // succeeds, with nobody listening.
    delete console;
    EXPECT_TRUE(sendAndDisposeMsg(nullptr, newEventFrm(1, "nobody listens")));
    EXPECT_EQ(out.text(), "");
}

TEST_F(Appenders, SecondFilterIsRefused) {
    IAppender* console = newAppender("StdAppender", "console");
    ILogFilter* first = newLogFilter("Occurrence", 1, 10, 5, 0.9);
    // Filter kinds ignore case, so "frequence" still makes a filter.
    ILogFilter* second = newLogFilter("frequence", 1, 10, 1000, 0.9);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(console->setFilter(first));
    // Refused because the appender already holds a filter.
    EXPECT_FALSE(console->setFilter(second));
    delete second;  // still ours
}

TEST_F(Appenders, OccurrenceFilterOnTheConsoleAsTheEvaluatorSetsItUp) {
    CaptureStdout out;
    IAppender* console = newAppender("StdAppender", "stdAppender");
    console->setFormat(KV_FORMAT_ENTRY);
    // The arguments are minimum level 1, capacity 10, limit 5 and similarity 0.9.
    console->setFilter(newLogFilter("Occurrence", 1, 10, 5, 0.9));
    // The seven messages differ only in their number, so they count as similar. Five pass, the
    // sixth carries the suppression notice and the seventh is dropped.
    for (int i = 0; i < 7; ++i) sendAndDisposeMsg(nullptr, newEventFrm(1, "Value %d out of range", i));
    sendAndDisposeMsg(nullptr, newEventFrm(0, "Value 0 out of range"));  // INFO is never filtered
    std::string expected;
    for (int i = 0; i < 5; ++i) expected += "Value " + std::to_string(i) + " out of range\n";
    expected +=
        "Value 5 out of range - more than 5 similar messages encountered. Suppressing similar messages for a "
        "while.\nValue 0 out of range\n";
    EXPECT_EQ(out.text(), expected);
}

// A client's own appender kind.
class ClientFactory : public virtual IAppenderFactory {
public:
    const char* getKind() const override { return "ClientAppender"; }
    // Receives the arguments that follow the kind and name; this factory reads one int and makes
    // nothing.
    IAppender* create(const char* name, va_list args) override {
        lastName = name;
        lastArgument = va_arg(args, int);
        return nullptr;
    }
    std::string lastName;
    int lastArgument = 0;
};

TEST_F(Appenders, ClientFactoriesAreCalledWithTheRemainingArguments) {
    ClientFactory factory;
    EXPECT_TRUE(registerAppenderFactory(&factory));
    EXPECT_FALSE(registerAppenderFactory(&factory));
    EXPECT_EQ(newAppender("ClientAppender", "mine", 42), nullptr);
    EXPECT_EQ(factory.lastName, "mine");
    EXPECT_EQ(factory.lastArgument, 42);
    // Returns how many registrations were removed: one the first time, then zero.
    EXPECT_EQ(unregisterAppenderFactory(&factory), 1);
    EXPECT_EQ(unregisterAppenderFactory(&factory), 0);
    // The kind is unknown once unregistered, so the factory is not called and lastArgument stays
    // 42.
    EXPECT_EQ(newAppender("ClientAppender", "mine", 1), nullptr);
    EXPECT_EQ(factory.lastArgument, 42);
}

}  // namespace
