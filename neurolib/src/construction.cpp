// Whole networks from their descriptions: the nodes and links of feed-forward and radial
// basis networks, and the spelling out of compact descriptions.
#include <memory>
#include <utility>
#include <vector>

#include <cmdlib/typedread.h>

#include "builder.h"
#include "messages.h"
#include "network.h"

using namespace kvAnn;
using neuro::queueMessage;

namespace {

// False for a null command or one without a kind; otherwise the kinds are compared ignoring ASCII
// letter case, so "input_node" matches "INPUT_NODE".
bool kindIs(const ICommand* command, const char* kind) {
    return command && command->getKind() && kv::asciiCaseEqual(command->getKind(), kind);
}

// The children of one kind, in order.
std::vector<ICommand*> childrenOf(const ICommand* command, const char* kind) {
    // Unlike childCommand, command must not be null here: it is dereferenced for its child count.
    std::vector<ICommand*> children;
    for (size_t i = 0; i < command->getNCommands(); ++i)
        if (kindIs(command->getCommand(i), kind)) children.push_back(command->getCommand(i));
    return children;
}

// No network a response surface needs comes near this many nodes and parameters; a
// description asking for more is refused before anything is allocated for it.
constexpr size_t kMaxNetworkSize = size_t(1) << 20;
// Evaluation recurses once per layer, so the depth is bounded as well.
constexpr size_t kMaxLayers = 256;

// The nodes of a network under construction; deleted unless handed to a network.
struct NetworkParts {
    std::vector<IInputNode*> inputs;
    std::vector<IOutputNode*> outputs;
    std::vector<IInnerNode*> inner;
    // Budget units, not objects: each node is charged its fan-in plus 2, so an input is 2 and an
    // inner node fed by 3 sources is 5.
    size_t size = 0;  // nodes and parameters so far

    NetworkParts() = default;
    NetworkParts(const NetworkParts&) = delete;
    NetworkParts& operator=(const NetworkParts&) = delete;
    // Deletes whatever nodes still sit in the vectors; once release has run they are empty, so
    // nodes owned by a network are never deleted twice.
    ~NetworkParts() {
        for (IInputNode* node : inputs) delete node;
        for (IOutputNode* node : outputs) delete node;
        for (IInnerNode* node : inner) delete node;
    }

    template <typename Network>
    INetwork* release() {
        INetwork* network = new Network(std::move(inputs), std::move(outputs), std::move(inner));
        // A moved-from vector is only valid with unspecified contents, so the explicit clears are
        // what guarantee the destructor finds nothing to delete.
        inputs.clear();
        outputs.clear();
        inner.clear();
        return network;
    }

