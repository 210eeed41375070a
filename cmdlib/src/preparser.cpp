// The registry of pre-parser kinds and the shortcuts built on it.

#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include <cmdlib/command.h>
#include <cmdlib/preparser.h>
#include <kvbase/asciicase.h>
#include <loglib/logger.h>

#include "preparsers.h"

namespace {

// Filled once while cmdlib is loaded and only read afterwards.
class PreParserRegistry {
public:
    PreParserRegistry() {
        add(newFlatAsciiPreParserFactory());
        add(newFlatBinaryPreParserFactory());
    }

    // The first factory of a kind stays; a later one of the same kind is destroyed.
    bool add(IPreParserFactory* factory) {
        std::unique_ptr<IPreParserFactory> owned(factory);
        if (!factory || !factory->getKind()) return false;
        return factories_.try_emplace(factory->getKind(), std::move(owned)).second;
    }

    IPreParserFactory* find(const char* kind) const {
        if (!kind) return nullptr;
        auto it = factories_.find(kind);
        return it == factories_.end() ? nullptr : it->second.get();
    }

private:
    std::map<std::string, std::unique_ptr<IPreParserFactory>, kv::AsciiCaseLess> factories_;
};

PreParserRegistry& registry() {
    static PreParserRegistry instance;
    return instance;
}

// Builds the registry when the library is loaded rather than on first use.
[[maybe_unused]] const PreParserRegistry& loadedRegistry = registry();

}  // namespace

extern "C" {

IPreParser* newPreParser(const char* kind, const char* loggerName) {
    if (IPreParserFactory* factory = registry().find(kind)) return factory->create(loggerName);
    sendAndDisposeMsg(loggerName,
                      newEventFrm(KV_LOG_ERROR, "Unable to initialise command preparser of kinf '%s'; kind is unknown.",
                                  kind ? kind : ""));
    return nullptr;
}

ICommand* parseCommand(const char* text) {
    if (!text) return nullptr;
    std::istringstream in{std::string(text)};
    std::unique_ptr<IPreParser> parser(newFlatAsciiPreParser(nullptr));
    return parser->readCommand(in);
}

ICommand* parseCommands(const char* text) {
    ICommand* root = newCommand(nullptr, nullptr);
    if (!text) return root;
    std::istringstream in{std::string(text)};
    std::unique_ptr<IPreParser> parser(newFlatAsciiPreParser(nullptr));
    parser->readCommands(in, root);
    return root;
}

void printCommand(std::ostream& out, ICommand* command) {
    std::unique_ptr<IPreParser> parser(newFlatAsciiPreParser(nullptr));
    parser->writeCommand(out, command);
}
}
