/*
 * Shared helpers for the command-file tests. LogCapture records logger events as Message values
 * for as long as it lives. addEveryKind and sampleTree build a tree holding all ten property kinds
 * across three levels. sameProperty and sameTree compare two trees deeply, with an option to treat
 * absent and empty texts alike. chain and depthOf build and measure long single-child chains.
 * OddProperty is a property with a type code that no factory uses.
 */
#pragma once

// Helpers shared by the command-file tests: message capture, a tree holding every kind of
// property, and a deep comparison of trees.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <cmdlib/command.h>
#include <loglib/logger.h>

namespace cmdtest {

using CommandPtr = std::unique_ptr<ICommand>;
using PropertyPtr = std::unique_ptr<IProperty>;

// The defaulted equality lets vectors of messages be checked with EXPECT_EQ, and operator<< prints
// them when such a check fails.
struct Message {
    int level;
    std::string text;
    bool operator==(const Message&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Message& m) { return os << m.level << ":" << m.text; }

// Records every event that reaches the root logger (and any logger it is added to).
class LogCapture : public virtual IAppender {
public:
    // The appender registers itself on construction and releases itself in the destructor, so
    // capture lasts exactly as long as the object.
    explicit LogCapture(std::string name = "cmdlib-test-capture") : name_(std::move(name)) { registerAppender(this); }
    ~LogCapture() override {
        // Removes itself from each logger it was added to before being released, so none of those
        // loggers still holds it afterwards.
        for (ILogger* logger : extra_) logger->removeAppender(this);
        releaseAppender(this);
    }
    // Remembers the logger so the destructor can detach from it.
    void listenTo(const char* loggerName) {
        ILogger* logger = getLogger(loggerName);
        logger->addAppender(this);
        extra_.push_back(logger);
    }
    void setLocking(bool) override {}
    // Copies the level and the text, so nothing keeps the event pointer after the call.
    void append(ILogEvent* event) override { messages.push_back({event->getLevel(), event->getText()}); }
    const char* getName() const override { return name_.c_str(); }
    void setFormat(int) override {}
    bool hasFormat(int) const override { return false; }
    void setLevel(int) override {}
    // Filters are refused, and format and level settings are ignored.
    bool setFilter(ILogFilter*) override { return false; }

