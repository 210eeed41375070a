#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include <cmdlib/command.h>
#include <oslib/message.h>

// The tagged byte layout shared by binary command files and messages: every item is a
// tag byte and its payload, numbers little-endian, counts and lengths signed 32-bit.
namespace mrs {

enum ItemTag : unsigned char {
    TAG_OBJECT = 0x61,   // 'a': an object (command or property) starts
    TAG_BODY = 0x62,     // 'b': the object's body starts
    TAG_BYTE = 0x70,     // 'p'
    TAG_INT32 = 0x71,    // 'q'
    TAG_DOUBLE = 0x72,   // 'r'
    TAG_INT64 = 0x73,    // 's'
    TAG_BYTES = 0x75,    // 'u'
    TAG_STRING = 0x76,   // 'v'
    TAG_INT32S = 0x77,   // 'w'
    TAG_DOUBLES = 0x78,  // 'x'
    TAG_INT64S = 0x79,   // 'y'
    TAG_FLOAT = 0x91,
    TAG_FLOATS = 0x92,
};

// Writes one item per call. A null data pointer writes only the tag and the count.
// Results are false only when the stream has failed.
class IPacker {
public:
    virtual ~IPacker() = default;
    virtual bool packDouble(double value) = 0;
    virtual bool packFloat(float value) = 0;
    virtual bool packInt64(int64_t value) = 0;
    virtual bool packInt32(int32_t value) = 0;
    virtual bool packByte(uint8_t value) = 0;
    virtual bool packDoubles(const double* values, int32_t count) = 0;
    virtual bool packFloats(const float* values, int32_t count) = 0;
    virtual bool packInt64s(const int64_t* values, int32_t count) = 0;
    virtual bool packInt32s(const int32_t* values, int32_t count) = 0;
    virtual bool packBytes(const uint8_t* values, int32_t count) = 0;
    virtual bool packString(const char* text, int32_t length) = 0;
    // Length from strlen; null is written as the empty (absent) string.
    virtual bool packCString(const char* text) = 0;
};

// Reads one item per call. False when the tag differs from the expected one (the tag is
// consumed), the count is negative or larger than the rest of the stream, or the stream
// ends early. Arrays and strings of count 0 come back as null; otherwise the caller owns
// them and frees them with delete[]. Strings get a terminating zero byte.
class IUnpacker {
public:
    virtual ~IUnpacker() = default;
    virtual bool unpackDoubles(double** values, int32_t* count) = 0;
    virtual bool unpackFloats(float** values, int32_t* count) = 0;
    virtual bool unpackInt64s(int64_t** values, int32_t* count) = 0;
    virtual bool unpackInt32s(int32_t** values, int32_t* count) = 0;
    virtual bool unpackBytes(uint8_t** values, int32_t* count) = 0;
    virtual bool unpackString(char** text, int32_t* length) = 0;
    virtual bool unpackCString(char** text) = 0;
    virtual bool unpackDouble(double* value) = 0;
    virtual bool unpackFloat(float* value) = 0;
    virtual bool unpackInt64(int64_t* value) = 0;
    virtual bool unpackInt32(int32_t* value) = 0;
    virtual bool unpackByte(uint8_t* value) = 0;
};

// Writes a whole object of class T made of primitive items.
template <typename T>
class IClassPacker {
public:
    virtual ~IClassPacker() = default;
    virtual bool pack(T* object) = 0;
};

// Reads a whole object of class T. For commands, a command that went bad after its
// header is still delivered with what was read of it (the result is then true too).
template <typename T>
class IClassUnpacker {
public:
    virtual ~IClassUnpacker() = default;
    virtual bool unpack(T** object) = 0;
};

}  // namespace mrs

extern "C" {
// False for a null stream or command, a property the layout cannot hold (a type code
// outside 0 to 9, more than 2^31-1 elements or characters), or a failed stream; an
// unwritable tree writes nothing.
KV_EXPORT bool packCommand(std::ostream* out, ICommand* command);
KV_EXPORT ICommand* unpackCommand(std::istream* in);
KV_EXPORT bool packProperty(std::ostream* out, IProperty* property);
KV_EXPORT IProperty* unpackProperty(std::istream* in);
// A message of type "ICommand" holding the command's encoding; null when there is
// nothing to encode.
KV_EXPORT sys::ipc::IMessage* commandToMessage(ICommand* command);
// Decodes a message whose type is "ICommand" (any letter case).
KV_EXPORT ICommand* commandFromMessage(sys::ipc::IMessage* message);
}
