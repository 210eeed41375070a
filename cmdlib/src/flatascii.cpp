// The text form of command trees: forgiving to read (bad properties are reported and
// skipped, a bad header loses its command), plain to write.

#include <climits>
#include <cstdlib>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <cmdlib/command.h>
#include <kvbase/asciicase.h>
#include <loglib/logger.h>

#include "preparsers.h"
#include "streamread.h"

namespace {

// Characters from get and peek are 0..255, so they never equal this value.
constexpr int kEnd = std::char_traits<char>::eof();

// A header has the form .kind(subKind) {: the kind token must end at '(', the sub-kind at ')' and
// the remainder at '{'.
constexpr std::string_view kHeaderDelimiters = "(){},";
// A property field ends at a comma or at a line end.
constexpr std::string_view kFieldDelimiters = "\n\r,";

bool isLineEnd(int c) { return c == '\n' || c == '\r'; }

bool startsProperty(int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// The zero byte ends a token wherever it appears outside quotes.
bool isDelimiter(int c, std::string_view delimiters) {
    return c == 0 || delimiters.find(static_cast<char>(c)) != std::string_view::npos;
}

// Only spaces are trimmed; tabs are kept.
void trimBlanks(std::string& s) {
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) {
        s.clear();
        return;
    }
    s.erase(s.find_last_not_of(' ') + 1);
    s.erase(0, first);
}

// The two quotes are removed independently, so "abc and abc" both become abc.
void stripQuotes(std::string& s) {
    if (!s.empty() && s.front() == '"') s.erase(0, 1);
    if (!s.empty() && s.back() == '"') s.pop_back();
}

// The conversions keep the longest numeric prefix (0 without one) and saturate on overflow.
int32_t toInt32(const char* s) {
    // Example: "12abc" gives 12 and "abc" gives 0; "3000000000" is clamped to INT32_MAX, by the
    // code here when long is 64 bits, or by strtol itself when long is 32 bits.
    const long v = std::strtol(s, nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
int64_t toInt64(const char* s) { return std::strtoll(s, nullptr, 10); }
double toDouble(const char* s) { return std::strtod(s, nullptr); }
// Goes through the integer conversion, so "0.5" and "true" both read as false and any nonzero
// integer prefix reads as true.
bool toBool(const char* s) { return toInt32(s) != 0; }

struct KindWord {
    const char* word;
    PropertyType type;
};
// In the order they are tried.
constexpr KindWord kKindWords[] = {
    {"BOOL", PT_BOOL},   {"VBOOL", PT_VBOOL},   {"INT", PT_INT},         {"VINT", PT_VINT},     {"LONG", PT_LONG},
    {"VLONG", PT_VLONG}, {"DOUBLE", PT_DOUBLE}, {"VDOUBLE", PT_VDOUBLE}, {"STRING", PT_STRING}, {"VSTRING", PT_VSTRING},
};

// The whole word must match, ignoring letter case; "Double" gives PT_DOUBLE, while "doubles" gives
// nothing.
std::optional<PropertyType> typeOfWord(const std::string& word) {
    for (const KindWord& k : kKindWords)
        if (kv::asciiCaseEqual(word, k.word)) return k.type;
    return std::nullopt;
}

bool isScalar(PropertyType t) {
    return t == PT_BOOL || t == PT_INT || t == PT_LONG || t == PT_DOUBLE || t == PT_STRING;
}

// The fields of one property line, kept in one buffer: a line of millions of values should
// cost little more than its own text.
class Fields {
public:
    // Each field is stored NUL-terminated at a recorded offset. A pointer from operator[] stays
    // valid only until the next add, which may move the buffer.
    void add(const std::string& field) {
        starts_.push_back(text_.size());
        text_.append(field);
        text_.push_back('\0');
    }
    size_t size() const { return starts_.size(); }
    const char* operator[](size_t i) const { return text_.data() + starts_[i]; }

private:
    std::string text_;
    std::vector<size_t> starts_;
};

// Field 0 is the name and field 1 the type word, so values start at field 2.
template <typename T, typename Convert>
std::unique_ptr<T[]> convertValues(const Fields& fields, size_t count, Convert convert) {
    std::unique_ptr<T[]> values(new T[count]);
    for (size_t i = 0; i < count; ++i) values[i] = convert(fields[2 + i]);
    return values;
}

// Requires at least three fields, which readProperty checks, so count is at least 1. Scalars use
// only fields[2]. Example: "n,vint,1,2,3" gives five fields and count 3, so the values 1, 2 and 3.
// Each converted array is freed at the end of its return statement, after the constructor has
// returned.
IProperty* makeProperty(PropertyType type, const Fields& fields) {
    const char* name = fields[0];
    const size_t count = fields.size() - 2;
    switch (type) {
        case PT_BOOL:
            return newBoolProperty(name, toBool(fields[2]));
        case PT_INT:
            return newInt32Property(name, toInt32(fields[2]));
        case PT_LONG:
            return newInt64Property(name, toInt64(fields[2]));
        case PT_DOUBLE:
            return newDoubleProperty(name, toDouble(fields[2]));
        case PT_STRING:
            return newStringProperty(name, fields[2]);
        case PT_VBOOL:
            return newBoolSetProperty(name, count, convertValues<bool>(fields, count, toBool).get());
        case PT_VINT:
            return newInt32SetProperty(name, count, convertValues<int32_t>(fields, count, toInt32).get());
        case PT_VLONG:
            return newInt64SetProperty(name, count, convertValues<int64_t>(fields, count, toInt64).get());
        case PT_VDOUBLE:
            return newDoubleSetProperty(name, count, convertValues<double>(fields, count, toDouble).get());
        case PT_VSTRING: {
            std::vector<const char*> values(count);
            for (size_t i = 0; i < count; ++i) values[i] = fields[2 + i];
            return newStringSetProperty(name, count, values.data());
        }
    }
    // Reached only for a type the switch does not list, which typeOfWord never produces.
    return nullptr;
}

// The state of one read: the stream, the line counter and the last character taken.
class Reader {
public:
    // A stream that is not good, or has no buffer, marks the reader ended from the start, so every
    // read returns kEnd.
    Reader(std::istream& in, const char* loggerName) : in_(in), logger_(loggerName) {
        if (!in.good() || !in.rdbuf()) ended_ = true;
    }

    // One command with its subtree. `malformed` tells a command that was begun but given up
    // from the plain end of the input.
    ICommand* readCommand(bool* malformed) {
        // Both flags are per command, so each call starts clean. Example: input holding only
        // comments gives null with begun_ false, which is a plain end and not a malformed command.
        tooDeep_ = false;
        begun_ = false;
        ICommand* command = read(1);
        *malformed = !command && begun_;
        return command;
    }

    bool atEnd() const { return ended_; }

private:
    struct TokenEnd {
        int delimiter;  // what ended the token; at the end of input, the last character taken
        bool atEnd;
    };

    // A CR LF pair counts as one line: the LF is consumed silently and the CR is returned. A lone
    // CR or LF also advances line_. Reaching the end sets eofbit and latches ended_.
    int get() {
        if (ended_) return kEnd;
        int c = cmdlib_detail::bumpc(in_);
        if (c == kEnd) {
            ended_ = true;
            in_.setstate(std::ios_base::eofbit);
            return kEnd;
        }
        c = static_cast<unsigned char>(c);
        if (c == '\r') {
            if (cmdlib_detail::getc(in_) == '\n') cmdlib_detail::bumpc(in_);
            ++line_;
        } else if (c == '\n') {
            ++line_;
        }
        last_ = c;
        return c;
    }

    // Does not consume the character or count lines; the caller decides whether get takes it.
    int peek() {
        if (ended_) return kEnd;
        const int c = cmdlib_detail::getc(in_);
        if (c == kEnd) {
            ended_ = true;
            in_.setstate(std::ios_base::eofbit);
            return kEnd;
        }
        return static_cast<unsigned char>(c);
    }

    // Runs after the apostrophe; returns what ended the comment (a line end, the zero byte,
    // or the end of input), already taken.
    int skipComment() {
        int c;
        do c = get();
        while (c != kEnd && c != 0 && !isLineEnd(c));
        return c;
    }

    // Leading spaces are skipped. A token opened by a quote runs to the next quote even across
    // delimiters, and anything between that closing quote and the next delimiter is dropped. A
    // comment mark at the start skips to the line end, and the character that ended the comment
    // becomes the token's first candidate. Example: ` "a,b" x,` with unquote gives a,b and ','.
    TokenEnd readToken(std::string& token, std::string_view delimiters, bool unquote) {
        token.clear();
        int c = get();
        while (c == ' ') c = get();
        const bool quoted = c == '"';
        if (c == '\'') c = skipComment();
        bool closed = false;
        while (c != kEnd) {
            if (!quoted && isDelimiter(c, delimiters)) break;
            token.push_back(static_cast<char>(c));
            c = get();
            if (quoted && token.size() > 1 && token.back() == '"') {
                closed = true;
                break;
            }
        }
        if (closed)
            while (c != kEnd && !isDelimiter(c, delimiters)) c = get();
        trimBlanks(token);
        if (unquote) stripQuotes(token);
        // At the end of input the reported delimiter is the last character taken, so a final token
        // is seen as ending at a line end only if the input itself ended with one.
        return c == kEnd ? TokenEnd{last_, true} : TokenEnd{c, false};
    }

    void report(ILogEvent* event) { sendAndDisposeMsg(logger_, event); }

    // Everything up to the next full stop is skipped, with comments skipped whole so a full stop
    // inside one starts nothing.
    ICommand* read(int depth) {
        for (;;) {
            const int c = get();
            if (c == kEnd) return nullptr;
            if (c == '.') break;
            if (c == '\'') skipComment();
        }
        // Only the outermost call marks the command as begun.
        if (depth == 1) begun_ = true;
        // The depth is checked after the full stop is taken, so the first command one level past
        // the bound trips it.
        if (depth > kvMaxCommandDepth) {
            report(newEventFrm(KV_LOG_ERROR, "Commands nested deeper than %i levels at line %i", kvMaxCommandDepth,
                               line_));
            tooDeep_ = true;
            return nullptr;
        }
        std::string kind;
        std::string subKind;
        std::string rest;
        // On any header error the command is given up, and the next call resumes reading at the
        // next full stop.
        if (readToken(kind, kHeaderDelimiters, true).delimiter != '(') {
            report(newEventFrm(KV_LOG_ERROR, "Command subkind expected at line %i", line_));
            return nullptr;
        }
        if (readToken(subKind, kHeaderDelimiters, true).delimiter != ')') {
            report(newEventFrm(KV_LOG_ERROR, "Missing '(' after command subkind at line %i", line_));
            return nullptr;
        }
        if (readToken(rest, kHeaderDelimiters, true).delimiter != '{') {
            report(newEventFrm(KV_LOG_ERROR, "Missing '{' after command declaration at line %i", line_));
            return nullptr;
        }
        // The unique_ptr frees the partly built command and its children on every early return.
        std::unique_ptr<ICommand> command(newCommand(kind.c_str(), subKind.c_str()));
        for (;;) {
            // Peeking leaves a full stop or a property's first character for read or readProperty
            // to take; any other character is taken here and dropped.
            int c = peek();
            if (c == kEnd) {
                report(newEventFrm(KV_LOG_ERROR, "Reached end of file with wrong pair of '}'"));
                return nullptr;
            }
            if (c == '.') {
                ICommand* child = read(depth + 1);
                // Past the depth bound the whole tree is given up: what follows cannot be
                // placed anywhere sensible.
                if (tooDeep_) return nullptr;
                // A child whose header failed comes back null and is skipped; the parent keeps
                // reading.
                if (child) command->addCommand(child);
            } else if (startsProperty(c)) {
                readProperty(command.get());
            } else {
                c = get();
                if (c == '\'') {
                    skipComment();
                } else if (c == '}') {
                    // Ownership passes to the caller.
                    return command.release();
                }
            }
        }
    }

    // The line is recorded before reading, so the messages cite where the property began.
    void readProperty(ICommand* command) {
        const int line = line_;
        Fields fields;
        std::string field;
        TokenEnd end{kEnd, true};
        for (;;) {
            end = readToken(field, kFieldDelimiters, false);
            // An empty field never ends the property unless the input ended. Example:
            // "a,vint,1,\n2\n" reads as a, vint, 1, 2, because the empty field after the trailing
            // comma lets the property run on into the next line.
            if (!field.empty()) {
                stripQuotes(field);
                fields.add(field);
                if (end.atEnd || end.delimiter != ',') break;
            } else if (end.atEnd) {
                break;
            }
        }
        // A name, a type word and at least one value are needed, and the last field must be
        // followed by a line end. Example: "n,int,5" at the very end of input with no line end is
        // ignored.
        if (fields.size() < 3 || !isLineEnd(end.delimiter)) {
            report(newEventFrm(KV_LOG_WARNING,
                               "Wrong formatted field or unexpected end of line encountered while parsing property at "
                               "line %i. Property will be ignored.",
                               line));
            return;
        }
        const std::optional<PropertyType> type = typeOfWord(fields[1]);
        if (!type) {
            report(newEventFrm(KV_LOG_WARNING,
                               "Unsupported property kind '%s' at line %i. Property '%s' will be ignored.", fields[1],
                               line, fields[0]));
            return;
        }
        // For a scalar, extra values only produce a warning; makeProperty reads fields[2] alone.
        if (isScalar(*type) && fields.size() > 3)
            report(newEventFrm(KV_LOG_WARNING,
                               "More than one value find for kind '%s' at line %i. Only first value will be used. "
                               "Following values will be ignored.",
                               fields[1], line));
        IProperty* property = makeProperty(*type, fields);
        // A null result from makeProperty fails here too, and deleting null does nothing.
        if (!command->addProperty(property)) {
            report(newEventFrm(KV_LOG_WARNING,
                               "Unable to insert property '%s' into command '%s' at line %i. Property will be ignored.",
                               fields[0], command->getKind() ? command->getKind() : "", line));
            delete property;
        }
    }

    std::istream& in_;
    const char* logger_;
    // Counts from 1 and is advanced by get only.
    int line_ = 1;
    int last_ = kEnd;
    bool ended_ = false;
    // Set when the nesting bound is crossed; every enclosing command then gives up.
    bool tooDeep_ = false;
    // Whether the outermost command got as far as its full stop.
    bool begun_ = false;
};

// ---------------------------------------------------------------- writing

void indent(std::ostream& out, int depth) {
    for (int i = 0; i < depth; ++i) out.put('\t');
}

// Each element is preceded by ", ", and a null element leaves an empty field. Because the reader
// skips empty fields, such an element does not come back on reading.
template <typename T>
void writeElements(std::ostream& out, const IProperty* property) {
    const size_t n = property->getSize();
    for (size_t i = 0; i < n; ++i) {
        const void* v = property->getValue(i);
        out << ", ";
        if (v) out << *static_cast<const T*>(v);
    }
}

// Writes the name, a lower-case type word and the values on one indented line, a form readProperty
// can read back.
void writeProperty(std::ostream& out, const IProperty* property, int depth) {
    indent(out, depth);
    out << property->getName();
    const void* v = property->getValue(0);
    switch (property->getType()) {
        case PT_DOUBLE:
            out << ",double,";
            if (v) out << *static_cast<const double*>(v);
            break;
        case PT_INT:
            out << ",int,";
            if (v) out << *static_cast<const int32_t*>(v);
            break;
        case PT_LONG:
            out << ",long,";
            if (v) out << *static_cast<const int64_t*>(v);
            break;
        case PT_BOOL:
            out << ",bool,";
            // Written as 1 or 0, which toBool reads back as the same truth value.
            if (v) out << (*static_cast<const unsigned char*>(v) != 0 ? 1 : 0);
            break;
        case PT_STRING:
            out << ",string,\"" << (v ? static_cast<const char*>(v) : "") << '"';
            break;
        case PT_VDOUBLE:
            out << ",vdouble";
            writeElements<double>(out, property);
            break;
        case PT_VINT:
            out << ",vint";
            writeElements<int32_t>(out, property);
            break;
        case PT_VLONG:
            out << ",vlong";
            writeElements<int64_t>(out, property);
            break;
        case PT_VBOOL: {
            out << ",vbool";
            const size_t n = property->getSize();
            for (size_t i = 0; i < n; ++i) {
                const void* e = property->getValue(i);
                out << ", " << (e && *static_cast<const unsigned char*>(e) != 0 ? 1 : 0);
            }
            break;
        }
        case PT_VSTRING: {
            out << ",vstring";
            const size_t n = property->getSize();
            for (size_t i = 0; i < n; ++i) {
                const char* e = static_cast<const char*>(property->getValue(i));
                out << ", \"" << (e ? e : "") << '"';
            }
            break;
        }
        default:
            return;  // a kind this form has no word for: the name alone, as a marker
    }
    out << std::endl;
}

// The sub-kind is written quoted; a null sub-kind gives () and reads back as an empty sub-kind
// rather than an absent one. The properties follow one level deeper.
void writeHeader(std::ostream& out, ICommand* command, int depth) {
    indent(out, depth);
    out << '.' << (command->getKind() ? command->getKind() : "") << '(';
    if (command->getSubKind()) out << '"' << command->getSubKind() << '"';
    out << ")  {\n";
    const size_t n = command->getNProperties();
    for (size_t i = 0; i < n; ++i)
        if (IProperty* property = command->getProperty(i)) writeProperty(out, property, depth + 1);
}

// Without recursion, so that a tree built in code is written whatever its depth.
void writeTree(std::ostream& out, ICommand* root) {
    // An explicit stack holds each open command with its depth and the index of the next child to
    // write.
    struct Open {
        ICommand* command;
        int depth;
        size_t next;
    };
    std::vector<Open> open;
    writeHeader(out, root, 0);
    open.push_back({root, 0, 0});
    while (!open.empty()) {
        // top is not used after push_back, which may move the stack's storage.
        Open& top = open.back();
        if (top.next < top.command->getNCommands()) {
            ICommand* child = top.command->getCommand(top.next++);
            const int depth = top.depth + 1;
            // A null child is skipped, and its index has already been advanced past.
            if (!child) continue;
            writeHeader(out, child, depth);
            open.push_back({child, depth, 0});
        } else {
            // The closing brace is written only when every child is done, and is followed by a
            // blank line.
            indent(out, top.depth);
            out << "}\n" << std::endl;
            open.pop_back();
        }
    }
}

class FlatAsciiPreParser final : public virtual IPreParser {
public:
    explicit FlatAsciiPreParser(const char* loggerName) {
        if (loggerName) loggerName_ = loggerName;
    }

    // Each call builds a new Reader, so line numbers in messages count from the stream's current
    // position, and the malformed flag is dropped.
    ICommand* readCommand(std::istream& in) override {
        Reader reader(in, logger());
        bool malformed = false;
        return reader.readCommand(&malformed);
    }

    bool writeCommand(std::ostream& out, ICommand* command) override {
        if (!command) return false;
        writeTree(out, command);
        return !out.fail();
    }

    // Stops at the first command that comes back null. The result is true if the input simply
    // ended with no command begun, and false if a command was begun and given up or the stream
    // went bad, so one bad header ends the read. Commands the root refuses are deleted.
    bool readCommands(std::istream& in, ICommand* root) override {
        if (!root) return false;
        Reader reader(in, logger());
        while (!reader.atEnd()) {
            bool malformed = false;
            ICommand* command = reader.readCommand(&malformed);
            if (!command) return !malformed && !in.bad();
            if (!root->addCommand(command)) delete command;
        }
        return !in.bad();
    }

private:
    // Null when no logger name was given.
    const char* logger() const { return loggerName_ ? loggerName_->c_str() : nullptr; }

    std::optional<std::string> loggerName_;
};

class FlatAsciiPreParserFactory final : public virtual IPreParserFactory {
public:
    const char* getKind() const override { return "flatAscii"; }
    IPreParser* create(const char* loggerName) override { return new FlatAsciiPreParser(loggerName); }
};

}  // namespace

IPreParser* newFlatAsciiPreParser(const char* loggerName) { return new FlatAsciiPreParser(loggerName); }
IPreParserFactory* newFlatAsciiPreParserFactory() { return new FlatAsciiPreParserFactory(); }
