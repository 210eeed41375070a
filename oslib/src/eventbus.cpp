/*
 * Named event buses hand an opaque data pointer to each subscriber with a prefix that starts the
 * event name. Connections let several clients share one bus subscription. kvGetEventBus makes each
 * bus once and starts its dispatch thread. send either calls subscribers at once under the bus
 * mutex or queues one item per receiver, which run delivers one at a time. Locks are taken in one
 * order: a connection's configuration mutex, then the bus mutex, then the queue mutex or a
 * connection's delivery mutex.
 */
#include <oslib/eventbus.h>

#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <oslib/sync.h>
#include <oslib/thread.h>

namespace sys::eventbus {

namespace {

// Shorter prefixes first, equal lengths in byte order.
struct ShorterFirst {
    // The empty prefix sorts first and lengths rise, so matches can stop early. For example, {"b",
    // "ab", ""} is ordered "", "b", "ab".
    bool operator()(const std::string& a, const std::string& b) const {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
};
using PrefixSet = std::set<std::string, ShorterFirst>;

// Example: with {"net.", "net.up"} the event "net.up" matches at "net.". The event "ne" stops at
// "net.", which is longer than the event.
bool matches(const PrefixSet& prefixes, const char* name) {
    const std::string_view event(name);
    for (const std::string& prefix : prefixes) {
        if (prefix.empty()) return true;
        if (prefix.size() > event.size()) return false;  // all later ones are longer
        if (event.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

// Scoped hold of an oslib mutex (with the lock notification of managed threads).
class Held {
public:
    // The mutex is held only if it was got within timeoutMs. Callers that pass a finite timeout
    // must test the object.
    Held(kvHandle mutex, unsigned timeoutMs) : mutex_(mutex), held_(kvWaitForMutex(mutex, timeoutMs)) {}
    ~Held() {
        if (held_) kvReleaseMutex(mutex_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    explicit operator bool() const { return held_; }

private:
    kvHandle mutex_;
    bool held_;
};

}  // namespace

// One queued asynchronous delivery.
struct EventDispatcher {
    IEventSubscriber* subscriber;
    void* data;
    // A copy, so a queued item does not depend on the caller's string after send returns.
    std::string name;
};

class EventBus : public virtual IEventBus, public KvThread {
public:
    explicit EventBus(const char* name)
        : name_(name), wake_(kvCreateEvent()), busMutex_(kvCreateMutex()), queueMutex_(kvCreateMutex()) {}

    ~EventBus() override {
        // Dispatch ends before connections are told, so no queued delivery runs while their bus
        // pointers are cleared.
        endDispatch();
        {
            Held bus(busMutex_, kvInfinite);
            for (IBusInternalConnection* connection : connections_) connection->busClosing();
        }
        kvCloseEvent(wake_);
        kvCloseMutex(busMutex_);
        kvCloseMutex(queueMutex_);
    }

    // False when the dispatch thread does not end: the object must then stay alive.
    bool endDispatch() {
        // A thread that never started needs nothing. A running thread gets stop and a thread in
        // any other unfinished state gets terminate. The signal wakes a run waiting on wake_, and
        // join then waits up to kDispatchEndMs.
        const uint32_t state = getState();
        if (state == KV_THREAD_CREATED) return true;
        if (state == KV_THREAD_RUNNING)
            stop(0);
        else if (state != KV_THREAD_ENDED)
            terminate();
        kvSignalEvent(wake_);
        return join(kDispatchEndMs);
    }

    const char* getName() override { return name_.c_str(); }

    bool send(IEventSubscriber* sender, const char* eventName, void* data, bool synchronous) override {
        if (!eventName || !*eventName || !data) return false;
        Held bus(busMutex_, kvInfinite);
        if (!bus) return false;
        std::vector<IEventSubscriber*> receivers;
        // A sender never receives its own event.
        for (const auto& [subscriber, prefixes] : subscriptions_)
            if (subscriber != sender && matches(prefixes, eventName)) receivers.push_back(subscriber);
        if (synchronous) {
            // A subscriber may change the subscriptions from inside notify (same thread,
            // the mutex is recursive): each receiver is checked again before its turn.
            for (IEventSubscriber* subscriber : receivers) {
                auto it = subscriptions_.find(subscriber);
                if (it != subscriptions_.end() && matches(it->second, eventName)) subscriber->notify(eventName, data);
            }
        } else if (!receivers.empty()) {
            {
                // Every receiver gets its own item carrying the same data pointer. The queue mutex
                // is taken inside the bus mutex, as run and dropQueued also do.
                Held queue(queueMutex_, kvInfinite);
                for (IEventSubscriber* subscriber : receivers)
                    queue_.push_back(EventDispatcher{subscriber, data, eventName});
            }
            kvSignalEvent(wake_);
        }
        return true;
    }

    bool subscribe(IEventSubscriber* subscriber, const char* prefix) override {
        if (!subscriber) return false;
        Held bus(busMutex_, kvInfinite);
        // A null prefix is stored as the empty prefix, which matches every event. The same prefix
        // twice keeps one entry.
        subscriptions_[subscriber].insert(prefix ? prefix : "");
        return true;
    }

    bool unsubscribe(IEventSubscriber* subscriber, const char* prefix) override {
        Held bus(busMutex_, kvInfinite);
        auto it = subscriptions_.find(subscriber);
        if (it == subscriptions_.end() || it->second.erase(prefix ? prefix : "") == 0) return false;
        // With no prefix left the subscriber is forgotten and all its queued items go; otherwise
        // only items its remaining prefixes no longer match go.
        if (it->second.empty()) {
            subscriptions_.erase(it);
            dropQueued(subscriber, nullptr);
        } else {
            dropQueued(subscriber, &it->second);
        }
        return true;
    }

    bool removeSubscriber(IEventSubscriber* subscriber) override {
        Held bus(busMutex_, kvInfinite);
        if (subscriptions_.erase(subscriber) == 0) return false;
        dropQueued(subscriber, nullptr);
        return true;
    }

    void attach(IBusInternalConnection* connection) {
        Held bus(busMutex_, kvInfinite);
        connections_.insert(connection);
    }

    void detach(IBusInternalConnection* connection) {
        Held bus(busMutex_, kvInfinite);
        connections_.erase(connection);
    }

protected:
    void setState(uint32_t state) override { recordState(state); }

    // Suspension is not a reason to leave the loop: a suspended dispatcher goes on
    // where it stopped once resumed.
    void run() override {
        // Each pass delivers at most one item. The waits for wake_ and for the bus mutex are
        // bounded by kWaitMs, so the state check comes round again. The queue is checked again
        // under its mutex because it may have been drained meanwhile. notify runs under the bus
        // mutex, so a subscriber cannot be removed between dequeue and delivery.
        for (;;) {
            const uint32_t state = getState();
            if (state == KV_THREAD_STOPPING || state == KV_THREAD_ENDED) break;
            if (queueEmpty()) kvWaitForEvent(wake_, kWaitMs);
            Held bus(busMutex_, kWaitMs);
            if (!bus) continue;
            EventDispatcher item;
            {
                Held queue(queueMutex_, kvInfinite);
                if (queue_.empty()) continue;
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            item.subscriber->notify(item.name.c_str(), item.data);
        }
    }

private:
    static constexpr unsigned kWaitMs = 500;
    static constexpr unsigned kDispatchEndMs = 5000;

    bool queueEmpty() {
        Held queue(queueMutex_, kvInfinite);
        return queue_.empty();
    }

    // Caller holds the bus mutex. With `remaining`, only the events those prefixes no
    // longer match are dropped.
    void dropQueued(IEventSubscriber* subscriber, const PrefixSet* remaining) {
        Held queue(queueMutex_, kvInfinite);
        queue_.remove_if([&](const EventDispatcher& item) {
            // Example: a subscriber left with {"net."} keeps a queued "net.up" but loses a queued
            // "disk.full".
            return item.subscriber == subscriber && (!remaining || !matches(*remaining, item.name.c_str()));
        });
    }

    std::string name_;
    kvHandle wake_;
    kvHandle busMutex_;
    kvHandle queueMutex_;
    std::map<IEventSubscriber*, PrefixSet> subscriptions_;
    std::set<IBusInternalConnection*> connections_;
    std::list<EventDispatcher> queue_;
};

namespace {

// Bus names are exact (case-sensitive). The buses live until oslib is unloaded; their
// dispatch threads are ended then.
class EventBusManager {
public:
    static EventBusManager& instance() {
        static EventBusManager manager;
        return manager;
    }

    ~EventBusManager() {
        // A bus whose thread did not end in time is left allocated, since its thread may still use
        // it.
        for (auto& [name, bus] : buses_)
            if (bus->endDispatch()) delete bus;
        kvCloseMutex(mutex_);
    }

    EventBus* get(const char* name) {
        Held guard(mutex_, kvInfinite);
        auto it = buses_.find(name);
        if (it != buses_.end()) return it->second;
        // Creation happens under the manager mutex, so two callers with one name get the same bus.
        auto* bus = new EventBus(name);
        bus->start(false);
        buses_.emplace(name, bus);
        return bus;
    }

    // Compares against every bus made here, so kvNewBusConnection only casts pointers this manager
    // handed out.
    bool holds(IEventBus* bus) {
        Held guard(mutex_, kvInfinite);
        for (const auto& entry : buses_)
            if (static_cast<IEventBus*>(entry.second) == bus) return true;
        return false;
    }

private:
    kvHandle mutex_ = kvCreateMutex();
    std::map<std::string, EventBus*> buses_;
};

class BusConnection : public virtual IBusConnection, public virtual IBusInternalConnection {
public:
    // Registering lets the bus clear bus_ through busClosing if the bus is destroyed first.
    explicit BusConnection(EventBus* bus) : bus_(bus) { bus_->attach(this); }

    ~BusConnection() override {
        {
            // Held so that no subscription change runs during teardown. Once the bus is gone there
            // is nothing to remove.
            Held config(configMutex_, kvInfinite);
            if (EventBus* bus = currentBus()) {
                bus->removeSubscriber(this);
                bus->detach(this);
            }
        }
        kvCloseMutex(mutex_);
        kvCloseMutex(configMutex_);
    }

    IEventBus* getBus() override { return currentBus(); }

    // With one client the bus has matched already: the connection is subscribed with
    // exactly that client's prefixes.
    void notify(const char* eventName, void* data) override {
        Held guard(mutex_, kvInfinite);
        if (clients_.size() == 1) {
            clients_.begin()->first->notify(eventName, data);
            return;
        }
        std::vector<IEventSubscriber*> receivers;
        // Example: clients A {"net."} and B {"disk."} give the connection both prefixes on the
        // bus, and "net.up" reaches only A. Receivers are checked again because a client's notify
        // may change clients_ on this thread.
        for (const auto& [client, prefixes] : clients_)
            if (matches(prefixes, eventName)) receivers.push_back(client);
        for (IEventSubscriber* client : receivers) {
            auto it = clients_.find(client);
            if (it != clients_.end() && matches(it->second, eventName)) client->notify(eventName, data);
        }
    }

    void busClosing() override {
        // Taking mutex_ lets a delivery in progress finish first. Afterwards subscribe and send
        // return false.
        Held guard(mutex_, kvInfinite);
        bus_ = nullptr;
    }

    // Changes go to the bus outside the connection's delivery mutex: a delivery holds
    // the bus mutex and then takes that one.
    bool subscribe(IEventSubscriber* client, const char* prefix) override {
        if (!client) return false;
        const std::string wanted = prefix ? prefix : "";
        Held config(configMutex_, kvInfinite);
        EventBus* bus = currentBus();
        if (!bus) return false;
        {
            // Recorded locally first. Two clients with one prefix are harmless because the bus
            // keeps one entry per prefix.
            Held guard(mutex_, kvInfinite);
            clients_[client].insert(wanted);
        }
        return bus->subscribe(this, wanted.c_str());
    }

    bool unsubscribe(IEventSubscriber* client, const char* prefix) override {
        const std::string dropped = prefix ? prefix : "";
        Held config(configMutex_, kvInfinite);
        bool stillWanted = false;
        {
            Held guard(mutex_, kvInfinite);
            auto it = clients_.find(client);
            if (it == clients_.end() || it->second.erase(dropped) == 0) return false;
            if (it->second.empty()) clients_.erase(it);
            // The bus entry goes only when no client still wants that prefix. If A and B both hold
            // "net.", A leaving keeps the entry and B leaving removes it.
            stillWanted = wantedByAny(dropped);
        }
        if (EventBus* bus = currentBus(); bus && !stillWanted) bus->unsubscribe(this, dropped.c_str());
        return true;
    }

    bool removeSubscriber(IEventSubscriber* client) override {
        Held config(configMutex_, kvInfinite);
        std::vector<std::string> unwanted;
        {
            Held guard(mutex_, kvInfinite);
            auto it = clients_.find(client);
            if (it == clients_.end()) return false;
            // Moved out before the erase so each prefix can be checked against the clients that
            // remain.
            const PrefixSet prefixes = std::move(it->second);
            clients_.erase(it);
            for (const std::string& prefix : prefixes)
                if (!wantedByAny(prefix)) unwanted.push_back(prefix);
        }
        if (EventBus* bus = currentBus())
            for (const std::string& prefix : unwanted) bus->unsubscribe(this, prefix.c_str());
        return true;
    }

    bool send(const char* eventName, void* data, bool synchronous) override {
        EventBus* bus = currentBus();
        // The connection is the sender, so the bus never returns the event to any client of this
        // same connection.
        return bus && bus->send(this, eventName, data, synchronous);
    }

private:
    EventBus* currentBus() {
        Held guard(mutex_, kvInfinite);
        return bus_;
    }

    // Caller holds mutex_.
    bool wantedByAny(const std::string& prefix) const {
        for (const auto& entry : clients_)
            if (entry.second.count(prefix)) return true;
        return false;
    }

    EventBus* bus_;
    kvHandle mutex_ = kvCreateMutex();        // clients_ and bus_, held while delivering
    kvHandle configMutex_ = kvCreateMutex();  // one subscription change at a time
    std::map<IEventSubscriber*, PrefixSet> clients_;
};

}  // namespace
}  // namespace sys::eventbus

using sys::eventbus::BusConnection;
using sys::eventbus::EventBus;
using sys::eventbus::EventBusManager;

extern "C" {

// A null name gives null; any other name gets its bus, created on first use.
sys::eventbus::IEventBus* kvGetEventBus(const char* name) {
    if (!name) return nullptr;
    return EventBusManager::instance().get(name);
}

bool kvIsEventBus(sys::eventbus::IEventBus* bus) { return bus && EventBusManager::instance().holds(bus); }

sys::eventbus::IBusConnection* kvNewBusConnection(sys::eventbus::IEventBus* bus) {
    if (!kvIsEventBus(bus)) return nullptr;
    // holds has already vetted the pointer. The cast through the virtual base reaches the EventBus
    // that the connection needs.
    auto* concrete = dynamic_cast<EventBus*>(bus);
    return concrete ? new BusConnection(concrete) : nullptr;
}
}
