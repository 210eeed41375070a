#include "kvpacker.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <cmdlib/preparser.h>

namespace mrs {

namespace {

static_assert(sizeof(bool) == 1, "bool arrays are stored as one byte per element");
static_assert(std::numeric_limits<double>::is_iec559, "doubles are stored as IEEE 754 binary64");

constexpr int32_t kMaxCount = INT32_MAX;
// Blocks up to this size are read straight into their final buffer; larger ones are first
// checked against what the stream still holds, so that a forged count cannot allocate more
// than the input could ever fill.
constexpr size_t kTrustedBlock = 64 * 1024;

template <typename T>
void swapBytes(T* values, size_t count) {
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
        for (size_t i = 0; i < count; ++i) {
            auto* b = reinterpret_cast<unsigned char*>(values + i);
            std::reverse(b, b + sizeof(T));
        }
    } else {
        (void)values;
        (void)count;
    }
}

// Owns what the unpacker hands out until it is passed on.
template <typename T>
struct Owned {
    T* p = nullptr;
    ~Owned() { delete[] p; }
};

}  // namespace

// ---------------------------------------------------------------- KvPacker

bool KvPacker::packTag(uint8_t tag) {
    out_.put(static_cast<char>(tag));
    return !out_.fail();
}

template <typename T>
bool KvPacker::packScalar(uint8_t tag, T value) {
    char item[1 + sizeof(T)];
    item[0] = static_cast<char>(tag);
    swapBytes(&value, 1);
    std::memcpy(item + 1, &value, sizeof(T));
    out_.write(item, sizeof item);
    return !out_.fail();
}

template <typename T>
bool KvPacker::packArray(uint8_t tag, const T* values, int32_t count) {
    if (count < 0) return false;
    // Without data the count would announce bytes that never follow.
    if (!values) count = 0;
    if (!packScalar(tag, count)) return false;
    if (count == 0) return true;
    if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
        out_.write(reinterpret_cast<const char*>(values), static_cast<std::streamsize>(count) * sizeof(T));
    } else {
        for (int32_t i = 0; i < count; ++i) {
            T v = values[i];
            swapBytes(&v, 1);
            out_.write(reinterpret_cast<const char*>(&v), sizeof v);
        }
    }
    return !out_.fail();
}

bool KvPacker::packDouble(double value) { return packScalar(TAG_DOUBLE, value); }
bool KvPacker::packFloat(float value) { return packScalar(TAG_FLOAT, value); }
bool KvPacker::packInt64(int64_t value) { return packScalar(TAG_INT64, value); }
bool KvPacker::packInt32(int32_t value) { return packScalar(TAG_INT32, value); }
bool KvPacker::packByte(uint8_t value) { return packScalar(TAG_BYTE, value); }
bool KvPacker::packDoubles(const double* values, int32_t count) { return packArray(TAG_DOUBLES, values, count); }
bool KvPacker::packFloats(const float* values, int32_t count) { return packArray(TAG_FLOATS, values, count); }
bool KvPacker::packInt64s(const int64_t* values, int32_t count) { return packArray(TAG_INT64S, values, count); }
bool KvPacker::packInt32s(const int32_t* values, int32_t count) { return packArray(TAG_INT32S, values, count); }
bool KvPacker::packBytes(const uint8_t* values, int32_t count) { return packArray(TAG_BYTES, values, count); }
bool KvPacker::packString(const char* text, int32_t length) { return packArray(TAG_STRING, text, length); }

bool KvPacker::packCString(const char* text) {
    const size_t length = text ? std::strlen(text) : 0;
    if (length > static_cast<size_t>(kMaxCount)) return false;
    return packString(text, static_cast<int32_t>(length));
}

// ---------------------------------------------------------------- KvUnpacker

bool KvUnpacker::expectTag(uint8_t tag) {
    if (in_.fail() || !in_.rdbuf()) return false;
    const int c = in_.rdbuf()->sbumpc();
    if (c == std::char_traits<char>::eof()) {
        in_.setstate(std::ios_base::eofbit | std::ios_base::failbit);
        return false;
    }
    return static_cast<uint8_t>(c) == tag;
}

bool KvUnpacker::readRaw(void* to, size_t bytes) {
    if (in_.fail() || !in_.rdbuf()) return false;
    auto* at = static_cast<char*>(to);
    while (bytes > 0) {
        const auto step = static_cast<std::streamsize>(std::min<size_t>(bytes, 1u << 30));
        const std::streamsize got = in_.rdbuf()->sgetn(at, step);
        if (got != step) {
            in_.setstate(std::ios_base::eofbit | std::ios_base::failbit);
            return false;
        }
        at += got;
        bytes -= static_cast<size_t>(got);
    }
    return true;
}

