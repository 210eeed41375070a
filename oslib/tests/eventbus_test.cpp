/*
 * Tests named event buses and bus connections: lookup by exact name, prefix matching of
 * subscriptions, and refusal of events without name or data. It also covers in-order asynchronous
 * delivery on a managed dispatch thread, synchronous delivery on the sender's thread, and removal
 * of subscribers while events are queued or being delivered. Recorder collects each notification's
 * name, data pointer and thread under its own mutex and wakes waitForCount, so tests can wait for
 * asynchronous arrivals and read copies afterwards. Each test gets its own bus through OWN_BUS,
 * since buses are never destroyed and a shared one would carry subscribers from one test into the
 * next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <oslib/eventbus.h>
#include <oslib/sync.h>
#include <oslib/thread.h>

namespace {

using namespace sys::eventbus;

// Records what reaches it, and on which thread.
class Recorder : public IEventSubscriber {
public:
    void notify(const char* eventName, void* data) override {
        std::lock_guard<std::mutex> guard(m_);
        names_.push_back(eventName);
        data_.push_back(data);
        threadIds_.push_back(kvGetCurrentThreadId());
        // Kept so tests can reach the dispatch thread's managed object, to check it or to suspend
        // it.
        managedThread_ = kvGetCurrentThread();
        arrived_.notify_all();
    }
    bool waitForCount(size_t n, unsigned ms = 5000) {
        std::unique_lock<std::mutex> lock(m_);
        // The predicate guards against spurious wakeups and against counts already reached before
        // the wait began; false means the timeout passed first.
        return arrived_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return names_.size() >= n; });
    }
    std::vector<std::string> names() {
        std::lock_guard<std::mutex> guard(m_);
        return names_;
    }
    std::vector<void*> data() {
        std::lock_guard<std::mutex> guard(m_);
        return data_;
    }
    std::vector<uint32_t> threadIds() {
        std::lock_guard<std::mutex> guard(m_);
        return threadIds_;
    }
    IThread* managedThread() {
        std::lock_guard<std::mutex> guard(m_);
        return managedThread_;
    }

private:
    std::mutex m_;
    std::condition_variable arrived_;
    std::vector<std::string> names_;
    std::vector<void*> data_;
    std::vector<uint32_t> threadIds_;
    IThread* managedThread_ = nullptr;
};

int payload = 42;

// Every test uses a bus of its own: buses live as long as the library.
IEventBus* busFor(const ::testing::TestInfo* test) {
    // Names the bus after the suite and test, e.g. "EventBus.IsFoundByExactName", so no two tests
    // share one.
    return kvGetEventBus((std::string(test->test_suite_name()) + "." + test->name()).c_str());
}
#define OWN_BUS busFor(::testing::UnitTest::GetInstance()->current_test_info())

TEST(EventBus, IsFoundByExactName) {
    EXPECT_EQ(kvGetEventBus(nullptr), nullptr);
    IEventBus* bus = kvGetEventBus("registry-bus");
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(kvGetEventBus("registry-bus"), bus);
    // Names are compared case-sensitively: a differently cased name gives another bus.
    EXPECT_NE(kvGetEventBus("REGISTRY-BUS"), bus);
    EXPECT_STREQ(bus->getName(), "registry-bus");
    EXPECT_TRUE(kvIsEventBus(bus));
    EXPECT_FALSE(kvIsEventBus(nullptr));
    EXPECT_EQ(kvNewBusConnection(nullptr), nullptr);
}

TEST(EventBus, PrefixesSelectEventsAndSendersNeverHearThemselves) {
    struct Case {
        const char* prefix;
        const char* event;
        bool delivered;
    };
    const Case cases[] = {
        {"", "anything", true}, {nullptr, "x", true}, {"ab", "abc", true},  {"ab", "ab", true},
        {"ab", "a", false},     {"ab", "b", false},   {"ab", "xab", false}, {"AB", "abc", false},
    };
    IEventBus* bus = OWN_BUS;
    for (const Case& c : cases) {
        Recorder receiver, sender;
        ASSERT_TRUE(bus->subscribe(&receiver, c.prefix));
        // The sender passes itself to send, so an empty list for it below shows the bus skips the
        // sender even when its prefix matches.
        ASSERT_TRUE(bus->subscribe(&sender, ""));
        EXPECT_TRUE(bus->send(&sender, c.event, &payload, true));
        EXPECT_EQ(receiver.names().size(), c.delivered ? 1u : 0u)
            << "prefix '" << (c.prefix ? c.prefix : "(null)") << "', event " << c.event;
        EXPECT_TRUE(sender.names().empty()) << "the sender is subscribed to everything";
        EXPECT_TRUE(bus->removeSubscriber(&receiver));
        EXPECT_TRUE(bus->removeSubscriber(&sender));
    }

    // A set matches if any member does; with no member left nothing arrives.
    Recorder r;
    bus->subscribe(&r, "abc");
    bus->subscribe(&r, "x");
    // Sent with no sender; "xyz" matches the prefix "x", while "abd" matches neither "abc" nor
    // "x".
    bus->send(nullptr, "xyz", &payload, true);
    bus->send(nullptr, "abd", &payload, true);
    EXPECT_EQ(r.names(), std::vector<std::string>{"xyz"});
    EXPECT_TRUE(bus->unsubscribe(&r, "x"));
    EXPECT_FALSE(bus->unsubscribe(&r, "x")) << "no longer there";
    EXPECT_TRUE(bus->unsubscribe(&r, "abc"));
    EXPECT_FALSE(bus->removeSubscriber(&r)) << "left with its last prefix";
}

TEST(EventBus, RefusesEventsWithoutNameOrData) {
    IEventBus* bus = OWN_BUS;
    Recorder r;
    bus->subscribe(&r, "");
    for (bool sync : {true, false}) {
        // A null name, an empty name and null data are each refused, whether the send is
        // synchronous or not.
        EXPECT_FALSE(bus->send(nullptr, nullptr, &payload, sync));
        EXPECT_FALSE(bus->send(nullptr, "", &payload, sync));
        EXPECT_FALSE(bus->send(nullptr, "e", nullptr, sync));
    }
    EXPECT_FALSE(bus->subscribe(nullptr, "e"));
    // An asynchronous marker after the refused ones is the first and only arrival.
    EXPECT_TRUE(bus->send(nullptr, "marker", &payload, false));
    ASSERT_TRUE(r.waitForCount(1));
    EXPECT_EQ(r.names(), std::vector<std::string>{"marker"});
    bus->removeSubscriber(&r);
}

TEST(EventBus, AsynchronousEventsArriveInOrderOnTheDispatchThread) {
    IEventBus* bus = OWN_BUS;
    Recorder r;
    bus->subscribe(&r, "tick");
    // Each event carries the address of its own element, so the data order can be checked against
    // the send order.
    std::vector<int> values(200);
    for (size_t i = 0; i < values.size(); ++i) {
        std::string name = "tick" + std::to_string(i);
        ASSERT_TRUE(bus->send(nullptr, name.c_str(), &values[i], false));
    }  // the bus keeps its own copy of every name
    // All 200 must arrive, in the order sent, within the default five seconds.
    ASSERT_TRUE(r.waitForCount(values.size()));
    const auto names = r.names();
    const auto data = r.data();
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(names[i], "tick" + std::to_string(i));
        EXPECT_EQ(data[i], &values[i]);
    }
    const uint32_t dispatcher = r.threadIds().front();
    EXPECT_NE(dispatcher, kvGetCurrentThreadId());
    ASSERT_NE(r.managedThread(), nullptr) << "the dispatch thread is a managed thread";
    EXPECT_EQ(r.managedThread()->getThreadId(), dispatcher);

    Recorder syncReceiver;
    bus->subscribe(&syncReceiver, "now");
    bus->send(nullptr, "now", &payload, true);
    // A synchronous send notifies on the caller's thread, not on the dispatcher.
    EXPECT_EQ(syncReceiver.threadIds(), std::vector<uint32_t>{kvGetCurrentThreadId()});
    bus->removeSubscriber(&syncReceiver);
    bus->removeSubscriber(&r);
}

// Holds the dispatcher suspended while events queue up, then lets a marker through:
// the queue is in order, so once the marker arrives everything sent before it has.
TEST(EventBus, UnsubscribingDropsQueuedEventsItNoLongerMatches) {
    IEventBus* bus = OWN_BUS;
    Recorder probe, leaving, narrowing, marker;
    bus->subscribe(&probe, "probe");
    bus->send(nullptr, "probe", &payload, false);
    ASSERT_TRUE(probe.waitForCount(1));
    // The probe's first delivery reveals the dispatch thread, which the test then suspends.
    IThread* dispatcher = probe.managedThread();
    ASSERT_NE(dispatcher, nullptr);

    bus->subscribe(&leaving, "e");
    bus->subscribe(&narrowing, "e.a");
    bus->subscribe(&narrowing, "e.b");
    bus->subscribe(&marker, "marker");
    // While suspended, the dispatcher takes nothing from the queue, so e.a1, e.b1 and the marker
    // wait there during the removals below.
    ASSERT_EQ(dispatcher->suspend(1000), KV_THREAD_SUSPENDED);
    bus->send(nullptr, "e.a1", &payload, false);
    bus->send(nullptr, "e.b1", &payload, false);
    EXPECT_TRUE(bus->removeSubscriber(&leaving));
    EXPECT_TRUE(bus->unsubscribe(&narrowing, "e.a"));
    bus->send(nullptr, "marker", &payload, false);
    EXPECT_EQ(dispatcher->resume(), KV_THREAD_RUNNING);

    ASSERT_TRUE(marker.waitForCount(1));
    EXPECT_TRUE(leaving.names().empty());
    // e.a1 was queued while narrowing still had "e.a", yet it is dropped at dispatch; e.b1 still
    // matches "e.b".
    EXPECT_EQ(narrowing.names(), std::vector<std::string>{"e.b1"});
    for (IEventSubscriber* s : std::vector<IEventSubscriber*>{&probe, &narrowing, &marker}) bus->removeSubscriber(s);
}

TEST(EventBus, SubscriberMayLeaveFromInsideItsNotification) {
    IEventBus* bus = OWN_BUS;
    struct Leaver : Recorder {
        IEventBus* bus = nullptr;
        void notify(const char* name, void* data) override {
            Recorder::notify(name, data);
            // Removing itself mid-delivery must neither break the delivery to the other subscriber
            // nor let "twice" reach either of them.
            bus->removeSubscriber(this);
        }
    };
    Leaver first, second;
    first.bus = second.bus = bus;
    bus->subscribe(&first, "");
    bus->subscribe(&second, "");
    EXPECT_TRUE(bus->send(nullptr, "once", &payload, true));
    EXPECT_TRUE(bus->send(nullptr, "twice", &payload, true));
    EXPECT_EQ(first.names(), std::vector<std::string>{"once"});
    EXPECT_EQ(second.names(), std::vector<std::string>{"once"});
}

TEST(BusConnection, ForwardsToItsClientsByPrefixButNotItsOwnEvents) {
    IEventBus* bus = OWN_BUS;
    std::unique_ptr<IBusConnection> left(kvNewBusConnection(bus)), right(kvNewBusConnection(bus));
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->getBus(), bus);
    Recorder x, y, outside;
    ASSERT_TRUE(left->subscribe(&x, "x"));
    ASSERT_TRUE(left->subscribe(&y, "y"));
    bus->subscribe(&outside, "");

    EXPECT_TRUE(right->send("x1", &payload, true));
    EXPECT_TRUE(right->send("y1", &payload, true));
    EXPECT_TRUE(right->send("z1", &payload, true));
    // z1 matches no client prefix of left, so neither x nor y gets it.
    EXPECT_EQ(x.names(), std::vector<std::string>{"x1"});
    EXPECT_EQ(y.names(), std::vector<std::string>{"y1"});

    EXPECT_TRUE(left->send("x2", &payload, true));
    EXPECT_EQ(x.names().size(), 1u) << "what a connection sends does not come back to it";
    // The plain bus subscriber hears everything, including what the connections send.
    EXPECT_EQ(outside.names(), (std::vector<std::string>{"x1", "y1", "z1", "x2"}));

    // A prefix that another client still uses stays subscribed on the bus.
    ASSERT_TRUE(left->subscribe(&y, "x"));
    EXPECT_TRUE(left->unsubscribe(&x, "x"));
    EXPECT_FALSE(left->unsubscribe(&x, "x"));
    right->send("x3", &payload, false);
    // y's second arrival is x3, after y1; x still has only x1.
    ASSERT_TRUE(y.waitForCount(2));
    EXPECT_EQ(y.names().back(), "x3");
    EXPECT_EQ(x.names().size(), 1u);

    EXPECT_TRUE(left->removeSubscriber(&y));
    EXPECT_FALSE(left->removeSubscriber(&y));
    left.reset();  // leaves the bus; later events must not reach the dead connection
    right->send("x4", &payload, true);
    // Six arrivals in all: x1, y1, z1, x2, x3 and x4, including the asynchronous x3.
    ASSERT_TRUE(outside.waitForCount(6));
    EXPECT_EQ(y.names().size(), 2u);
    bus->removeSubscriber(&outside);
}

}  // namespace
