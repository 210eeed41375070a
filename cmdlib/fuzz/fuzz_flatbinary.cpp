// Feeds arbitrary bytes to the binary reader, the property unpacker and the message
// decoder. Whatever is read must write back to bytes that read back to the same tree.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <cmdlib/command.h>
#include <cmdlib/marshal.h>
#include <cmdlib/preparser.h>

namespace {

std::string encode(IPreParser* parser, ICommand* root) {
    std::ostringstream out;
    for (size_t i = 0; i < root->getNCommands(); ++i)
        if (!parser->writeCommand(out, root->getCommand(i))) __builtin_trap();
    return out.str();
}

class Bytes : public virtual sys::ipc::IMessage {
public:
    Bytes(const uint8_t* data, size_t size) : data_(reinterpret_cast<const char*>(data), size) {}
    const char* getType() const override { return "icommand"; }
    const char* getData() const override { return data_.c_str(); }
    uint64_t getSize() const override { return data_.size(); }

private:
    std::string data_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<IPreParser> parser(newPreParser("flatBinary", nullptr));
    std::unique_ptr<ICommand> root(newCommand(nullptr, nullptr));
    {
        std::istringstream in(bytes);
        parser->readCommands(in, root.get());
    }
    // The layout is canonical apart from the values of bool bytes, so a second round
    // must reproduce the first byte for byte.
    const std::string first = encode(parser.get(), root.get());
    std::unique_ptr<ICommand> again(newCommand(nullptr, nullptr));
    {
        std::istringstream in(first);
        if (!first.empty() && !parser->readCommands(in, again.get())) __builtin_trap();
    }
    if (encode(parser.get(), again.get()) != first) __builtin_trap();

    {
        std::istringstream in(bytes);
        delete unpackProperty(&in);
    }
    Bytes message(data, size);
    delete commandFromMessage(&message);
    return 0;
}