template <typename T>
bool KvUnpacker::readRawScalar(T* value) {
    T v;
    if (!readRaw(&v, sizeof v)) return false;
    swapBytes(&v, 1);
    *value = v;
    return true;
}

template <typename T>
bool KvUnpacker::unpackScalar(uint8_t tag, T* value) {
    return expectTag(tag) && readRawScalar(value);
}

KvUnpacker::Room KvUnpacker::room(size_t bytes) {
    std::streambuf* buf = in_.rdbuf();
    const std::streamsize buffered = buf->in_avail();
    if (buffered < 0) return Room::TooLittle;
    if (static_cast<size_t>(buffered) >= bytes) return Room::Enough;
    using Pos = std::streambuf::pos_type;
    const Pos invalid = Pos(std::streambuf::off_type(-1));
    const Pos here = buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (here == invalid) return Room::Unknown;
    const Pos end = buf->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    buf->pubseekpos(here, std::ios_base::in);
    if (end == invalid || end < here) return Room::Unknown;
    return static_cast<size_t>(end - here) >= bytes ? Room::Enough : Room::TooLittle;
}

template <typename T>
std::unique_ptr<T[]> KvUnpacker::readBlock(size_t count, size_t spare) {
    const size_t bytes = count * sizeof(T);
    const Room space = bytes <= kTrustedBlock ? Room::Enough : room(bytes);
    if (space == Room::TooLittle) {
        in_.setstate(std::ios_base::failbit);
        return nullptr;
    }
    if (space == Room::Enough) {
        std::unique_ptr<T[]> block(new T[count + spare]);
        if (!readRaw(block.get(), bytes)) return nullptr;
        for (size_t i = 0; i < spare; ++i) block[count + i] = T();
        return block;
    }
    // A stream that cannot tell its length (a pipe): grow with what actually arrives.
    std::vector<unsigned char> staged;
    while (staged.size() < bytes) {
        const size_t step = std::min(bytes - staged.size(), std::max(staged.size(), kTrustedBlock));
        const size_t at = staged.size();
        staged.resize(at + step);
        if (!readRaw(staged.data() + at, step)) return nullptr;
    }
    std::unique_ptr<T[]> block(new T[count + spare]());
    std::memcpy(static_cast<void*>(block.get()), staged.data(), bytes);
    return block;
}

template <typename T>
bool KvUnpacker::unpackArray(uint8_t tag, T** values, int32_t* count) {
    *values = nullptr;
    *count = 0;
    int32_t n = 0;
    if (!expectTag(tag) || !readRawScalar(&n)) return false;
    if (n < 0) return false;
    if (n == 0) return true;
    std::unique_ptr<T[]> block = readBlock<T>(static_cast<size_t>(n), 0);
    if (!block) return false;
    swapBytes(block.get(), static_cast<size_t>(n));
    *values = block.release();
    *count = n;
    return true;
}

bool KvUnpacker::unpackDoubles(double** values, int32_t* count) { return unpackArray(TAG_DOUBLES, values, count); }
bool KvUnpacker::unpackFloats(float** values, int32_t* count) { return unpackArray(TAG_FLOATS, values, count); }
bool KvUnpacker::unpackInt64s(int64_t** values, int32_t* count) { return unpackArray(TAG_INT64S, values, count); }
bool KvUnpacker::unpackInt32s(int32_t** values, int32_t* count) { return unpackArray(TAG_INT32S, values, count); }
bool KvUnpacker::unpackBytes(uint8_t** values, int32_t* count) { return unpackArray(TAG_BYTES, values, count); }

bool KvUnpacker::unpackString(char** text, int32_t* length) {
    *text = nullptr;
    *length = 0;
    int32_t n = 0;
    if (!expectTag(TAG_STRING) || !readRawScalar(&n)) return false;
    if (n < 0) return false;
    if (n == 0) return true;
    std::unique_ptr<char[]> block = readBlock<char>(static_cast<size_t>(n), 1);
    if (!block) return false;
    *text = block.release();
    *length = n;
    return true;
}

bool KvUnpacker::unpackCString(char** text) {
    int32_t length = 0;
    return unpackString(text, &length);
}

bool KvUnpacker::unpackDouble(double* value) { return unpackScalar(TAG_DOUBLE, value); }
bool KvUnpacker::unpackFloat(float* value) { return unpackScalar(TAG_FLOAT, value); }
bool KvUnpacker::unpackInt64(int64_t* value) { return unpackScalar(TAG_INT64, value); }
bool KvUnpacker::unpackInt32(int32_t* value) { return unpackScalar(TAG_INT32, value); }
bool KvUnpacker::unpackByte(uint8_t* value) { return unpackScalar(TAG_BYTE, value); }

