/*
 * Tests the key-value packers and the command marshalling built on them. A KvPacker appends tagged
 * values to a stream. A KvUnpacker reads them back from the same stream, so every unpack call must
 * follow the order of the pack calls. The later tests cover whole properties and commands: packing
 * them to streams, wrapping them in IMessage objects, refusing foreign or damaged messages, and
 * refusing trees that cannot be encoded. Trees and comparisons come from the shared treetools
 * helpers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include <cmdlib/command.h>
#include <cmdlib/marshal.h>

// The primitive packers are internal classes of cmdlib; their source is compiled into this
// test so the items no command uses (floats) are covered too.
#include "../src/kvpacker.h"
#include "treetools.h"

namespace {

using namespace cmdtest;
using namespace std::string_literals;
using MessagePtr = std::unique_ptr<sys::ipc::IMessage>;

// Every pack call appends to one stream, and the unpacks below read the items back in exactly that
// order; one call out of order would read the wrong tag and fail.
TEST(PrimitivePackers, EveryItemRoundTrips) {
    const double doubles[] = {1.5, -0.0};
    const float floats[] = {2.5f, -1e30f, 0};
    const int64_t longs[] = {INT64_MIN, 7};
    const int32_t ints[] = {INT32_MAX, -3};
    const uint8_t bytes[] = {0, 1, 255};
    std::stringstream io;
    {
        // The packer lives only inside this block, so it is gone before the unpacker starts
        // reading the same stream.
        mrs::KvPacker p(io);
        EXPECT_TRUE(p.packDouble(3.25));
        EXPECT_TRUE(p.packFloat(-0.5f));
        EXPECT_TRUE(p.packInt64(INT64_MAX));
        EXPECT_TRUE(p.packInt32(-123456));
        EXPECT_TRUE(p.packByte(200));
        EXPECT_TRUE(p.packDoubles(doubles, 2));
        EXPECT_TRUE(p.packFloats(floats, 3));
        EXPECT_TRUE(p.packInt64s(longs, 2));
        EXPECT_TRUE(p.packInt32s(ints, 2));
        EXPECT_TRUE(p.packBytes(bytes, 3));
        // The explicit length of 3 carries the embedded NUL, so the byte after 'a' is kept rather
        // than ending the string.
        EXPECT_TRUE(p.packString("a\0b", 3));
        EXPECT_TRUE(p.packCString("text"));
        // A null C string is accepted here and comes back as null below.
        EXPECT_TRUE(p.packCString(nullptr));
        // A null array with count 0 reads back as a null pointer and a zero count.
        EXPECT_TRUE(p.packDoubles(nullptr, 0));
    }
    // These 15 bytes cover the double's tag and eight bytes, the float's tag and four bytes, and
    // the tag of the following int64.
    EXPECT_EQ(io.str().substr(0, 15), "\x72\x00\x00\x00\x00\x00\x00\x0A\x40\x91\x00\x00\x00\xBF\x73"s)
        << "little-endian payloads after their tags";

    mrs::KvUnpacker u(io);
    double d;
    float f;
    int64_t l;
    int32_t i;
    uint8_t b;
    ASSERT_TRUE(u.unpackDouble(&d));
    EXPECT_EQ(d, 3.25);
    ASSERT_TRUE(u.unpackFloat(&f));
    EXPECT_EQ(f, -0.5f);
    ASSERT_TRUE(u.unpackInt64(&l));
    EXPECT_EQ(l, INT64_MAX);
    ASSERT_TRUE(u.unpackInt32(&i));
    EXPECT_EQ(i, -123456);
    ASSERT_TRUE(u.unpackByte(&b));
    EXPECT_EQ(b, 200);

    // The one count variable is overwritten by each array unpack.
    int32_t n = 0;
    double* ds = nullptr;
    ASSERT_TRUE(u.unpackDoubles(&ds, &n));
    // The unpacker hands back a buffer the caller owns; wrapping it in a unique_ptr of an array
    // type frees it with delete[].
    std::unique_ptr<double[]> dsOwned(ds);
    ASSERT_EQ(n, 2);
    // Comparing bytes tells the -0.0 element apart from 0.0, which an equality check would treat
    // as equal.
    EXPECT_EQ(std::memcmp(ds, doubles, sizeof doubles), 0);
    float* fs = nullptr;
    ASSERT_TRUE(u.unpackFloats(&fs, &n));
    std::unique_ptr<float[]> fsOwned(fs);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::memcmp(fs, floats, sizeof floats), 0);
    int64_t* ls = nullptr;
    ASSERT_TRUE(u.unpackInt64s(&ls, &n));
    std::unique_ptr<int64_t[]> lsOwned(ls);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(ls[0], INT64_MIN);
    int32_t* is = nullptr;
    ASSERT_TRUE(u.unpackInt32s(&is, &n));
    std::unique_ptr<int32_t[]> isOwned(is);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(is[1], -3);
    uint8_t* bs = nullptr;
    ASSERT_TRUE(u.unpackBytes(&bs, &n));
    std::unique_ptr<uint8_t[]> bsOwned(bs);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(bs[2], 255);

    char* s = nullptr;
    ASSERT_TRUE(u.unpackString(&s, &n));
    std::unique_ptr<char[]> sOwned(s);
    ASSERT_EQ(n, 3);
    // Reading four chars checks the NUL that is placed after the three counted bytes.
    EXPECT_EQ(std::string(s, 4), "a\0b\0"s) << "terminated after its length";
    ASSERT_TRUE(u.unpackCString(&s));
    // Taking over the new buffer frees the one from the previous unpackString.
    sOwned.reset(s);
    EXPECT_STREQ(s, "text");
    ASSERT_TRUE(u.unpackCString(&s));
    EXPECT_EQ(s, nullptr) << "length 0 is an absent string";
    ASSERT_TRUE(u.unpackDoubles(&ds, &n));
    EXPECT_EQ(ds, nullptr);
    EXPECT_EQ(n, 0);
    // Every packed item has been consumed, so even a single byte can no longer be read.
    EXPECT_FALSE(u.unpackByte(&b)) << "end of the stream";
}

// The stream holds a tag that is wrong for a double, followed by four more bytes.
TEST(PrimitivePackers, WrongTagsAndBadCounts) {
    std::stringstream io("q\x01\x00\x00\x00"s);
    mrs::KvUnpacker u(io);
    double d;
    EXPECT_FALSE(u.unpackDouble(&d));
    EXPECT_EQ(io.tellg(), 1) << "the tag byte is consumed, nothing more";

    std::ostringstream out;
    mrs::KvPacker p(out);
    // A negative count is refused before anything is written.
    EXPECT_FALSE(p.packInt32s(nullptr, -1));
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(p.packDoubles(nullptr, 5));
    EXPECT_EQ(out.str(), "x\0\0\0\0"s) << "no data: a count of 0, so the stream stays readable";
}

// The message type is "ICommand", and its data is byte for byte what packCommand writes, followed
// by a NUL.
TEST(Messages, CommandRoundTripsThroughAMessage) {
    CommandPtr tree = sampleTree();
    MessagePtr message(commandToMessage(tree.get()));
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message->getType(), "ICommand");

    std::ostringstream packed;
    ASSERT_TRUE(packCommand(&packed, tree.get()));
    ASSERT_EQ(message->getSize(), packed.str().size());
    EXPECT_EQ(std::string(message->getData(), message->getSize()), packed.str());
    // Reads one past the size, so this relies on the message keeping a terminating NUL after its
    // data.
    EXPECT_EQ(message->getData()[message->getSize()], '\0');

    CommandPtr back(commandFromMessage(message.get()));
    ASSERT_NE(back, nullptr);
    // Absent and empty texts are compared as equal here, because a length of 0 reads back as an
    // absent string.
    EXPECT_TRUE(sameTree(tree.get(), back.get(), true));

    EXPECT_EQ(commandToMessage(nullptr), nullptr);
    EXPECT_EQ(commandFromMessage(nullptr), nullptr);
}

// A message from elsewhere, with any type.
class ForeignMessage : public virtual sys::ipc::IMessage {
public:
    // Only the pointer to the type text is kept, so the caller's string must outlive the message;
    // getData returns c_str, so the data ends with a NUL.
    ForeignMessage(const char* type, std::string bytes) : type_(type), bytes_(std::move(bytes)) {}
    const char* getType() const override { return type_; }
    const char* getData() const override { return bytes_.c_str(); }
    uint64_t getSize() const override { return bytes_.size(); }

private:
    const char* type_;
    std::string bytes_;
};

// The message type matches without regard to case, but the class name inside the packed bytes must
// match exactly. A null type, any other type, or data cut short all give null.
TEST(Messages, TypeComparedWithoutCaseClassNameWithCase) {
    CommandPtr c(newCommand("K", "S"));
    std::ostringstream out;
    ASSERT_TRUE(packCommand(&out, c.get()));
    const std::string bytes = out.str();

    ForeignMessage lower("icommand", bytes);
    CommandPtr fromLower(commandFromMessage(&lower));
    ASSERT_NE(fromLower, nullptr);
    EXPECT_STREQ(fromLower->getSubKind(), "S");

    ForeignMessage other("IProperty", bytes);
    EXPECT_EQ(commandFromMessage(&other), nullptr);
    ForeignMessage untyped(nullptr, bytes);
    EXPECT_EQ(commandFromMessage(&untyped), nullptr);

    std::string lowerClass = bytes;
    // The replacement has the same length (8 chars), so the only change is the case of the first
    // copy of the class name.
    lowerClass.replace(lowerClass.find("ICommand"), 8, "ICOMMAND");
    ForeignMessage wrongClass("ICommand", lowerClass);
    EXPECT_EQ(commandFromMessage(&wrongClass), nullptr);

    ForeignMessage truncated("ICommand", bytes.substr(0, bytes.size() - 3));
    EXPECT_EQ(commandFromMessage(&truncated), nullptr);
}

// The exact bytes are pinned for a property packed on its own, with an empty string value that
// must read back as "" rather than null.
TEST(Marshalling, PropertiesOnTheirOwn) {
    std::stringstream io;
    PropertyPtr empty(newStringProperty("s", ""));
    ASSERT_TRUE(packProperty(&io, empty.get()));
    EXPECT_EQ(io.str(), "a\x76\x09\0\0\0IPropertyb\x76\x01\0\0\0sq\x02\0\0\0\x76\0\0\0\0"s);
    PropertyPtr back(unpackProperty(&io));
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(static_cast<const char*>(back->getValue(0)), "");

    std::istringstream garbage("not a property");
    EXPECT_EQ(unpackProperty(&garbage), nullptr);
    EXPECT_EQ(unpackProperty(nullptr), nullptr);
    EXPECT_EQ(unpackCommand(nullptr), nullptr);
    // A null stream is refused for both properties and commands.
    EXPECT_FALSE(packProperty(nullptr, empty.get()));
    EXPECT_FALSE(packCommand(nullptr, nullptr));
}

TEST(Marshalling, UnencodableTreesWriteNothing) {
    std::ostringstream out;
    OddProperty odd("odd");
    // OddProperty's type has no encoding, so packing it fails.
    EXPECT_FALSE(packProperty(&out, &odd));

    CommandPtr tree = sampleTree();
    // The unencodable property sits two levels down, after properties and commands that could be
    // encoded.
    tree->getCommand(0)->getCommand(0)->addProperty(new OddProperty("deep"));
    EXPECT_FALSE(packCommand(&out, tree.get()));
    EXPECT_EQ(out.str(), "") << "not even the part before the odd property";
    EXPECT_EQ(commandToMessage(tree.get()), nullptr);

    std::ostringstream failed;
    // The tree itself is encodable, so the false result here comes from the failed stream alone.
    failed.setstate(std::ios::badbit);
    EXPECT_FALSE(packCommand(&failed, sampleTree().get())) << "a failed stream is not reported as written";
}

}  // namespace
