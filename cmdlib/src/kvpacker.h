#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>

#include <cmdlib/command.h>
#include <cmdlib/marshal.h>

// The one implementation of the tagged byte layout: binary command files, the marshalling
// exports and messages all go through these classes.
namespace mrs {

class KvPacker : public virtual IPacker {
public:
    explicit KvPacker(std::ostream& out) : out_(out) {}

    bool packDouble(double value) override;
    bool packFloat(float value) override;
    bool packInt64(int64_t value) override;
    bool packInt32(int32_t value) override;
    bool packByte(uint8_t value) override;
    bool packDoubles(const double* values, int32_t count) override;
    bool packFloats(const float* values, int32_t count) override;
    bool packInt64s(const int64_t* values, int32_t count) override;
    bool packInt32s(const int32_t* values, int32_t count) override;
    bool packBytes(const uint8_t* values, int32_t count) override;
    bool packString(const char* text, int32_t length) override;
    bool packCString(const char* text) override;

protected:
    bool packTag(uint8_t tag);
    template <typename T>
    bool packScalar(uint8_t tag, T value);
    template <typename T>
    bool packArray(uint8_t tag, const T* values, int32_t count);

    std::ostream& out_;
};

class KvUnpacker : public virtual IUnpacker {
public:
    explicit KvUnpacker(std::istream& in) : in_(in) {}

    bool unpackDoubles(double** values, int32_t* count) override;
    bool unpackFloats(float** values, int32_t* count) override;
    bool unpackInt64s(int64_t** values, int32_t* count) override;
    bool unpackInt32s(int32_t** values, int32_t* count) override;
    bool unpackBytes(uint8_t** values, int32_t* count) override;
    bool unpackString(char** text, int32_t* length) override;
    bool unpackCString(char** text) override;
    bool unpackDouble(double* value) override;
    bool unpackFloat(float* value) override;
    bool unpackInt64(int64_t* value) override;
    bool unpackInt32(int32_t* value) override;
    bool unpackByte(uint8_t* value) override;

protected:
    // Consumes one byte; false at the end of the stream or when it is not the tag.
    bool expectTag(uint8_t tag);
    bool readRaw(void* to, size_t bytes);
    template <typename T>
    bool readRawScalar(T* value);
    template <typename T>
    bool unpackScalar(uint8_t tag, T* value);
    // Reads count elements into a new array with `spare` zeroed elements after them.
    template <typename T>
    std::unique_ptr<T[]> readBlock(size_t count, size_t spare);
    template <typename T>
    bool unpackArray(uint8_t tag, T** values, int32_t* count);

    std::istream& in_;

private:
    enum class Room { Enough, TooLittle, Unknown };
    Room room(size_t bytes);
};

// Packs commands and properties from the primitives above.
class KvCmdPacker : public KvPacker, public virtual IClassPacker<ICommand>, public virtual IClassPacker<IProperty> {
public:
    explicit KvCmdPacker(std::ostream& out) : KvPacker(out) {}
    // Writes nothing and gives false when some part of the tree cannot be encoded, so a
    // stream never holds a command cut short by the writer.
    bool pack(ICommand* command) override;
    bool pack(IProperty* property) override;

private:
    bool packOne(ICommand* command);
    bool packOne(IProperty* property);
};

// Unpacks commands and properties. A command that goes bad after its header is delivered
// with what was read of it; nothing more of its subtree is read after the fault.
class KvCmdUnpacker : public KvUnpacker,
                      public virtual IClassUnpacker<ICommand>,
                      public virtual IClassUnpacker<IProperty> {
public:
    explicit KvCmdUnpacker(std::istream& in) : KvUnpacker(in) {}
    bool unpack(ICommand** command) override;
    bool unpack(IProperty** property) override;
    // Whether the last command unpacked was read in full.
    bool complete() const { return complete_; }

private:
    bool unpackCommand(ICommand** command, int depth);
    bool expectClass(const char* name);
    template <typename T, typename Unpack, typename Adopt>
    IProperty* unpackSet(const char* name, Unpack unpackArray, Adopt adopt);

    bool complete_ = true;
};

// Whether the tree can be written in this layout (type codes and sizes within its limits).
bool isPackable(ICommand* command);
bool isPackable(IProperty* property);

}  // namespace mrs
