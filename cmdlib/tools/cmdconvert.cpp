// cmdconvert IN OUT: converts a command file between the text and the binary form. The
// input's own bytes decide its form (a binary file starts with an encoded command), so
// names and extensions do not matter; the output takes the other form.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include <cmdlib/command.h>
#include <cmdlib/preparser.h>
#include <kvbase/programinfo.h>
#include <loglib/logger.h>
#include <oslib/filewrite.h>

namespace {

// Shows the reader's warnings and errors on the standard error stream.
class StderrAppender : public virtual IAppender {
public:
    StderrAppender() { registerAppender(this); }
    ~StderrAppender() override { releaseAppender(this); }
    void setLocking(bool) override {}
    void append(ILogEvent* event) override {
        static const char* const names[] = {"INFO", "WARNING", "ERROR", "FATAL ERROR"};
        const int level = event->getLevel();
        std::fprintf(stderr, "cmdconvert: %s: %s\n", level >= 0 && level <= 3 ? names[level] : "?", event->getText());
        if (level >= KV_LOG_WARNING) ++problems;
    }
    const char* getName() const override { return "cmdconvert-stderr"; }
    void setFormat(int) override {}
    bool hasFormat(int) const override { return false; }
    void setLevel(int) override {}
    bool setFilter(ILogFilter*) override { return false; }

    int problems = 0;
};

std::streamoff sizeOf(std::istream& in) {
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0);
    return size;
}

// The binary form of every child of root; absent and empty texts encode alike.
std::string encode(IPreParser* binaryWriter, ICommand* root) {
    std::ostringstream out;
    for (size_t i = 0; i < root->getNCommands(); ++i) binaryWriter->writeCommand(out, root->getCommand(i));
    return out.str();
}

int fail(const std::string& text) {
    std::fprintf(stderr, "cmdconvert: %s\n", text.c_str());
    return 1;
}

const char* const kUsage =
    "usage: cmdconvert IN OUT\n"
    "       cmdconvert --version | --help\n"
    "  Converts a command file between the text (flatAscii) and the binary (flatBinary)\n"
    "  form; the form of IN is recognised from its content, OUT gets the other one.\n";

}  // namespace

int main(int argc, char** argv) {
    sys::files::removeTemporariesOnSignals();
    if (const int status = kv::answerStandardSwitch(argc, argv, "cmdconvert", kUsage); status >= 0) return status;
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string inPath = argv[1];
    const std::string outPath = argv[2];
    std::ifstream in(inPath, std::ios::binary);
    if (!in) return fail("cannot open " + inPath);

    StderrAppender appender;
    const bool binary = startsWithBinaryCommand(in);
    std::unique_ptr<IPreParser> reader(newPreParser(binary ? "flatBinary" : "flatAscii", nullptr));
    std::unique_ptr<IPreParser> writer(newPreParser(binary ? "flatAscii" : "flatBinary", nullptr));
    if (!reader || !writer) return fail("pre-parsers are not available");

    std::unique_ptr<ICommand> root(newCommand(nullptr, nullptr));
    const bool read = reader->readCommands(in, root.get());
    bool intact = read && appender.problems == 0;
    if (intact && binary) {
        // The binary reader delivers a command cut short as far as it got and stops at the
        // first one it cannot decode. The encoding is canonical, so writing what was read
        // must give back exactly as many bytes as the file has.
        intact = static_cast<std::streamoff>(encode(reader.get(), root.get()).size()) == sizeOf(in);
    }
    if (!intact) return fail(inPath + " is not a well-formed " + (binary ? "binary" : "text") + " command file");
    if (root->getNCommands() == 0) return fail(inPath + " holds no command");

    std::ostringstream converted;
    // Every double must come back bit for bit when the text is read again.
    converted.precision(std::numeric_limits<double>::max_digits10);
    for (size_t i = 0; i < root->getNCommands(); ++i)
        if (!writer->writeCommand(converted, root->getCommand(i))) return fail("cannot convert " + inPath);
    if (binary) {
        // The text form escapes nothing: a quote or line end inside a text, or a parenthesis
        // inside a kind, would not read back the same. Refuse rather than lose data.
        std::unique_ptr<ICommand> again(newCommand(nullptr, nullptr));
        std::istringstream text(converted.str());
        writer->readCommands(text, again.get());
        if (encode(reader.get(), again.get()) != encode(reader.get(), root.get()))
            return fail(inPath + " holds texts that the text form cannot keep (quotes, line ends, brackets)");
    }

    std::string reason;
    if (!sys::files::writeWholeFile(outPath, converted.str(), reason))
        return fail("cannot write " + outPath + ": " + reason);
    std::fprintf(stderr, "cmdconvert: %zu command(s) written to %s as %s\n", root->getNCommands(), outPath.c_str(),
                 binary ? "text" : "binary");
    return 0;
}
