// The primitive items of the tagged layout on standard streams.

#include "kvpacker.h"
#include "streamread.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <limits>
#include <vector>

namespace mrs {

namespace {

// Bool sets are read and written as raw bytes, which needs bool to be exactly one byte.
static_assert(sizeof(bool) == 1, "bool arrays are stored as one byte per element");
static_assert(std::numeric_limits<double>::is_iec559, "doubles are stored as IEEE 754 binary64");

constexpr int32_t kMaxCount = INT32_MAX;
// Blocks up to this size are read straight into their final buffer; larger ones are first
// checked against what the stream still holds, so that a forged count cannot allocate more
// than the input could ever fill.
constexpr size_t kTrustedBlock = 64 * 1024;

// The layout is little-endian. On big-endian hosts each element of more than one byte is reversed
// in place, and on little-endian hosts this does nothing.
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

}  // namespace

// ---------------------------------------------------------------- KvPacker

bool KvPacker::packTag(uint8_t tag) {
    out_.put(static_cast<char>(tag));
    return !out_.fail();
}

template <typename T>
bool KvPacker::packScalar(uint8_t tag, T value) {
    // The tag and the value go out in a single write. packInt32(5) writes the int32 tag followed
    // by the bytes 05 00 00 00.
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
    // Host bytes are written in bulk when they already match the layout order; otherwise each
    // element is swapped into a copy first.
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
    // Texts longer than INT32_MAX are refused, and a null text is written as an empty string.
    if (length > static_cast<size_t>(kMaxCount)) return false;
    return packString(text, static_cast<int32_t>(length));
}

// ---------------------------------------------------------------- KvUnpacker

bool KvUnpacker::expectTag(uint8_t tag) {
    // Nothing is consumed when the stream has already failed or has no buffer. A wrong tag
    // consumes its byte and leaves the stream state good.
    if (in_.fail() || !in_.rdbuf()) return false;
    const int c = cmdlib_detail::bumpc(in_);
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
        // Each request is capped at 1 GiB, so a single read never asks for more than that. Any
        // short read marks the stream as failed at its end.
        const auto step = static_cast<std::streamsize>(std::min<size_t>(bytes, 1u << 30));
        const std::streamsize got = cmdlib_detail::getn(in_, at, step);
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

// in_avail counts the bytes already buffered, and -1 means no more input will arrive. Otherwise
// the seek to the end measures what is left, and a stream that cannot seek gives Unknown.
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
    // The position is restored before the answer is formed, so the measurement consumes nothing.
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
        // The spare elements are zeroed. A string read with one spare char becomes a
        // null-terminated C string.
        for (size_t i = 0; i < spare; ++i) block[count + i] = T();
        return block;
    }
    // A stream that cannot tell its length (a pipe): grow with what actually arrives.
    std::vector<unsigned char> staged;
    while (staged.size() < bytes) {
        // Each step at least doubles the staged size. For 300 KiB the reads are 64, 64, 128 and
        // then 44 KiB, so memory grows only as fast as data actually arrives.
        const size_t step = std::min(bytes - staged.size(), std::max(staged.size(), kTrustedBlock));
        const size_t at = staged.size();
        staged.resize(at + step);
        if (!readRaw(staged.data() + at, step)) return nullptr;
    }
    // The array is value-initialized, so the spare elements come out zero.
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
    // A negative count is refused. A zero count succeeds with a null array and nothing read after
    // the count.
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

// The length is dropped, and the text is null-terminated through readBlock's spare char, or null
// for an empty string.
bool KvUnpacker::unpackCString(char** text) {
    int32_t length = 0;
    return unpackString(text, &length);
}

bool KvUnpacker::unpackDouble(double* value) { return unpackScalar(TAG_DOUBLE, value); }
bool KvUnpacker::unpackFloat(float* value) { return unpackScalar(TAG_FLOAT, value); }
bool KvUnpacker::unpackInt64(int64_t* value) { return unpackScalar(TAG_INT64, value); }
bool KvUnpacker::unpackInt32(int32_t* value) { return unpackScalar(TAG_INT32, value); }
bool KvUnpacker::unpackByte(uint8_t* value) { return unpackScalar(TAG_BYTE, value); }

}  // namespace mrs