    // Events in the order they arrived.
    std::vector<Message> messages;

private:
    std::string name_;
    std::vector<ILogger*> extra_;
};

// One property of every kind, with values that survive the text form's default six digits.
inline void addEveryKind(ICommand* c) {
    // 1e-05 and 123456 each have at most six significant digits.
    const double vd[] = {1, -2.5, 1e-05, 123456};
    const int32_t vi[] = {INT32_MIN, -1, 0, INT32_MAX};
    const int64_t vl[] = {INT64_MIN, 0, INT64_MAX};
    const bool vb[] = {true, false, true};
    // A comma, an empty text and a space each test how the text form separates values.
    const char* vs[] = {"alpha", "with, comma", "", "x y"};
    c->addProperty(newDoubleProperty("d", 0.25));
    c->addProperty(newInt32Property("i", -42));
    c->addProperty(newStringProperty("s", "a value, with comma"));
    c->addProperty(newBoolProperty("b", true));
    c->addProperty(newDoubleSetProperty("vd", 4, vd));
    c->addProperty(newInt32SetProperty("vi", 4, vi));
    c->addProperty(newStringSetProperty("vs", 4, vs));
    c->addProperty(newBoolSetProperty("vb", 3, vb));
    // This value lies outside the int32 range, so it only survives on a 64-bit path.
    c->addProperty(newInt64Property("l", INT64_C(-9000000000)));
    c->addProperty(newInt64SetProperty("vl", 3, vl));
}

// A status-like tree: a root with properties of every kind and two levels of children.
inline CommandPtr sampleTree() {
    // The root holds ten properties. MODEL_INFO holds one property and the INPUT_CREATE child.
    // EMPTY has a sub-kind but neither properties nor children.
    CommandPtr root(newCommand("RSPSRF_STATUS", "Kriging"));
    addEveryKind(root.get());
    ICommand* info = newCommand("MODEL_INFO", "");
    info->addProperty(newStringProperty("factory", "Kriging"));
    ICommand* input = newCommand("INPUT_CREATE", "x1");
    input->addProperty(newDoubleProperty("lower", -1));
    info->addCommand(input);
    root->addCommand(info);
    root->addCommand(newCommand("EMPTY", "sub"));
    return root;
}

// Comparing bytes makes a NaN equal to itself and keeps -0.0 apart from 0.0.
template <typename T>
bool sameBits(const void* a, const void* b) {
    return std::memcmp(a, b, sizeof(T)) == 0;
}

// Compares two properties, doubles bit for bit; an absent string element equals only an
// absent one unless `absentIsEmpty`.
inline ::testing::AssertionResult sameProperty(const IProperty* a, const IProperty* b, bool absentIsEmpty = false) {
    // Uses strcmp directly, so both names must be non-null.
    if (std::strcmp(a->getName(), b->getName()) != 0)
        return ::testing::AssertionFailure() << "name " << a->getName() << " vs " << b->getName();
    if (a->getType() != b->getType()) return ::testing::AssertionFailure() << a->getName() << ": type differs";
    if (a->getSize() != b->getSize()) return ::testing::AssertionFailure() << a->getName() << ": size differs";
    // Size and type already match here, so elements are compared index by index.
    for (size_t i = 0; i < a->getSize(); ++i) {
        const void* x = a->getValue(i);
        const void* y = b->getValue(i);
        bool same = true;
        // A type outside these cases, such as OddProperty's, matches no branch, so its elements
        // count as equal.
        switch (a->getType()) {
            case PT_DOUBLE:
            case PT_VDOUBLE:
                same = sameBits<double>(x, y);
                break;
            case PT_INT:
            case PT_VINT:
                same = sameBits<int32_t>(x, y);
                break;
            case PT_LONG:
            case PT_VLONG:
                same = sameBits<int64_t>(x, y);
                break;
            case PT_BOOL:
            case PT_VBOOL:
                same = *static_cast<const bool*>(x) == *static_cast<const bool*>(y);
                break;
            case PT_STRING:
            case PT_VSTRING: {
                auto* s = static_cast<const char*>(x);
                auto* t = static_cast<const char*>(y);
                // With the option on, a null element is compared as "".
                if (absentIsEmpty) {
                    s = s ? s : "";
                    t = t ? t : "";
                }
                // Two nulls are equal; a null and a text never are.
                same = (!s && !t) || (s && t && std::strcmp(s, t) == 0);
                break;
            }
        }
        if (!same) return ::testing::AssertionFailure() << a->getName() << ": element " << i << " differs";
    }
    return ::testing::AssertionSuccess();
}

// Null-aware: two nulls match, one null never does.
inline bool sameText(const char* a, const char* b) { return (!a && !b) || (a && b && std::strcmp(a, b) == 0); }

// Whole trees, without recursion (some trees under test are very deep).
inline ::testing::AssertionResult sameTree(const ICommand* a, const ICommand* b, bool absentIsEmpty = false) {
    // An explicit stack of pairs replaces recursion. Children are popped last-pushed first, so the
    // walk goes depth-first from the last child.
    std::vector<std::pair<const ICommand*, const ICommand*>> pending{{a, b}};
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        // Null on either side fails.
        if (!x || !y) return ::testing::AssertionFailure() << "missing command";
        const char* xk = x->getKind();
        const char* yk = y->getKind();
        const char* xs = x->getSubKind();
        const char* ys = y->getSubKind();
        if (absentIsEmpty) {
            xk = xk ? xk : "", yk = yk ? yk : "", xs = xs ? xs : "", ys = ys ? ys : "";
        }
        if (!sameText(xk, yk) || !sameText(xs, ys))
            return ::testing::AssertionFailure() << "kind/sub-kind differ at " << (xk ? xk : "(absent)");
        // The counts are checked first, so indexing y with x's counts below stays in range.
        if (x->getNProperties() != y->getNProperties() || x->getNCommands() != y->getNCommands())
            return ::testing::AssertionFailure() << "counts differ at " << (xk ? xk : "(absent)");
        for (size_t i = 0; i < x->getNProperties(); ++i) {
            auto r = sameProperty(x->getProperty(i), y->getProperty(i), absentIsEmpty);
            if (!r) return r;
        }
        for (size_t i = 0; i < x->getNCommands(); ++i) pending.push_back({x->getCommand(i), y->getCommand(i)});
    }
    return ::testing::AssertionSuccess();
}

// A chain of `depth` commands, each the only child of the one before.
inline CommandPtr chain(int depth) {
    // The root counts as the first command, and the loop adds depth - 1 more: chain(3) gives three
    // commands. A depth of 0 or less still returns the root alone.
    CommandPtr root(newCommand("L", nullptr));
    ICommand* at = root.get();
    for (int i = 1; i < depth; ++i) {
        ICommand* child = newCommand("L", nullptr);
        at->addCommand(child);
        at = child;
    }
    return root;
}

inline int depthOf(const ICommand* c) {
    int depth = 0;
    // Follows first children until getCommand(0) gives null, counting each command passed.
    for (; c; c = c->getCommand(0)) ++depth;
    return depth;
}

}  // namespace cmdtest

namespace cmdtest {

// A property of a kind the file forms have no encoding for.
class OddProperty : public virtual IProperty {
public:
    explicit OddProperty(const char* name) : name_(name) {}
    IProperty* clone() const override { return new OddProperty(name_.c_str()); }
    // 42 is none of the codes 0 to 9 that the factories use.
    PropertyType getType() const override { return static_cast<PropertyType>(42); }
    const char* getName() const override { return name_.c_str(); }
    size_t getSize() const override { return 1; }
    // Only index 0 holds a value.
    const void* getValue(size_t index) const override { return index == 0 ? &value_ : nullptr; }
    bool setValue(const void*, size_t) override { return false; }

private:
    std::string name_;
    int value_ = 7;
};

}  // namespace cmdtest
