/*
 * Tests the flatBinary preparser: its exact layout, which the packCommand export also writes, and
 * lossless round trips including unusual doubles. It also checks how empty and absent strings come
 * back and which inputs are refused. Reads of truncated, damaged, lying or very deeply nested
 * bytes must deliver only a leading part of the tree and stop there. The last test drives both
 * formats over a stream buffer whose device throws, and checks that readCommands and readCommand
 * report failure instead of passing the exception on. encode and decode each build a fresh parser,
 * so no parser state carries between calls.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <cmdlib/command.h>
#include <cmdlib/marshal.h>
#include <cmdlib/preparser.h>

#include "binarybytes.h"
#include "treetools.h"

namespace {

using namespace cmdtest;
using namespace std::string_literals;
using ParserPtr = std::unique_ptr<IPreParser>;

ParserPtr binaryParser() { return ParserPtr(newPreParser("flatBinary", nullptr)); }

// A failed write marks the calling test as failed but still returns whatever was written.
std::string encode(ICommand* c) {
    std::ostringstream out;
    EXPECT_TRUE(binaryParser()->writeCommand(out, c));
    return out.str();
}

// Null when the reader refuses the bytes; otherwise the command as far as it was read.
CommandPtr decode(const std::string& bytes) {
    std::istringstream in(bytes);
    return CommandPtr(binaryParser()->readCommand(in));
}

TEST(FlatBinaryWrite, MatchesTheDocumentedExampleByteForByte) {
    CommandPtr c(newCommand("K", nullptr));
    c->addProperty(newInt32Property("n", 3));
    const std::string expected =
        "\x61"
        "\x76\x08\x00\x00\x00ICommand"
        "\x62"
        "\x76\x01\x00\x00\x00\x4B"
        "\x76\x00\x00\x00\x00"
        "\x71\x01\x00\x00\x00"
        "\x71\x00\x00\x00\x00"
        "\x61"
        "\x76\x09\x00\x00\x00IProperty"
        "\x62"
        "\x76\x01\x00\x00\x00\x6E"
        "\x71\x01\x00\x00\x00"
        "\x71\x03\x00\x00\x00"s;
    // The whole byte string must match. The same bytes must then come from packCommand and decode
    // back to kind K, an absent sub-kind and one int property of 3.
    EXPECT_EQ(encode(c.get()), expected);

    std::ostringstream viaExport;
    EXPECT_TRUE(packCommand(&viaExport, c.get()));
    EXPECT_EQ(viaExport.str(), expected) << "the marshalling exports write the same layout";

    CommandPtr back = decode(expected);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->getKind(), "K");
    EXPECT_EQ(back->getSubKind(), nullptr);
    ASSERT_EQ(back->getNProperties(), 1u);
    EXPECT_EQ(*static_cast<const int32_t*>(back->getProperty(0)->getValue(0)), 3);
}

TEST(FlatBinaryRoundTrip, EveryKindWithDoublesBitForBit) {
    CommandPtr tree = sampleTree();
    const double odd[] = {-0.0, 5e-324, std::bit_cast<double>(UINT64_C(0x7FF8DEADBEEF0001)),
                          -std::numeric_limits<double>::infinity(), 0.1};
    // An empty set with a null array is added beside the unusual doubles, and a chain of five
    // commands deepens the first child.
    tree->addProperty(newDoubleSetProperty("odd", std::size(odd), odd));
    tree->addProperty(newDoubleSetProperty("none", 0, nullptr));
    tree->getCommand(0)->addCommand(chain(5).release());
    CommandPtr back = decode(encode(tree.get()));
    ASSERT_NE(back, nullptr);
    // Empty names and strings are stored like absent ones; see the next test for which way
    // each comes back.
    EXPECT_TRUE(sameTree(tree.get(), back.get(), true));
}

TEST(FlatBinaryRoundTrip, EmptyAndAbsentStrings) {
    CommandPtr c(newCommand(nullptr, ""));
    c->addProperty(newStringProperty("s", ""));
    const char* elements[] = {"", nullptr, "x"};
    c->addProperty(newStringSetProperty("", 3, elements));
    CommandPtr back = decode(encode(c.get()));
    ASSERT_NE(back, nullptr);
    // An absent kind stays absent.
    EXPECT_EQ(back->getKind(), nullptr);
    EXPECT_EQ(back->getSubKind(), nullptr) << "an empty sub-kind is written like an absent one";
    EXPECT_STREQ(static_cast<const char*>(back->getProperty(0)->getValue(0)), "")
        << "a string property is never absent";
    // In a string set, both the empty and the absent element come back absent. The property's
    // empty name comes back as an empty string.
    IProperty* set = back->getProperty(1);
    EXPECT_STREQ(set->getName(), "");
    EXPECT_EQ(set->getValue(0), nullptr);
    EXPECT_EQ(set->getValue(1), nullptr);
    EXPECT_STREQ(static_cast<const char*>(set->getValue(2)), "x");
}

TEST(FlatBinaryRead, ReadCommandsAndWhatIsRefused) {
    CommandPtr a(newCommand("A", nullptr));
    CommandPtr b(newCommand("B", "b"));
    {
        // Two encodings placed back to back read as two commands.
        std::istringstream in(encode(a.get()) + encode(b.get()));
        CommandPtr root(newCommand(nullptr, nullptr));
        EXPECT_TRUE(binaryParser()->readCommands(in, root.get()));
        ASSERT_EQ(root->getNCommands(), 2u);
        EXPECT_STREQ(root->getCommand(1)->getSubKind(), "b");
    }
    {
        std::istringstream in("");
        CommandPtr root(newCommand(nullptr, nullptr));
        // Unlike the text reader, which accepts empty input, the binary reader reports failure
        // when there is no command at all.
        EXPECT_FALSE(binaryParser()->readCommands(in, root.get()));
    }
    std::string bytes = encode(a.get());
    bytes[0] = 'A';
    EXPECT_EQ(decode(bytes), nullptr) << "first byte not 0x61";

    std::string lowerCommand = encode(a.get());
    // Tag names match case-sensitively. A lowered command tag refuses the command. A lowered
    // property tag keeps the command but drops that property.
    lowerCommand.replace(lowerCommand.find("ICommand"), 8, "icommand");
    EXPECT_EQ(decode(lowerCommand), nullptr);

    CommandPtr withProperty(newCommand("A", nullptr));
    withProperty->addProperty(newInt32Property("n", 1));
    std::string lowerProperty = encode(withProperty.get());
    lowerProperty.replace(lowerProperty.find("IProperty"), 9, "iproperty");
    CommandPtr partial = decode(lowerProperty);
    ASSERT_NE(partial, nullptr) << "the command exists once its header is read";
    EXPECT_EQ(partial->getNProperties(), 0u);
}

// Whether `part` is what a reader may deliver of `whole` when the input ends early: the
// same header, a leading run of equal properties, and children only after all properties.
::testing::AssertionResult isLeadingPart(const ICommand* part, const ICommand* whole) {
    // Traced: the kinds must match, and the part may not have more properties or children than the
    // whole. Its properties must equal the whole's at the same indices. Children are allowed only
    // once every property has arrived, and each child is checked the same way against the whole's
    // child at its index.
    if (!sameText(part->getKind(), whole->getKind())) return ::testing::AssertionFailure() << "kind differs";
    if (part->getNProperties() > whole->getNProperties() || part->getNCommands() > whole->getNCommands())
        return ::testing::AssertionFailure() << "more than the original";
    for (size_t i = 0; i < part->getNProperties(); ++i)
        if (auto r = sameProperty(part->getProperty(i), whole->getProperty(i), true); !r) return r;
    if (part->getNCommands() > 0 && part->getNProperties() != whole->getNProperties())
        return ::testing::AssertionFailure() << "children read before all properties";
    for (size_t i = 0; i < part->getNCommands(); ++i)
        if (auto r = isLeadingPart(part->getCommand(i), whole->getCommand(i)); !r) return r;
    return ::testing::AssertionSuccess();
}

TEST(FlatBinaryRead, TruncatedInputDeliversWhatWasRead) {
    CommandPtr tree = sampleTree();
    const std::string bytes = encode(tree.get());
    // The bytes needed before any command is delivered: the helper's header for the kind plus the
    // seven bytes of the sub-kind text.
    const size_t headerSize = commandHead("RSPSRF_STATUS", 0, 0).size() + std::strlen("Kriging");
    // Every proper prefix is tried, and none may pass for the whole tree, so a cut never goes
    // unnoticed.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        CommandPtr part = decode(bytes.substr(0, cut));
        if (cut < headerSize) {
            EXPECT_EQ(part, nullptr) << cut;
            continue;
        }
        ASSERT_NE(part, nullptr) << cut;
        EXPECT_TRUE(isLeadingPart(part.get(), tree.get())) << "cut at " << cut;
        EXPECT_FALSE(sameTree(part.get(), tree.get(), true)) << "cut at " << cut;
    }
    // A cut inside the second property leaves exactly the first.
    const size_t second = bytes.find(propertyHead("i", PT_INT));
    // Cutting ten bytes into the second property's head leaves only the first property complete.
    CommandPtr one = decode(bytes.substr(0, second + 10));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->getNProperties(), 1u);
    EXPECT_EQ(one->getNCommands(), 0u);
}

TEST(FlatBinaryRead, NothingMoreOfATreeIsReadAfterAFault) {
    // The first child's property is damaged (a stray byte where its object tag belongs); the
    // bytes after it happen to form a valid command, which must not be taken for the second
    // child: the stream position no longer means anything.
    const std::string bytes = commandHead("P", 0, 2) + commandHead("C1", 1, 0) + "X" + commandHead("C2", 0, 0);
    // Reading stops at the stray byte, so the parent keeps only C1, even though the bytes after it
    // would parse as C2.
    CommandPtr parent = decode(bytes);
    ASSERT_NE(parent, nullptr);
    ASSERT_EQ(parent->getNCommands(), 1u);
    EXPECT_STREQ(parent->getCommand(0)->getKind(), "C1");
}

TEST(FlatBinaryHostile, LyingCountsFailTheirItem) {
    // Each case states whether the header survives. Any command that does survive must carry no
    // property from the lying bytes.
    for (const HostileCase& c : hostileCases()) {
        CommandPtr command = decode(c.bytes);
        EXPECT_EQ(command != nullptr, c.commandExists) << c.what;
        if (command) {
            EXPECT_EQ(command->getNProperties(), 0u) << c.what;
        }
    }
}

std::string nestedBytes(int depth) {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(depth) * 35);
    // Every level is a header with an empty kind that declares one child; the last level declares
    // none. The 35 bytes per level is only a reserve estimate.
    for (int i = 0; i < depth; ++i) bytes += commandHead("", 0, i + 1 < depth ? 1 : 0);
    return bytes;
}

TEST(FlatBinaryHostile, NestingIsBounded) {
    CommandPtr deepest = chain(kvMaxCommandDepth);
    CommandPtr back = decode(encode(deepest.get()));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(sameTree(deepest.get(), back.get()));

    // A million levels: the levels within the bound are delivered, the rest is not read,
    // and reading more commands from the stream stops there.
    std::istringstream in(nestedBytes(1'000'000));
    CommandPtr root(newCommand(nullptr, nullptr));
    // Unlike the text reader, the binary reader returns true and keeps the levels within the bound
    // as one command.
    EXPECT_TRUE(binaryParser()->readCommands(in, root.get()));
    ASSERT_EQ(root->getNCommands(), 1u);
    EXPECT_EQ(depthOf(root->getCommand(0)), kvMaxCommandDepth);
}

TEST(FlatBinaryRead, LargeArraysFromStreamsThatCannotSeek) {
    std::vector<double> values(1'000'000);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i) * 0.5;
    CommandPtr c(newCommand("K", nullptr));
    c->addProperty(newDoubleSetProperty("v", values.size(), values.data()));
    const std::string bytes = encode(c.get());

    // A million doubles read through PipeBuffer in one piece must match exactly.
    PipeBuffer whole(bytes);
    std::istream in(&whole);
    CommandPtr back(binaryParser()->readCommand(in));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(sameTree(c.get(), back.get()));

    // Dropping the last byte loses the whole array property, not just its last element, yet the
    // command itself is still delivered.
    PipeBuffer cut(bytes.substr(0, bytes.size() - 1));
    std::istream shortIn(&cut);
    CommandPtr partial(binaryParser()->readCommand(shortIn));
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->getNProperties(), 0u);
}

}  // namespace

namespace {

// A buffer whose device fails after some bytes: the standard file buffer throws then.
class FailingBuffer : public std::streambuf {
public:
    // The get area covers the held bytes, so the reader sees them first. head_ is filled before
    // setg, so the pointers refer to the member's own storage.
    explicit FailingBuffer(std::string head) : head_(std::move(head)) {
        setg(head_.data(), head_.data(), head_.data() + head_.size());
    }

protected:
    // Called once the held bytes are used up. With the default exception mask, istream catches the
    // throw and sets badbit, which the test checks with bad().
    int_type underflow() override { throw std::ios_base::failure("device failed"); }

private:
    std::string head_;
};

}  // namespace

TEST(ReadErrors, EndTheInputAsAFailureWithoutAnException) {
    std::ostringstream binary;
    std::unique_ptr<ICommand> command(newCommand("RSPSRF_STATUS", nullptr));
    command->addProperty(newInt32Property("version", 3040));
    // A real binary encoding supplies a valid five-byte prefix for the device to deliver before it
    // fails.
    std::unique_ptr<IPreParser>(newPreParser("flatBinary", nullptr))->writeCommand(binary, command.get());
    const std::string text = ".RSPSRF_STATUS()  {\n\tversion,int,3040\n}\n";

    struct Case {
        const char* kind;
        std::string head;  // what the device delivers before it fails
    } cases[] = {
        {"flatBinary", binary.str().substr(0, 5)},
        {"flatBinary", ""},
        {"flatAscii", text.substr(0, 12)},
        {"flatAscii", ""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<IPreParser> parser(newPreParser(c.kind, nullptr));
        FailingBuffer buffer(c.head);
        std::istream in(&buffer);
        std::unique_ptr<ICommand> root(newCommand(nullptr, nullptr));
        bool result = true;
        EXPECT_NO_THROW(result = parser->readCommands(in, root.get())) << c.kind;
        // Both reads must end quietly: false, no command added, and the stream bad. Even with no
        // bytes delivered, the text reader must report failure here, though empty input from a
        // string stream counts as success.
        EXPECT_FALSE(result) << c.kind << " after " << c.head.size() << " bytes";
        EXPECT_EQ(root->getNCommands(), 0u);
        EXPECT_TRUE(in.bad());

        FailingBuffer again(c.head);
        std::istream in2(&again);
        std::unique_ptr<ICommand> one;
        EXPECT_NO_THROW(one.reset(parser->readCommand(in2))) << c.kind;
        // readCommand over the same failing device must return null instead of throwing.
        EXPECT_EQ(one, nullptr);
    }

    // A directory opens as a file here but cannot be read.
    for (const char* kind : {"flatBinary", "flatAscii"}) {
        std::ifstream directory("/", std::ios::binary);
        std::unique_ptr<IPreParser> parser(newPreParser(kind, nullptr));
        std::unique_ptr<ICommand> root(newCommand(nullptr, nullptr));
        // EXPECT_FALSE nested in EXPECT_NO_THROW checks both that nothing escapes and that the
        // read reports failure.
        EXPECT_NO_THROW(EXPECT_FALSE(parser->readCommands(directory, root.get()))) << kind;
    }
}
