#pragma once

#include <iosfwd>

#include <cmdlib/command.h>

// Reads and writes command trees in one file form. The text form ("flatAscii") reports
// malformed input to a logger and skips it; the binary form ("flatBinary") reports only
// through results and delivers a command read up to the point where its input went bad.
// A pre-parser keeps nothing between calls except its logger name.
class IPreParser {
public:
    virtual ~IPreParser() = default;
    // One command with its subtree, owned by the caller, or null.
    virtual ICommand* readCommand(std::istream& in) = 0;
    // False for a null command or a stream that failed while writing.
    virtual bool writeCommand(std::ostream& out, ICommand* command) = 0;
    // Adds every command read to root as a child. False when the input was malformed
    // (text) or held no command at all (binary).
    virtual bool readCommands(std::istream& in, ICommand* root) = 0;
};

// Creates the pre-parsers of one kind; kinds are registered when cmdlib is loaded.
class IPreParserFactory {
public:
    virtual ~IPreParserFactory() = default;
    virtual const char* getKind() const = 0;
    virtual IPreParser* create(const char* loggerName) = 0;
};

// Commands nested deeper than this are refused by both readers: no real file comes close,
// and it keeps hostile input from exhausting the stack.
constexpr int kvMaxCommandDepth = 256;

extern "C" {
// A pre-parser of the named kind (ASCII case-insensitive) whose messages go to the named
// logger (null: the root logger). An unknown kind is reported to that logger and gives null.
KV_EXPORT IPreParser* newPreParser(const char* kind, const char* loggerName);
// The first command of a text, or null when there is none or it is malformed.
KV_EXPORT ICommand* parseCommand(const char* text);
// Every command of a text as children of a new root without kind and sub-kind; the root
// is returned also when some commands were malformed.
KV_EXPORT ICommand* parseCommands(const char* text);
}

// Whether the stream begins with a command in the binary form (every encoded command starts
// with the same bytes); the stream is put back at its start either way.
KV_EXPORT bool startsWithBinaryCommand(std::istream& in);