    // Room for count more nodes of fanIn links each.
    bool grow(size_t count, size_t fanIn) {
        // Bounding each factor first keeps count * (fanIn + 2) near 2^40 at most, so the product
        // cannot wrap where size_t is 64 bits.
        if (count > kMaxNetworkSize || fanIn > kMaxNetworkSize) return false;
        const size_t more = count * (fanIn + 2);
        // Comparing with the room left instead of computing size + more avoids overflow in the
        // sum, and size never passes kMaxNetworkSize. Example: size 1000, grow(10, 3) adds 50 and
        // leaves 1050.
        if (more > kMaxNetworkSize - size) return false;
        size += more;
        return true;
    }
};

// Links node from every source, in order.
template <typename Link, typename Source>
void linkFrom(IInnerNode* node, const std::vector<Source*>& sources) {
    for (Source* source : sources) {
        Link* link = new Link;
        link->setFromNode(source);
        link->setToNode(node);
        // A link the node does not accept is deleted at once.
        if (!node->addLink(link)) delete link;
    }
}

bool createInputs(const std::vector<ICommand*>& children, NetworkParts& parts) {
    for (ICommand* child : children) {
        // Input nodes come from the "FFInputNode" factory for radial basis networks too; on a
        // failure the nodes made so far stay in parts and are deleted with it.
        IInputNode* node = netBuilder().createInputNode("FFInputNode", child);
        if (!node) return false;
        parts.inputs.push_back(node);
    }
    return true;
}

// Per output its computing node, linked from every source, and the output node it feeds.
template <typename Link, typename Source>
bool createOutputs(const std::vector<ICommand*>& children, const std::vector<Source*>& sources, NetworkParts& parts) {
    for (ICommand* child : children) {
        // The same output child is the definition of both the computing node and the output node;
        // the computing node goes into parts before linking so a later failure still deletes it.
        IInnerNode* computing = netBuilder().createInnerNode("FFInnerNode", child);
        if (!computing) return false;
        parts.inner.push_back(computing);
        linkFrom<Link>(computing, sources);
        IOutputNode* output = netBuilder().createOutputNode("FFOutputNode", child);
        if (!output) return false;
        parts.outputs.push_back(output);
        output->setSource(computing);
    }
    return true;
}

// The node count of a layer command: present, INT and positive.
bool layerNodes(const ICommand* layer, size_t& nodes) {
    int32_t count = 0;
    if (!cmd::readInt(layer, "nodes", count) || count <= 0) return false;
    nodes = static_cast<size_t>(count);
    return true;
}

INetwork* buildFeedForward(ICommand* description) {
    const std::vector<ICommand*> layers = childrenOf(description, "INNER_LAYER");
    size_t firstNodes = 0;
    // Only the first layer is checked here, to choose the message; the loop below checks every
    // layer again, the first included.
    if (layers.empty() || !layerNodes(layers[0], firstNodes)) {
        queueMessage(MSG_BUILD_FAILED,
                     "Unable to create FeedForward Network: at least a not-empty layer of nodes is requried.");
        return nullptr;
    }
    const std::vector<ICommand*> inputs = childrenOf(description, "INPUT_NODE");
    const std::vector<ICommand*> outputs = childrenOf(description, "OUTPUT_NODE");
    if (inputs.empty()) {
        queueMessage(MSG_BUILD_FAILED, "Unable to create FeedForward Network: one or more input nodes are requried.");
        return nullptr;
    }
    if (outputs.empty()) {
        queueMessage(MSG_BUILD_FAILED, "Unable to create FeedForward Network: one or more output nodes are requried.");
        return nullptr;
    }

    NetworkParts parts;
    // The end nodes are charged with fan-in 0 here; the output's computing nodes are charged
    // separately later. Example: 2 inputs, one layer of 3 and 1 output cost grow(3,0)=6,
    // grow(3,2)=12, grow(1,3)=5, 23 in all.
    if (layers.size() > kMaxLayers || !parts.grow(inputs.size() + outputs.size(), 0)) {
        queueMessage(MSG_BUILD_FAILED, "Unable to create FeedForward Network: the network is too large.");
        return nullptr;
    }
    if (!createInputs(inputs, parts)) return nullptr;
    // The sources of the layer being built, starting with the input nodes and then replaced by
    // each finished layer.
    std::vector<INode*> previous(parts.inputs.begin(), parts.inputs.end());
    for (ICommand* layer : layers) {
        size_t nodes = 0;
        if (!layerNodes(layer, nodes)) {
            queueMessage(MSG_BUILD_FAILED, "Unable to create FeedForward Network: empty inner layer.");
            return nullptr;
        }
        if (!parts.grow(nodes, previous.size())) {
            queueMessage(MSG_BUILD_FAILED, "Unable to create FeedForward Network: the network is too large.");
            return nullptr;
        }
        std::vector<INode*> current;
        for (size_t n = 0; n < nodes; ++n) {
            // Every node of a layer is made from the same layer command and linked from every node
            // of the previous layer.
            IInnerNode* node = netBuilder().createInnerNode("FFInnerNode", layer);
            if (!node) return nullptr;
            parts.inner.push_back(node);
            current.push_back(node);
            linkFrom<FFNodeLnk>(node, previous);
        }
        previous = std::move(current);
    }
    if (!parts.grow(outputs.size(), previous.size())) {
        queueMessage(MSG_BUILD_FAILED, "Unable to create FeedForward Network: the network is too large.");
        return nullptr;
    }
    if (!createOutputs<FFNodeLnk>(outputs, previous, parts)) return nullptr;
    return parts.release<FFNetwork>();
}

INetwork* buildRadialBasis(ICommand* description) {
    size_t nodes = 0;
    // Only the first INNER_LAYER is read; further layers are ignored, and a count of 0 or less is
    // refused here.
    if (!layerNodes(childCommand(description, "INNER_LAYER"), nodes)) {
        queueMessage(MSG_BUILD_FAILED,
                     "Unable to create radial basis network: a not-empty layer of radial basis nodes is requried.");
        return nullptr;
    }
    const std::vector<ICommand*> inputs = childrenOf(description, "INPUT_NODE");
    const std::vector<ICommand*> outputs = childrenOf(description, "OUTPUT_NODE");
    if (inputs.empty()) {
        queueMessage(MSG_BUILD_FAILED, "Unable to create Radial Basis Network: one or more input nodes are requried.");
        return nullptr;
    }
    if (outputs.empty()) {
        queueMessage(MSG_BUILD_FAILED, "Unable to create Radial Basis Network: one or more output nodes are requried.");
        return nullptr;
    }
    NetworkParts parts;
    // All three charges are made before any allocation. Example: 3 inputs, 5 basis nodes and 2
    // outputs cost 10, then 5*(3+2)=25, then 2*(5+2)=14, 49 in all.
    if (!parts.grow(inputs.size() + outputs.size(), 0) || !parts.grow(nodes, inputs.size()) ||
        !parts.grow(outputs.size(), nodes)) {
        queueMessage(MSG_BUILD_FAILED, "Unable to create Radial Basis Network: the network is too large.");
        return nullptr;
    }
    if (!createInputs(inputs, parts)) return nullptr;
    std::vector<IInnerNode*> basis;
    for (size_t n = 0; n < nodes; ++n) {
        // Basis nodes are constructed directly rather than through the factories; each goes into
        // parts at once so a later failure deletes it.
        IInnerNode* node = new RBFInnerNode(new RadBasTrnsFnc);
        parts.inner.push_back(node);
        basis.push_back(node);
        linkFrom<RBFNodeLnk>(node, parts.inputs);
    }
    if (!createOutputs<RBFNodeLnk>(outputs, basis, parts)) return nullptr;
    return parts.release<RBFNetwork>();
}

bool isCompact(const ICommand* description) {
    // A description that has the counts but also any explicit INPUT_NODE or OUTPUT_NODE is taken
    // as spelled out, and the counts are then never read.
    return description->findProperty("nInputs", 0, false) && description->findProperty("nOutputs", 0, false) &&
           !childCommand(description, "INPUT_NODE") && !childCommand(description, "OUTPUT_NODE");
}

// Reads an INT count (anything else is 0) and removes the property.
int32_t takeCount(ICommand* description, const char* name) {
    int32_t count = 0;
    // The property is removed whatever its type, so the spelled-out copy carries no counts; a
    // negative count is returned as it is and later makes its loop run zero times.
    if (!cmd::readInt(description, name, count)) count = 0;
    if (IProperty* property = description->findProperty(name, 0, false)) {
        description->removeProperty(property);
        delete property;
    }
    return count;
}

ICommand* identityScaling() {
    // The caller owns the returned command until it is added to a parent.
    ICommand* scaling = newCommand("SCALE_FUNCTION", "linear");
    scaling->addProperty(newDoubleProperty("min", -1.0));
    scaling->addProperty(newDoubleProperty("max", 1.0));
    return scaling;
}

// Spells a compact description out in place: end nodes with identity scaling, linear
// outputs and, for feed-forward networks, each layer's transfer function as a child.
// False when the counts are beyond any network that could be built.
bool expandCompact(ICommand* description, bool feedForward) {
    const int32_t nInputs = takeCount(description, "nInputs");
    const int32_t nOutputs = takeCount(description, "nOutputs");
    // An input node takes two places of the network's budget and an output node at least
    // three: ends beyond it could never become a network, and are refused before they are
    // spelled out (a million of each would take gigabytes as commands).
    const size_t inputs = nInputs > 0 ? static_cast<size_t>(nInputs) : 0;
    const size_t outputs = nOutputs > 0 ? static_cast<size_t>(nOutputs) : 0;
    // Checked on the counts clamped at 0; with each at most 2^20 the weighted sum cannot overflow.
    // Example: 300000 inputs and 200000 outputs give 600000 + 600000 = 1200000, above 1048576, so
    // nothing is spelled out.
    if (inputs > kMaxNetworkSize || outputs > kMaxNetworkSize || 2 * inputs + 3 * outputs > kMaxNetworkSize)
        return false;
    for (int32_t i = 0; i < nInputs; ++i) {
        ICommand* input = newCommand("INPUT_NODE", nullptr);
        input->addCommand(identityScaling());
        description->addCommand(input);
    }
    for (int32_t i = 0; i < nOutputs; ++i) {
        ICommand* output = newCommand("OUTPUT_NODE", nullptr);
        output->addCommand(newCommand("TRANSFER_FUNCTION", "linear"));
        output->addCommand(identityScaling());
        description->addCommand(output);
    }
    if (feedForward) {
        for (ICommand* layer : childrenOf(description, "INNER_LAYER")) {
            // The layer's transferFnc property becomes a TRANSFER_FUNCTION child; when it is not a
            // string no child is added, but the property is removed all the same.
            IProperty* transfer = layer->findProperty("transferFnc", 0, false);
            if (!transfer) continue;
            if (const char* kind = cmd::readString(layer, "transferFnc"))
                layer->addCommand(newCommand("TRANSFER_FUNCTION", kind));
            layer->removeProperty(transfer);
            delete transfer;
        }
    }
    return true;
}

}  // namespace