// ---------------------------------------------------------------- class packers

namespace {

bool fitsCount(size_t n) { return n <= static_cast<size_t>(kMaxCount); }

bool fitsString(const char* text) { return !text || fitsCount(std::strlen(text)); }

}  // namespace

bool isPackable(IProperty* property) {
    if (!property || !fitsString(property->getName())) return false;
    const size_t size = property->getSize();
    switch (property->getType()) {
    case PT_DOUBLE:
    case PT_INT:
    case PT_BOOL:
    case PT_LONG:
        return property->getValue(0) != nullptr;
    case PT_STRING:
        return fitsString(static_cast<const char*>(property->getValue(0)));
    case PT_VDOUBLE:
    case PT_VINT:
    case PT_VBOOL:
    case PT_VLONG:
        return fitsCount(size) && (size == 0 || property->getValue(0) != nullptr);
    case PT_VSTRING:
        if (!fitsCount(size)) return false;
        for (size_t i = 0; i < size; ++i)
            if (!fitsString(static_cast<const char*>(property->getValue(i)))) return false;
        return true;
    }
    return false;
}

bool isPackable(ICommand* command) {
    std::vector<ICommand*> pending{command};
    while (!pending.empty()) {
        ICommand* c = pending.back();
        pending.pop_back();
        if (!c || !fitsString(c->getKind()) || !fitsString(c->getSubKind())) return false;
        const size_t nProperties = c->getNProperties();
        const size_t nChildren = c->getNCommands();
        if (!fitsCount(nProperties) || !fitsCount(nChildren)) return false;
        for (size_t i = 0; i < nProperties; ++i)
            if (!isPackable(c->getProperty(i))) return false;
        for (size_t i = 0; i < nChildren; ++i) pending.push_back(c->getCommand(i));
    }
    return true;
}

bool KvCmdPacker::pack(IProperty* property) { return isPackable(property) && packOne(property); }

bool KvCmdPacker::pack(ICommand* command) { return isPackable(command) && packOne(command); }

bool KvCmdPacker::packOne(IProperty* property) {
    const auto size = static_cast<int32_t>(property->getSize());
    const void* first = size > 0 ? property->getValue(0) : nullptr;
    if (!packTag(TAG_OBJECT) || !packCString("IProperty") || !packTag(TAG_BODY) ||
        !packCString(property->getName()) || !packInt32(static_cast<int32_t>(property->getType())))
        return false;
    switch (property->getType()) {
    case PT_DOUBLE:
        return packDouble(*static_cast<const double*>(property->getValue(0)));
    case PT_INT:
        return packInt32(*static_cast<const int32_t*>(property->getValue(0)));
    case PT_LONG:
        return packInt64(*static_cast<const int64_t*>(property->getValue(0)));
    case PT_BOOL:
        return packByte(*static_cast<const uint8_t*>(property->getValue(0)) != 0 ? 1 : 0);
    case PT_STRING:
        return packCString(static_cast<const char*>(property->getValue(0)));
    case PT_VDOUBLE:
        return packDoubles(static_cast<const double*>(first), size);
    case PT_VINT:
        return packInt32s(static_cast<const int32_t*>(first), size);
    case PT_VLONG:
        return packInt64s(static_cast<const int64_t*>(first), size);
    case PT_VBOOL:
        return packBytes(static_cast<const uint8_t*>(first), size);
    case PT_VSTRING:
        if (!packInt32(size)) return false;
        for (int32_t i = 0; i < size; ++i)
            if (!packCString(static_cast<const char*>(property->getValue(static_cast<size_t>(i))))) return false;
        return true;
    }
    return false;
}

bool KvCmdPacker::packOne(ICommand* command) {
    // Depth first, children in order, without recursion: trees built in code may be deeper
    // than any file holds.
    std::vector<ICommand*> pending{command};
    while (!pending.empty()) {
        ICommand* c = pending.back();
        pending.pop_back();
        const size_t nProperties = c->getNProperties();
        const size_t nChildren = c->getNCommands();
        if (!packTag(TAG_OBJECT) || !packCString("ICommand") || !packTag(TAG_BODY) ||
            !packCString(c->getKind()) || !packCString(c->getSubKind()) ||
            !packInt32(static_cast<int32_t>(nProperties)) || !packInt32(static_cast<int32_t>(nChildren)))
            return false;
        for (size_t i = 0; i < nProperties; ++i)
            if (!packOne(c->getProperty(i))) return false;
        for (size_t i = nChildren; i-- > 0;) pending.push_back(c->getCommand(i));
    }
    return true;
}

