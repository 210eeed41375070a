// The library's exports, and the queue of messages the host drains through getErrorMsg.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "builder.h"
#include "messages.h"
#include "training.h"

using namespace kvAnn;

namespace neuro {

namespace {

// One queue per thread: the host drains it after each construction call on the same
// thread, and networks built on two threads at once must neither race on one queue nor
// take each other's messages.
std::deque<std::pair<int, std::string>>& queue() {
    thread_local std::deque<std::pair<int, std::string>> entries;
    return entries;
}

}  // namespace

void queueMessage(int code, const std::string& text) { queue().emplace_back(code, text); }

bool takeMessage(int& code, std::string& text) {
    if (queue().empty()) return false;
    code = queue().front().first;
    text = std::move(queue().front().second);
    queue().pop_front();
    return true;
}

}  // namespace neuro

using neuro::queueMessage;

extern "C" {

// Both entry points register through this library's own builder: the host may link
// another library that exports a registration function of the same name.
int annStartup(void*) {
    netBuilder().registerAll();
    return 0;
}

int kvAutoRegister(void*) {
    netBuilder().registerAll();
    return 0;
}

INetBuilder* getBuilderRef() { return &netBuilder(); }

INetwork* newFeedForward(ICommand* description) { return buildFeedForwardNetwork(description); }

INetwork* newRadialBasis(ICommand* description) { return buildRadialBasisNetwork(description); }

INetHelper* newHelper(ICommand* definition) {
    return netBuilder().createHelper(definition ? definition->getSubKind() : nullptr, definition);
}

INetTrainer* newTrainer(ICommand* definition, INetwork* network) {
    if (!network) {
        queueMessage(MSG_CREATE_FAILED, "Unable to create network trainer: null or not valid parent network provided.");
        return nullptr;
    }
    INetTrainer* trainer = netBuilder().createTrainer(definition ? definition->getSubKind() : nullptr, definition);
    if (!trainer) {
        queueMessage(MSG_CREATE_FAILED, "an error occurred while creating network trainer.");
        return nullptr;
    }
    INetHelper* helper = trainer->getHelper();
    INetwork* current = helper ? helper->getNetwork() : nullptr;
    if (current) {
        if (current != network)
            queueMessage(MSG_WARNING,
                         "network reference provided by input to 'newTrainer' method does not match with inner trainer "
                         "network reference.");
    } else if (!helper || !helper->setNetwork(network)) {
        queueMessage(MSG_WARNING,
                     "unable to assign network reference provided by input to 'newTrainer' method to the trainer just "
                     "created.");
    }
    return trainer;
}

ITrainData* newTrainData(size_t nInputs, size_t nOutputs) { return new StdTrainData(nInputs, nOutputs); }

char* getErrorMsg(int* code) {
    if (code) *code = 0;
    int entryCode = 0;
    std::string text;
    if (!neuro::takeMessage(entryCode, text)) return nullptr;
    if (code) *code = entryCode;
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // extern "C"