INetwork* buildFeedForwardNetwork(ICommand* description) {
    // A null description is reported as a missing layer, the same message a description without
    // layers gets.
    if (!description) {
        queueMessage(MSG_BUILD_FAILED,
                     "Unable to create FeedForward Network: at least a not-empty layer of nodes is requried.");
        return nullptr;
    }
    if (!isCompact(description)) return buildFeedForward(description);
    // Only a clone is expanded, so the caller's command is left as it was; the clone is deleted on
    // return. A failed clone is reported with the too-large message.
    std::unique_ptr<ICommand> copy(description->clone());
    if (!copy || !expandCompact(copy.get(), true)) {
        queueMessage(MSG_BUILD_FAILED, "Unable to create FeedForward Network: the network is too large.");
        return nullptr;
    }
    return buildFeedForward(copy.get());
}

INetwork* buildRadialBasisNetwork(ICommand* description) {
    const char* const noLayer =
        "Unable to create radial basis network: a not-empty layer of radial basis nodes is requried.";
    if (!description) {
        queueMessage(MSG_BUILD_FAILED, noLayer);
        return nullptr;
    }
    std::unique_ptr<ICommand> copy;
    ICommand* work = description;
    // A radial basis description may give its count as a "nodes" property on itself; in a clone it
    // is moved into a new INNER_LAYER child, and a count of 0 or less is then refused by
    // buildRadialBasis.
    if (!childCommand(description, "INNER_LAYER")) {
        copy.reset(description->clone());
        int32_t nodes = 0;
        if (!copy || !cmd::readInt(copy.get(), "nodes", nodes)) {
            queueMessage(MSG_BUILD_FAILED, noLayer);
            return nullptr;
        }
        ICommand* layer = newCommand("INNER_LAYER", nullptr);
        layer->addProperty(newInt32Property("nodes", nodes));
        copy->addCommand(layer);
        IProperty* property = copy->findProperty("nodes", 0, false);
        copy->removeProperty(property);
        delete property;
        work = copy.get();
    }
    if (isCompact(work)) {
        // At most one clone is made: a copy made for the layer above is expanded in place,
        // otherwise the description is cloned now.
        if (!copy) {
            copy.reset(description->clone());
            work = copy.get();
        }
        if (!work || !expandCompact(work, false)) {
            queueMessage(MSG_BUILD_FAILED, "Unable to create Radial Basis Network: the network is too large.");
            return nullptr;
        }
    }
    return buildRadialBasis(work);
}