// ---------------------------------------------------------------- class unpackers

bool KvCmdUnpacker::expectClass(const char* name) {
    Owned<char> text;
    int32_t length = 0;
    if (!expectTag(TAG_OBJECT) || !unpackString(&text.p, &length)) return false;
    // Byte for byte: the class names are case-sensitive.
    return static_cast<size_t>(length) == std::strlen(name) && std::memcmp(text.p, name, length) == 0 &&
           expectTag(TAG_BODY);
}

bool KvCmdUnpacker::unpack(IProperty** property) {
    *property = nullptr;
    Owned<char> name;
    int32_t type = -1;
    if (!expectClass("IProperty") || !unpackCString(&name.p) || !unpackInt32(&type)) return false;

    IProperty* made = nullptr;
    switch (type) {
    case PT_DOUBLE: {
        double v;
        if (unpackDouble(&v)) made = newDoubleProperty(name.p, v);
        break;
    }
    case PT_INT: {
        int32_t v;
        if (unpackInt32(&v)) made = newInt32Property(name.p, v);
        break;
    }
    case PT_LONG: {
        int64_t v;
        if (unpackInt64(&v)) made = newInt64Property(name.p, v);
        break;
    }
    case PT_BOOL: {
        uint8_t v;
        if (unpackByte(&v)) made = newBoolProperty(name.p, v != 0);
        break;
    }
    case PT_STRING: {
        Owned<char> v;
        if (unpackCString(&v.p)) made = newStringProperty(name.p, v.p);
        break;
    }
    case PT_VDOUBLE: {
        Owned<double> v;
        int32_t n;
        if (unpackDoubles(&v.p, &n)) made = newDoubleSetProperty(name.p, static_cast<size_t>(n), v.p);
        break;
    }
    case PT_VINT: {
        Owned<int32_t> v;
        int32_t n;
        if (unpackInt32s(&v.p, &n)) made = newInt32SetProperty(name.p, static_cast<size_t>(n), v.p);
        break;
    }
    case PT_VLONG: {
        Owned<int64_t> v;
        int32_t n;
        if (unpackInt64s(&v.p, &n))
            made = newInt64SetProperty(name.p, static_cast<size_t>(n), v.p);
        break;
    }
    case PT_VBOOL: {
        Owned<uint8_t> v;
        int32_t n;
        // The property reads the bytes as bytes, so any non-zero byte becomes true.
        if (unpackBytes(&v.p, &n))
            made = newBoolSetProperty(name.p, static_cast<size_t>(n), reinterpret_cast<const bool*>(v.p));
        break;
    }
    case PT_VSTRING: {
        int32_t n;
        if (!unpackInt32(&n) || n < 0) break;
        // Grown per element read, never from the count: each element takes at least five
        // bytes of input, so a forged count cannot reserve memory the input does not hold.
        std::vector<std::unique_ptr<char[]>> owned;
        std::vector<const char*> values;
        bool ok = true;
        for (int32_t i = 0; i < n && ok; ++i) {
            char* text = nullptr;
            ok = unpackCString(&text);
            owned.emplace_back(text);
            values.push_back(text);
        }
        if (ok) made = newStringSetProperty(name.p, values.size(), values.data());
        break;
    }
    default:
        break;
    }
    *property = made;
    return made != nullptr;
}

bool KvCmdUnpacker::unpack(ICommand** command) {
    complete_ = true;
    return unpackCommand(command, 1);
}

bool KvCmdUnpacker::unpackCommand(ICommand** command, int depth) {
    *command = nullptr;
    Owned<char> kind;
    Owned<char> subKind;
    int32_t nProperties = -1;
    int32_t nChildren = -1;
    if (!expectClass("ICommand") || depth > kvMaxCommandDepth || !unpackCString(&kind.p) ||
        !unpackCString(&subKind.p) || !unpackInt32(&nProperties) || !unpackInt32(&nChildren) ||
        nProperties < 0 || nChildren < 0) {
        complete_ = false;
        return false;
    }
    ICommand* made = newCommand(kind.p, subKind.p);
    *command = made;
    for (int32_t i = 0; i < nProperties; ++i) {
        IProperty* property = nullptr;
        if (!unpack(&property)) {
            complete_ = false;
            return true;
        }
        made->addProperty(property);
    }
    for (int32_t i = 0; i < nChildren; ++i) {
        ICommand* child = nullptr;
        if (!unpackCommand(&child, depth + 1)) return true;
        made->addCommand(child);
        if (!complete_) return true;
    }
    return true;
}

}  // namespace mrs
