#pragma once

#include <cstdint>

#include <kvbase/kvexport.h>
#include <oslib/message.h>

namespace sys::ipc {

// One end of a named message channel between a server (master) and one client (slave).
// Messages keep their boundaries. An end is meant for one thread at a time.
class IChannel {
public:
    virtual ~IChannel() = default;
    virtual bool isConnected() = 0;
    // False when not connected, for a null message, or when the peer has gone.
    virtual bool send(IMessage* message) = 0;
    // The next message from the peer (the caller owns it), or null on time-out or error.
    virtual IMessage* receive(unsigned timeoutMs) = 0;
    // Server: waits for the client (-1: without limit; below 1: false at once).
    // Client: true at once.
    virtual bool connect(int timeoutMs) = 0;
};

// A named block of shared memory: an 8-byte header, holding the length last asked to be
// written, and `size` bytes of data.
class ISharedMem {
public:
    virtual ~ISharedMem() = default;
    // The creating object removes the name when it closes.
    virtual bool create() = 0;
    // Fails when no block of that name and at least this size exists.
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() = 0;
    virtual const char* getName() = 0;
    virtual uint64_t getSize() = 0;
    // Under the block's named mutex: copies min(n, size) bytes, records n in the header,
    // returns the bytes copied (0 when the mutex was not had in time or the block is not
    // writable here).
    virtual uint64_t write(const void* buffer, uint64_t n, unsigned timeoutMs) = 0;
    // Under the named mutex: copies min(n, size) bytes out.
    virtual uint64_t read(void* buffer, uint64_t n, unsigned timeoutMs) = 0;
    // The same without the mutex and without touching the header.
    virtual uint64_t copyIn(const void* buffer, uint64_t n) = 0;
    virtual uint64_t copyOut(void* buffer, uint64_t n) = 0;
    // The header: the length of the last write.
    virtual uint64_t getWrittenSize() = 0;
};

// Shared memory with a signal each way: the creating side is the master, the opening
// side the slave.
class ISharedChn : public virtual ISharedMem {
public:
    // Writes as `write` does, then signals the peer; returns the bytes copied.
    virtual uint64_t send(const void* buffer, uint64_t n, unsigned timeoutMs) = 0;
    // Waits for the peer's signal, then reads as `read` does. False only when no signal
    // came in time; `received` (may be null) gets the bytes copied.
    virtual bool receive(void* buffer, uint64_t n, unsigned timeoutMs, uint64_t* received) = 0;
    // Whether the last message written is whole in the data area.
    virtual bool isAvailable() = 0;
};

}  // namespace sys::ipc

// Flag of kvNewSharedMem and kvNewSharedChn: the block is mapped writable.
constexpr unsigned kvSharedWritable = 4;

extern "C" {
// Server: creates the channel's name (refused while another server holds it).
// Client: connects to the server of that name and tells it so.
KV_EXPORT sys::ipc::IChannel* kvNewChannel(const char* name, uint64_t bufferSize, bool server);
// Not yet created or opened.
KV_EXPORT sys::ipc::ISharedMem* kvNewSharedMem(const char* name, uint64_t size, unsigned flags);
KV_EXPORT sys::ipc::ISharedChn* kvNewSharedChn(const char* name, uint64_t size, unsigned flags);
}
