#pragma once

#include <kvbase/kvexport.h>

// In-process publish/subscribe by event name. An event is a name and a data pointer that
// the bus passes on without looking at it; subscribers choose events by name prefix.
namespace sys::eventbus {

class IEventSubscriber {
public:
    virtual ~IEventSubscriber() = default;
    virtual void notify(const char* eventName, void* data) = 0;
};

class IEventBusSender {
public:
    virtual ~IEventBusSender() = default;
    // Delivers to every other subscriber whose prefixes match the name: at once in this
    // thread when synchronous, else later in the bus's dispatch thread, in sending order.
    // Refused (false) for a null or empty name or null data.
    virtual bool send(IEventSubscriber* sender, const char* eventName, void* data, bool synchronous) = 0;
};

class IEventBusSubcriber {
public:
    virtual ~IEventBusSubcriber() = default;
    // A null or empty prefix matches every event name.
    virtual bool subscribe(IEventSubscriber* subscriber, const char* prefix) = 0;
    // Drops one prefix; the subscriber leaves the bus with its last one. Queued events it
    // no longer matches are not delivered.
    virtual bool unsubscribe(IEventSubscriber* subscriber, const char* prefix) = 0;
    // Drops the subscriber with all its prefixes and queued events.
    virtual bool removeSubscriber(IEventSubscriber* subscriber) = 0;
};

// Owned by the process-wide bus registry; never deleted by its users.
class IEventBus : public virtual IEventBusSender, public virtual IEventBusSubcriber {
public:
    virtual const char* getName() = 0;
};

// A client's attachment to one bus. Its subscribers receive the events their prefixes
// match; what is sent through the connection reaches none of them.
class IBusConnection : public virtual IEventSubscriber {
public:
    virtual IEventBus* getBus() = 0;
    virtual bool subscribe(IEventSubscriber* client, const char* prefix) = 0;
    virtual bool unsubscribe(IEventSubscriber* client, const char* prefix) = 0;
    virtual bool removeSubscriber(IEventSubscriber* client) = 0;
    virtual bool send(const char* eventName, void* data, bool synchronous) = 0;
};

// The face a bus uses to deliver to a connection (notify) and to tell it that the bus
// is going away.
class IBusInternalConnection : public virtual IEventSubscriber {
public:
    virtual void busClosing() = 0;
};

}  // namespace sys::eventbus

extern "C" {
// The bus of that name, created with its dispatch thread when absent; null for null.
KV_EXPORT sys::eventbus::IEventBus* kvGetEventBus(const char* name);
KV_EXPORT bool kvIsEventBus(sys::eventbus::IEventBus* bus);
// Null unless the bus is one of kvGetEventBus.
KV_EXPORT sys::eventbus::IBusConnection* kvNewBusConnection(sys::eventbus::IEventBus* bus);
}
