#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <cmdlib/preparser.h>
#include <neurolib/ann.h>

namespace nettest {

using CommandPtr = std::unique_ptr<ICommand>;

// The first command of a text in the command-file form.
inline CommandPtr command(const std::string& text) { return CommandPtr(parseCommand(text.c_str())); }

struct Message {
    int code;
    std::string text;
    bool operator==(const Message& other) const { return code == other.code && text == other.text; }
};

// Empties the library's message queue.
inline std::vector<Message> drainMessages() {
    std::vector<Message> messages;
    int code = -1;
    while (char* text = getErrorMsg(&code)) {
        messages.push_back({code, text});
        std::free(text);
    }
    return messages;
}

// Registers the components once and starts each test with an empty queue.
class NetTest : public ::testing::Test {
protected:
    NetTest() {
        annStartup(nullptr);
        drainMessages();
    }
    ~NetTest() override { drainMessages(); }

    kvAnn::INetBuilder& builder() { return *getBuilderRef(); }
};

// A helper on the network, for reading and writing the parameter vector.
inline std::unique_ptr<kvAnn::INetHelper> helperOn(kvAnn::INetwork* network) {
    CommandPtr definition = command(".PARAMETER_HELPER(\"stdHelper\") {\n}\n");
    std::unique_ptr<kvAnn::INetHelper> helper(newHelper(definition.get()));
    if (helper) helper->setNetwork(network);
    return helper;
}

// The compact description of a feed-forward network with one hidden layer.
inline std::string compactFeedForward(int inputs, int nodes, const char* transfer, int outputs) {
    return ".NET() {\n nInputs,int," + std::to_string(inputs) + "\n nOutputs,int," + std::to_string(outputs) +
           "\n .INNER_LAYER() {\n  nodes,int," + std::to_string(nodes) + "\n  transferFnc,string,\"" + transfer +
           "\"\n }\n}\n";
}

}  // namespace nettest
