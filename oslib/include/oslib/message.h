#pragma once

#include <cstdint>

namespace sys::ipc {

// A typed block of bytes that inter-process channels carry (command messages among them).
class IMessage {
public:
    virtual ~IMessage() = default;
    virtual const char* getType() const = 0;
    // The bytes, followed by one zero byte that getSize does not count.
    virtual const char* getData() const = 0;
    virtual uint64_t getSize() const = 0;
};

}  // namespace sys::ipc
