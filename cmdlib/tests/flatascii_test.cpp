/*
 * Tests the flatAscii preparser and the text that printCommand writes: the canonical writer
 * output, round trips through the writer, the reader's grammar, the messages it logs with their
 * line numbers, how readCommands and readCommand stop, which logger a parser reports to, the
 * parseCommand shortcuts, and hostile input. Most reading cases go through readAll. It captures
 * the log, reads every top-level command into a root with no kind, and prints each command back,
 * so each expectation is written as canonical text instead of a walk over the tree. Messages are
 * compared as pairs of a number and the formatted text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <cmdlib/command.h>
#include <cmdlib/preparser.h>

#include "treetools.h"

namespace {

using namespace cmdtest;
using namespace std::string_literals;
using ParserPtr = std::unique_ptr<IPreParser>;

// Builds a text preparser by its registered kind name. With no logger name, its messages reach a
// LogCapture made without a name, which readAll and the message tests rely on.
ParserPtr textParser(const char* logger = nullptr) { return ParserPtr(newPreParser("flatAscii", logger)); }

// Renders a command with printCommand. For null it yields an empty string, as the writing test
// checks.
std::string printed(ICommand* c) {
    std::ostringstream out;
    printCommand(out, c);
    return out.str();
}

// Reads every command of a text and prints them again, so that a case states what it
// expects as the writer's canonical text.
struct ReadResult {
    // Result of readCommands: false once it stops at a malformed command, true for empty or
    // comment-only input.
    bool ok;
    // The canonical text of each top-level command read, joined in input order.
    std::string text;
    // Everything logged during the read, in logging order.
    std::vector<Message> messages;
};

// The capture is made before the parser so every message of the read lands in it. The root has an
// absent kind and sub-kind; it only collects children and is never printed itself.
ReadResult readAll(const std::string& input) {
    LogCapture capture;
    std::istringstream in(input);
    CommandPtr root(newCommand(nullptr, nullptr));
    const bool ok = textParser()->readCommands(in, root.get());
    std::string text;
    for (size_t i = 0; i < root->getNCommands(); ++i) text += printed(root->getCommand(i));
    return {ok, text, capture.messages};
}

TEST(FlatAsciiWrite, MatchesTheDocumentedExampleByteForByte) {
    CommandPtr c(newCommand("RSPSRF_STATUS", "Kriging"));
    c->addProperty(newInt32Property("version", 3040));
    const double x[] = {1, 2.5};
    c->addProperty(newDoubleSetProperty("x", 2, x));
    // Traced layout: a header '.kind("sub-kind")' followed by two blanks and a brace, one
    // tab-indented 'name,kind,value' line per property, each set element preceded by ', ', and a
    // closing brace followed by a blank line.
    EXPECT_EQ(printed(c.get()), ".RSPSRF_STATUS(\"Kriging\")  {\n\tversion,int,3040\n\tx,vdouble, 1, 2.5\n}\n\n");

    std::ostringstream out;
    // The text parser's writeCommand must produce exactly what printCommand produces.
    EXPECT_TRUE(textParser()->writeCommand(out, c.get()));
    EXPECT_EQ(out.str(), printed(c.get()));
}

TEST(FlatAsciiWrite, NestingAbsentNamesAndEveryElementForm) {
    CommandPtr root(newCommand(nullptr, nullptr));
    root->addProperty(newBoolProperty("b", true));
    const char* vs[] = {"a", nullptr};
    root->addProperty(newStringSetProperty("vs", 2, vs));
    const bool vb[] = {true, false};
    root->addProperty(newBoolSetProperty("vb", 2, vb));
    root->addProperty(newInt64Property("l", 7));
    root->addProperty(new OddProperty("odd"));  // no word for its kind: name only, no line end
    ICommand* child = newCommand("C", "");
    child->addProperty(newStringProperty("s", "q"));
    child->addCommand(newCommand("G", nullptr));
    root->addCommand(child);
    // Traced: an absent kind and sub-kind print as '.()'. An empty sub-kind prints as '("")',
    // while an absent one prints with no quotes. An absent string element prints as "". Bools
    // print 1 and 0, and a 64-bit integer uses the word 'long'. Properties come before child
    // commands, and each nested level adds one more tab.
    EXPECT_EQ(printed(root.get()),
              ".()  {\n"
              "\tb,bool,1\n"
              "\tvs,vstring, \"a\", \"\"\n"
              "\tvb,vbool, 1, 0\n"
              "\tl,long,7\n"
              "\todd"
              "\t.C(\"\")  {\n"
              "\t\ts,string,\"q\"\n"
              "\t\t.G()  {\n"
              "\t\t}\n\n"
              "\t}\n\n"
              "}\n\n");
    EXPECT_EQ(printed(nullptr), "");
}

TEST(FlatAsciiRoundTrip, EveryPropertyKindAndNestedCommands) {
    CommandPtr tree = sampleTree();
    std::stringstream io;
    ParserPtr parser = textParser();
    // One parser writes and then reads back from the same stringstream, so the read starts where
    // the write began.
    ASSERT_TRUE(parser->writeCommand(io, tree.get()));
    CommandPtr back(parser->readCommand(io));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(sameTree(tree.get(), back.get()));
}

TEST(FlatAsciiRoundTrip, FullPrecisionWhenTheStreamAsksForIt) {
    const double values[] = {0.1,
                             1.0 / 3,
                             -0.0,
                             5e-324,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    CommandPtr c(newCommand("K", "S"));
    c->addProperty(newDoubleSetProperty("v", std::size(values), values));
    c->addProperty(newDoubleProperty("d", 0.1));
    std::stringstream io;
    // At the default precision of six digits, 1.0/3 would print as 0.333333, which reads back as a
    // different double and fails sameTree. The values also check that -0.0, the smallest
    // subnormal, the largest double and both infinities survive printing and reading.
    io.precision(17);
    printCommand(io, c.get());
    CommandPtr back(textParser()->readCommand(io));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(sameTree(c.get(), back.get()));
}

// `what` labels a failing case. `expected` is the canonical text readAll must print for `input`.
struct GrammarCase {
    const char* what;
    std::string input;
    std::string expected;
};

TEST(FlatAsciiRead, Grammar) {
    // Traced rules: kind words match in any case and print in lower case. A number keeps its
    // longest valid prefix, so 'true' reads as 0 and '12abc' as 12, and out-of-range values clamp,
    // 99999999999 to 2147483647. Text after a closing quote is dropped, while an unquoted value
    // keeps its inner quotes. A tab stays part of a name. A nested command prints after its
    // parent's properties, wherever it stood in the input.
    const std::vector<GrammarCase> cases = {
        {"comments, blanks and stray text before the full stop",
         "' leading comment\n  stray text is skipped\n.K(S) { ' after the brace\n  ' whole line\n  p,int,1 \n}",
         ".K(\"S\")  {\n\tp,int,1\n}\n\n"},
        {"quotes protect delimiters; text after a closing quote is dropped",
         ".K(\"a (b)\")  {\n s,string,\"x, y\"\n t,string,  \"quoted\"  dropped\n u,string,unquoted \"inner\" \n"
         " vs,vstring,\"a,b\", c ,\"\" \n}",
         ".K(\"a (b)\")  {\n\ts,string,\"x, y\"\n\tt,string,\"quoted\"\n\tu,string,\"unquoted \"inner\"\n"
         "\tvs,vstring, \"a,b\", \"c\", \"\"\n}\n\n"},
        {"trailing commas, blank and comment lines continue a property",
         ".K()  {\n  v,vint,1,2,\n     3,\n     ' a comment line\n\n     4\n  w,vdouble,1.5,\n 2.5\n}",
         ".K(\"\")  {\n\tv,vint, 1, 2, 3, 4\n\tw,vdouble, 1.5, 2.5\n}\n\n"},
        {"all three line ends", ".K(S){\r p,int,1\r\n q,int,2\n}", ".K(\"S\")  {\n\tp,int,1\n\tq,int,2\n}\n\n"},
        {"a tab is not a blank inside an item", ".K(S){\n\tp,int,\t5\n\tq\t,int,1\n}",
         ".K(\"S\")  {\n\tp,int,5\n\tq\t,int,1\n}\n\n"},
        {"kind words in any case", ".K(S){\n p,Double,2.5\n q,VINT,1\n r,vString,x\n}",
         ".K(\"S\")  {\n\tp,double,2.5\n\tq,vint, 1\n\tr,vstring, \"x\"\n}\n\n"},
        {"numbers take their longest valid prefix, saturating",
         ".K(S){\n b1,bool,true\n b2,bool,2\n i,int,12abc\n j,int,abc\n k,int,99999999999\n"
         " l,long,-99999999999999999999\n d,double,1e3x\n e,double,x\n}",
         ".K(\"S\")  {\n\tb1,bool,0\n\tb2,bool,1\n\ti,int,12\n\tj,int,0\n\tk,int,2147483647\n"
         "\tl,long,-9223372036854775808\n\td,double,1000\n\te,double,0\n}\n\n"},
        {"nested commands, one per level", ".A(){\n .B(x){\n  p,int,1\n }\n q,int,2\n}\n.C(){}",
         ".A(\"\")  {\n\tq,int,2\n\t.B(\"x\")  {\n\t\tp,int,1\n\t}\n\n}\n\n.C(\"\")  {\n}\n\n"},
        {"the zero byte ends a comment", "' comment\0.K(S){}"s, ".K(\"S\")  {\n}\n\n"},
        {"an empty kind and sub-kind", ".(){}", ".(\"\")  {\n}\n\n"},
    };
    for (const GrammarCase& c : cases) {
        const ReadResult r = readAll(c.input);
        EXPECT_TRUE(r.ok) << c.what;
        EXPECT_EQ(r.text, c.expected) << c.what;
        // Every grammar case must read without a single message; PrintToString shows any that
        // appear.
        EXPECT_TRUE(r.messages.empty()) << c.what << ": " << ::testing::PrintToString(r.messages);
    }
}

// An empty kind and sub-kind read from text come back as empty strings, not null, unlike the root
// that readAll builds with null ones.
TEST(FlatAsciiRead, EmptyKindAndSubKindArePresentNotAbsent) {
    CommandPtr c(parseCommand(".(){}"));
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->getKind(), nullptr);
    ASSERT_NE(c->getSubKind(), nullptr);
    EXPECT_STREQ(c->getKind(), "");
    EXPECT_STREQ(c->getSubKind(), "");
}

struct MessageCase {
    const char* what;
    std::string input;
    std::vector<Message> expected;
    // Canonical text of the commands that survive, compared after the messages.
    std::string kept;  // what is read in spite of the messages
};

// A printf format that wrongField fills with the line of the dropped property.
const char* const kWrongField =
    "Wrong formatted field or unexpected end of line encountered while parsing property at line %d. Property will "
    "be ignored.";

std::string wrongField(int line) {
    // 200 bytes hold the fixed text of about 120 characters plus any int line number. snprintf
    // would cut a longer result.
    char text[200];
    std::snprintf(text, sizeof text, kWrongField, line);
    return text;
}

TEST(FlatAsciiRead, WarningsAndErrorsNameTheirLine) {
    const std::string eofError = "Reached end of file with wrong pair of '}'";
    const std::vector<MessageCase> cases = {
        {"too few fields", ".K(S){\n a,int\n b,int,1\n}", {{1, wrongField(2)}}, ".K(\"S\")  {\n\tb,int,1\n}\n\n"},
        {"a set written without elements", ".K(S){\n a,vdouble\n}", {{1, wrongField(2)}}, ".K(\"S\")  {\n}\n\n"},
        {"the zero byte ends a property badly", ".K(S){\n p,int,1\0\n}"s, {{1, wrongField(2)}}, ".K(\"S\")  {\n}\n\n"},
        {"unknown kind word",
         ".K(S){\n a,float,1\n}",
         {{1, "Unsupported property kind 'float' at line 2. Property 'a' will be ignored."}},
         ".K(\"S\")  {\n}\n\n"},
        {"several values for a scalar",
         ".K(S){\n a,Int,1,2\n}",
         {{1,
           "More than one value find for kind 'Int' at line 2. Only first value will be used. Following values "
           "will be ignored."}},
         ".K(\"S\")  {\n\ta,int,1\n}\n\n"},
        {"no parenthesis after the kind", "\n\n.K S){}", {{2, "Command subkind expected at line 3"}}, ""},
        {"no closing parenthesis", ".K(S{}", {{2, "Missing '(' after command subkind at line 1"}}, ""},
        {"no brace after the header", ".K(S) }", {{2, "Missing '{' after command declaration at line 1"}}, ""},
        {"end of input inside the body", ".K(S){\n p,int,1\n", {{2, eofError}}, ""},
        {"a lone full stop", ".", {{2, "Command subkind expected at line 1"}}, ""},
        {"CRLF line ends", "\r\n\r\n.K(S){\r\n a,int\r\n}", {{1, wrongField(4)}}, ".K(\"S\")  {\n}\n\n"},
        {"CR line ends", "\r\r.K(S){\r a,int\r}", {{1, wrongField(4)}}, ".K(\"S\")  {\n}\n\n"},
        {"LF then CR is two lines", "\n\r.K(S){ \n a,int\n}", {{1, wrongField(4)}}, ".K(\"S\")  {\n}\n\n"},
        {"comment lines count", "' c1\n' c2\r\n.K(S){\n a,int\n}", {{1, wrongField(4)}}, ".K(\"S\")  {\n}\n\n"},
        {"a quoted value spanning lines counts them",
         ".K(S){\n s,string,\"a\nb\"\n c,int\n}",
         {{1, wrongField(4)}},
         ".K(\"S\")  {\n\ts,string,\"a\nb\"\n}\n\n"},
        {"a nested command that gives up is left out",
         ".A(){\n .B(x) ]\n}\n}",
         {{2, "Missing '{' after command declaration at line 3"}},
         ".A(\"\")  {\n}\n\n"},
        {"a brace eaten by a continued property",
         ".K(S){\n w,vdouble,1.5,\n}",
         {{1, wrongField(2)}, {2, eofError}},
         ""},
    };
    for (const MessageCase& c : cases) {
        const ReadResult r = readAll(c.input);
        // Messages are checked before the text so that each mismatch is labelled with its case.
        EXPECT_EQ(r.messages, c.expected) << c.what;
        EXPECT_EQ(r.text, c.kept) << c.what;
    }
}

TEST(FlatAsciiRead, ReadCommandsStopsAtAMalformedCommandAndSaysSo) {
    // Input holding no command counts as success.
    EXPECT_TRUE(readAll("").ok);
    EXPECT_TRUE(readAll("' only a comment\n   \n").ok);

    const ReadResult twoGood = readAll(".A(){}\n.B(b){ x,int,1\n}\n");
    EXPECT_TRUE(twoGood.ok);
    EXPECT_EQ(twoGood.text, ".A(\"\")  {\n}\n\n.B(\"b\")  {\n\tx,int,1\n}\n\n");

    // The malformed .B stops the read: .A is kept, .C after it is never read, and the result is
    // false.
    const ReadResult middle = readAll(".A(){}\n.B(x]\n.C(){}");
    EXPECT_FALSE(middle.ok);
    EXPECT_EQ(middle.text, ".A(\"\")  {\n}\n\n") << "reading stops at the malformed command";

    // Also when the malformed command is the last thing in the input.
    EXPECT_FALSE(readAll(".A(){}\n.B(").ok);
    EXPECT_FALSE(readAll(".A(){\n").ok);
}

TEST(FlatAsciiRead, LineCounterStartsAgainForEachReadCommand) {
    LogCapture capture;
    std::istringstream in(".A(){\n}\n.B(){\n x,int\n}\n");
    ParserPtr parser = textParser();
    CommandPtr a(parser->readCommand(in));
    CommandPtr b(parser->readCommand(in));
    ASSERT_NE(b, nullptr);
    // The property is on line 4 of the input but line 3 of the second call.
    EXPECT_EQ(capture.messages, (std::vector<Message>{{1, wrongField(3)}}));
}

TEST(PreParserRegistry, KindsInAnyCaseAndUnknownKindsReported) {
    CommandPtr c(newCommand("K", nullptr));
    const std::pair<const char*, char> kinds[] = {
        {"flatAscii", '.'}, {"FLATASCII", '.'}, {"flatBinary", 'a'}, {"FlatBINARY", 'a'}};
    // Kind names match in any case. The first written byte tells the formats apart: '.' for text
    // and 'a' for binary.
    for (auto [kind, first] : kinds) {
        ParserPtr parser(newPreParser(kind, nullptr));
        ASSERT_NE(parser, nullptr) << kind;
        std::ostringstream out;
        ASSERT_TRUE(parser->writeCommand(out, c.get()));
        EXPECT_EQ(out.str()[0], first) << kind;
    }

    LogCapture root;
    LogCapture named("named-capture");
    named.listenTo("cmdlib.test.registry");
    // Unknown and null kinds give no parser and log a message to the named logger; a null kind
    // appears as ''.
    EXPECT_EQ(newPreParser("xml", "cmdlib.test.registry"), nullptr);
    EXPECT_EQ(newPreParser(nullptr, "cmdlib.test.registry"), nullptr);
    const std::vector<Message> expected = {
        {2, "Unable to initialise command preparser of kinf 'xml'; kind is unknown."},
        {2, "Unable to initialise command preparser of kinf ''; kind is unknown."}};
    EXPECT_EQ(named.messages, expected);
    EXPECT_TRUE(root.messages.empty()) << "messages go to the logger named, not the root";
}

TEST(PreParserRegistry, ReaderMessagesGoToTheNamedLogger) {
    LogCapture root;
    LogCapture named("named-capture");
    named.listenTo("cmdlib.test.reader");
    // Messages logged while reading also go only to the logger named when the parser was created.
    ParserPtr parser = textParser("cmdlib.test.reader");
    std::istringstream in(".K(S){\n a,int\n}");
    CommandPtr c(parser->readCommand(in));
    EXPECT_EQ(named.messages, (std::vector<Message>{{1, wrongField(2)}}));
    EXPECT_TRUE(root.messages.empty());
}

TEST(ParseShortcuts, FirstCommandOrAllCommands) {
    // parseCommand skips the comment, returns just the first command and leaves .B unread.
    CommandPtr first(parseCommand("' settings\n.A(a){ x,int,1\n}\n.B(){}"));
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->getKind(), "A");
    EXPECT_EQ(first->getNProperties(), 1u);

    // Null comes back when there is no command, when the first command is malformed, or when the
    // input is null.
    EXPECT_EQ(parseCommand("no command here"), nullptr);
    EXPECT_EQ(parseCommand(".A(a"), nullptr);
    EXPECT_EQ(parseCommand(nullptr), nullptr);

    LogCapture quiet;
    // parseCommands keeps what was read before the malformed .C, under a root with absent kind and
    // sub-kind. `quiet` absorbs the messages.
    CommandPtr all(parseCommands(".A(){}\n.B(){}\n.C(]"));
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->getKind(), nullptr);
    EXPECT_EQ(all->getSubKind(), nullptr);
    ASSERT_EQ(all->getNCommands(), 2u) << "the root comes back with what was read";
    EXPECT_STREQ(all->getCommand(1)->getKind(), "B");
}

// Input nobody should write, fed to the reader to show it ends cleanly.
TEST(FlatAsciiHostile, LongLinesUnterminatedQuotesAndGarbage) {
    // One capture serves all three blocks; the second block inspects the latest message.
    LogCapture quiet;
    {
        std::string line = ".K(S){\n v,vint";
        // Five million elements on one line must all be read, each ',1' adding one element.
        for (int i = 0; i < 5'000'000; ++i) line += ",1";
        line += "\n}\n";
        CommandPtr c(parseCommand(line.c_str()));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->getProperty(0)->getSize(), 5'000'000u);
    }
    {
        // The unterminated quote runs to the end of input, so the command is refused with the
        // end-of-file error.
        const std::string text = ".K(S){\n s,string,\"" + std::string(10'000'000, 'x');
        CommandPtr c(parseCommand(text.c_str()));
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(quiet.messages.back(), (Message{2, "Reached end of file with wrong pair of '}'"}));
    }
    {
        std::mt19937 random(3);
        std::string garbage(1 << 20, '\0');
        // Each draw from the fixed-seed generator keeps its low byte, so the megabyte of garbage
        // is the same on every run.
        for (char& ch : garbage) ch = static_cast<char>(random());
        std::istringstream in(garbage);
        CommandPtr root(newCommand(nullptr, nullptr));
        textParser()->readCommands(in, root.get());  // any outcome, as long as it ends
    }
}

TEST(FlatAsciiHostile, NestingIsBounded) {
    std::string ok;
    // Exactly kvMaxCommandDepth nested levels are accepted without a message and come back as a
    // tree of that depth.
    for (int i = 0; i < kvMaxCommandDepth; ++i) ok += ".L(){";
    ok += std::string(kvMaxCommandDepth, '}');
    const ReadResult deepest = readAll(ok);
    EXPECT_TRUE(deepest.ok);
    EXPECT_TRUE(deepest.messages.empty());
    CommandPtr deep(parseCommand(ok.c_str()));
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(depthOf(deep.get()), kvMaxCommandDepth);

    // A million levels: refused as a whole, without exhausting the stack.
    std::string hostile;
    for (int i = 0; i < 1'000'000; ++i) hostile += ".L(){";
    const ReadResult r = readAll(hostile);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.messages, (std::vector<Message>{{2, "Commands nested deeper than 256 levels at line 1"}}));
}

}  // namespace
