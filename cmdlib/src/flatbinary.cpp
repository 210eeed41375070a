// The binary form of command trees: commands encoded one after the other, nothing else.

#include <cstring>
#include <istream>
#include <ostream>

#include "kvpacker.h"
#include "preparsers.h"

namespace {

// Each call builds its own KvCmdUnpacker or KvCmdPacker on the given stream, so no state carries
// from one call to the next.
class FlatBinaryPreParser final : public virtual IPreParser {
public:
    ICommand* readCommand(std::istream& in) override {
        mrs::KvCmdUnpacker unpacker(in);
        ICommand* command = nullptr;
        // A command whose header cannot be read leaves this null. A command that fails after its
        // header comes back with the part that was read.
        unpacker.unpack(&command);
        return command;
    }

    bool writeCommand(std::ostream& out, ICommand* command) override {
        mrs::KvCmdPacker packer(out);
        // A null command short-circuits before the packer is built into any write.
        return command && packer.pack(command);
    }

    bool readCommands(std::istream& in, ICommand* root) override {
        if (!root) return false;
        mrs::KvCmdUnpacker unpacker(in);
        bool any = false;
        for (;;) {
            ICommand* command = nullptr;
            // The loop stops at the first command whose header cannot be read, which includes the
            // normal end of the stream. The result is true when at least one command was added.
            if (!unpacker.unpack(&command)) break;
            if (root->addCommand(command)) {
                any = true;
            } else {
                // The root takes a command only when addCommand succeeds; a refused one is freed
                // here.
                delete command;
            }
        }
        return any;
    }
};

class FlatBinaryPreParserFactory final : public virtual IPreParserFactory {
public:
    const char* getKind() const override { return "flatBinary"; }
    // This form sends no messages, so the logger name is not kept.
    IPreParser* create(const char*) override { return new FlatBinaryPreParser(); }
};

}  // namespace

IPreParser* newFlatBinaryPreParser() { return new FlatBinaryPreParser(); }
IPreParserFactory* newFlatBinaryPreParserFactory() { return new FlatBinaryPreParserFactory(); }

bool startsWithBinaryCommand(std::istream& in) {
    // Object tag, the class name item, body tag.
    static constexpr char kStart[] = "\x61\x76\x08\x00\x00\x00ICommand\x62";
    // The literal holds zero bytes, so its length comes from sizeof. The minus one drops the
    // terminator the literal adds.
    char head[sizeof kStart - 1] = {};
    in.read(head, sizeof head);
    const bool binary =
        in.gcount() == static_cast<std::streamsize>(sizeof head) && std::memcmp(head, kStart, sizeof head) == 0;
    // A short read sets failbit, which would make seekg fail, so the state is cleared first. The
    // stream goes back to offset 0, not to where it stood before, so it must start at its
    // beginning.
    in.clear();
    in.seekg(0);
    return binary;
}
