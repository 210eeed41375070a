// Feeds arbitrary bytes to the text reader, then writes what it read and reads that again.
// Text is written unescaped, so the second reading may differ from the first (a quote
// inside a value, a parenthesis inside a kind); it only has to end cleanly.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include <cmdlib/command.h>
#include <cmdlib/preparser.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::unique_ptr<IPreParser> parser(newPreParser("flatAscii", nullptr));
    std::unique_ptr<ICommand> root(newCommand(nullptr, nullptr));
    parser->readCommands(in, root.get());

    std::ostringstream out;
    for (size_t i = 0; i < root->getNCommands(); ++i) parser->writeCommand(out, root->getCommand(i));
    std::unique_ptr<ICommand> again(parseCommands(out.str().c_str()));
    return 0;
}
