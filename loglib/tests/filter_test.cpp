/*
 * Tests the log filters in isolation, using events whose processor time and level the test
 * chooses. A filter returns one of three things: the same event, a new heap event with a notice
 * appended (which the caller deletes), or null when it suppresses the event. pass turns these into
 * an Outcome and optionally reports the resulting text. The Occurrence kind counts similar
 * messages against a limit. The Frequence kind suppresses similar messages that arrive too close
 * together in processor time.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <loglib/appender.h>

namespace {

// An event whose processor time the test sets.
class TimedEvent : public virtual ILogEvent {
public:
    // Processor time is set by the test, so the Frequence interval can be exercised without
    // waiting.
    TimedEvent(std::string text, double cpu, int level = 1) : text_(std::move(text)), cpu_(cpu), level_(level) {}
    ILogEvent* clone() const override { return new TimedEvent(*this); }
    uint32_t getThreadId() const override { return 1; }
    double getCpuTime() const override { return cpu_; }
    int64_t getTime() const override { return 0; }
    const char* getText() const override { return text_.c_str(); }
    int getLevel() const override { return level_; }
    ILogEvent* setText(const std::string& t) override { return text_ = t, this; }
    ILogEvent* append(const std::string& t) override { return text_ += t, this; }
    ILogEvent* append(const char* t) override { return text_ += t, this; }
    ILogEvent* append(int v) override { return text_ += std::to_string(v), this; }
    ILogEvent* append(long v) override { return text_ += std::to_string(v), this; }
    ILogEvent* append(double v) override { return text_ += std::to_string(v), this; }

private:
    std::string text_;
    double cpu_;
    int level_;
};

enum class Outcome { Same, Changed, Suppressed };

// Runs one event through the filter and says what became of it (and the new text).
Outcome pass(ILogFilter& filter, const std::string& text, double cpu = 0, int level = 1,
             std::string* written = nullptr) {
    // The event lives on the stack, so only a result different from it may be deleted.
    TimedEvent event(text, cpu, level);
    ILogEvent* result = filter.filter(&event);
    if (!result) return Outcome::Suppressed;
    // The text is copied before a changed result is deleted.
    if (written) *written = result->getText();
    // Identity, not text, tells Same from Changed.
    if (result == &event) return Outcome::Same;
    delete result;
    return Outcome::Changed;
}

std::unique_ptr<ILogFilter> make(const char* kind, int minLevel, int capacity, int limit, double similarity) {
    return std::unique_ptr<ILogFilter>(newLogFilter(kind, minLevel, capacity, limit, similarity));
}

TEST(Filters, KindsAreRecognisedWithoutCase) {
    EXPECT_NE(make("OCCURRENCE", 1, 10, 5, 0.9), nullptr);
    EXPECT_NE(make("Frequence", 1, 10, 5, 0.9), nullptr);
    EXPECT_EQ(make("Frequency", 1, 10, 5, 0.9), nullptr);
    EXPECT_EQ(make(nullptr, 1, 10, 5, 0.9), nullptr);
}

TEST(Filters, SignaturesIgnoreNumbersAndQuotedSections) {
    // Similar pairs share a shape at a threshold just below 1; the others do not.
    struct Case {
        const char* first;
        const char* second;
        bool similar;
    } cases[] = {
        {"Value 5 out of range", "Value 17 out of range", true},
        {"File 'a.rss' missing", "File 'other/name.rss' missing", true},
        {"File \"a\" missing", "file \"b\" MISSING!", true},
        {"Value out of range", "Range out of value", false},
        {"123", "456", false},  // two empty signatures never match
        {"unterminated 'quote is skipped", "unterminated 'to the end", true},
    };
    for (const Case& c : cases) {
        // With limit 1000, the first message is expected to pass unchanged.
        auto filter = make("Occurrence", 0, 10, 1000, 0.999);
        EXPECT_EQ(pass(*filter, c.first), Outcome::Same);
        std::string written;
        pass(*filter, c.second, 0, 1, &written);
        // A similar second message counts against the first; a distinct one is remembered.
        auto again = make("Occurrence", 0, 10, 1, 0.999);
        pass(*again, c.first);
        // With limit 1, a second similar message exceeds the limit and comes back Changed with the
        // notice. A distinct one passes as Same.
        EXPECT_EQ(pass(*again, c.second) == Outcome::Changed, c.similar) << c.first << " / " << c.second;
    }
}

TEST(Filters, OccurrenceLimitLetsTheFirstAndFiveMoreThrough) {
    auto filter = make("Occurrence", 1, 10, 5, 0.9);
    std::vector<Outcome> seen;
    std::string sixth;
    // Only the sixth result's text is captured, since that is where the notice is expected.
    for (int i = 0; i < 7; ++i) seen.push_back(pass(*filter, "Same warning", 0, 1, i == 5 ? &sixth : nullptr));
    EXPECT_EQ(seen, (std::vector<Outcome>{Outcome::Same, Outcome::Same, Outcome::Same, Outcome::Same, Outcome::Same,
                                          Outcome::Changed, Outcome::Suppressed}));
    EXPECT_EQ(sixth,
              "Same warning - more than 5 similar messages encountered. Suppressing similar messages for a while.");
    // Level 0 is below the minimum level 1, so the event passes untouched even while this shape is
    // suppressed.
    EXPECT_EQ(pass(*filter, "Same warning", 0, 0), Outcome::Same) << "below the minimum level";
}

TEST(Filters, ForgottenShapeIsWrittenAgain) {
    auto filter = make("Occurrence", 1, 10, 1, 0.9);
    // With limit 1, the first passes, the second gets the notice and the third is suppressed.
    pass(*filter, "repeated");
    EXPECT_EQ(pass(*filter, "repeated"), Outcome::Changed);
    EXPECT_EQ(pass(*filter, "repeated"), Outcome::Suppressed);
    const char* others[] = {"alpha",   "bravo", "charlie", "delta", "echo",
                            "foxtrot", "golf",  "hotel",   "india", "juliet"};
    // Ten distinct shapes fill the capacity of 10 and push out the oldest one.
    for (const char* other : others) EXPECT_EQ(pass(*filter, other), Outcome::Same);
    EXPECT_EQ(pass(*filter, "repeated"), Outcome::Same) << "pushed out by ten newer shapes";
}

TEST(Filters, FrequenceSuppressesRepeatsWithinTheInterval) {
    // Limit 1000 keeps the occurrence count out of the way, so only timing decides.
    auto filter = make("Frequence", 1, 10, 1000, 0.9);
    std::string second;
    EXPECT_EQ(pass(*filter, "busy", 0.0), Outcome::Same);
    // 0.2 s after the first is too soon, so the notice is appended once. The repeat at 0.4 s is
    // then dropped.
    EXPECT_EQ(pass(*filter, "busy", 0.2, 1, &second), Outcome::Changed);
    EXPECT_EQ(second, "busy - too frequent similar messages. Suppressing similar messages for a while.");
    EXPECT_EQ(pass(*filter, "busy", 0.4), Outcome::Suppressed);
    // 1.5 s is more than a second past both 0.2 s and 0.4 s, so the same text passes again.
    EXPECT_EQ(pass(*filter, "busy", 1.5), Outcome::Same) << "more than a second later";
}

}  // namespace
