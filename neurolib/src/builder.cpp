/*
 * Builds network components and whole networks from command descriptions, and queues the reasons
 * when it cannot. Each component interface has its own registry of factories keyed by kind; the
 * NetBuilder create methods look a kind up through createFrom, which queues a message for an
 * unknown kind, and the chosen factory reads its definition command. Whole networks are assembled
 * in a NetworkParts, which deletes every node it still holds on an early return and hands them all
 * to the network on success. Compact descriptions, giving counts instead of node children, are
 * first spelled out on a clone, so the caller's command stays unchanged. Messages go to a
 * per-thread queue that getErrorMsg drains, and until annStartup or kvAutoRegister has filled the
 * registries every kind is reported as unknown.
 */
#include "builder.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "messages.h"
#include "network.h"
#include "training.h"

using namespace kvAnn;

namespace neuro {

namespace {

// One queue per thread: the host drains it after each construction call on the same
// thread, and networks built on two threads at once must neither race on one queue nor
// take each other's messages.
std::deque<std::pair<int, std::string>>& queue() {
    // thread_local gives each thread its own deque, created on that thread's first use.
    thread_local std::deque<std::pair<int, std::string>> entries;
    return entries;
}

}  // namespace

void queueMessage(int code, const std::string& text) { queue().emplace_back(code, text); }

// Hands out the oldest entry first. On an empty queue it returns false and leaves code and text
// untouched.
bool takeMessage(int& code, std::string& text) {
    if (queue().empty()) return false;
    code = queue().front().first;
    // The text is moved out before pop_front destroys the entry.
    text = std::move(queue().front().second);
    queue().pop_front();
    return true;
}

}  // namespace neuro

using neuro::queueMessage;

// A property of another type counts as absent, so an INT property read as DOUBLE, or the other way
// round, reads as missing.
const IProperty* typedProperty(const ICommand* command, const char* name, PropertyType type) {
    if (!command) return nullptr;
    const IProperty* property = command->findProperty(name, 0, false);
    return property && property->getType() == type ? property : nullptr;
}

// On false the value is left unchanged, which lets a caller preset a default, as StdHelperFact
// does with its seed.
bool readInt(const ICommand* command, const char* name, int32_t& value) {
    const IProperty* property = typedProperty(command, name, PT_INT);
    if (!property) return false;
    value = *static_cast<const int32_t*>(property->getValue(0));
    return true;
}

bool readDouble(const ICommand* command, const char* name, double& value) {
    const IProperty* property = typedProperty(command, name, PT_DOUBLE);
    if (!property) return false;
    value = *static_cast<const double*>(property->getValue(0));
    return true;
}

// A null command gives null, so lookups can be chained on a result that may be null.
ICommand* childCommand(const ICommand* command, const char* kind, size_t occurrence) {
    return command ? command->findCommand(kind, occurrence, false) : nullptr;
}

namespace {

// A null command, or a command without a kind, never matches.
bool kindIs(const ICommand* command, const char* kind) {
    return command && command->getKind() && kv::asciiCaseEqual(command->getKind(), kind);
}

// The children of one kind, in order.
std::vector<ICommand*> childrenOf(const ICommand* command, const char* kind) {
    // The command must not be null: it is dereferenced without a check.
    std::vector<ICommand*> children;
    for (size_t i = 0; i < command->getNCommands(); ++i)
        if (kindIs(command->getCommand(i), kind)) children.push_back(command->getCommand(i));
    return children;
}

template <typename T>
T* createFrom(NetBuilder::Registry<T>& registry, const char* kind, ICommand* definition, const char* prefix) {
    // A null kind is looked up as the empty string. For an unknown kind the queued text is the
    // prefix followed by the kind, e.g. kind "Foo" for a transfer function ends in "unknown kind
    // Foo". A factory that fails queues its own message instead.
    auto it = registry.find(kind ? kind : "");
    if (it == registry.end()) {
        queueMessage(MSG_BUILD_FAILED, std::string(prefix) + (kind ? kind : ""));
        return nullptr;
    }
    return it->second->create(definition);
}

// Declares a factory for a product built by its default constructor; the definition command is
// ignored.
#define KV_SIMPLE_FACTORY(Fact, Interface, Product, Kind)                 \
    class Fact : public virtual NetFactory<Interface> {                   \
    public:                                                               \
        const char* getKind() const override { return Kind; }             \
        Interface* create(ICommand*) override { return new Product; }     \
    };

// These kind strings are the registry keys that sub-kinds in descriptions and the builders below
// name.
KV_SIMPLE_FACTORY(LinearTrnsFncFact, ITrnsFnc, LinearTrnsFnc, "linear")
KV_SIMPLE_FACTORY(SatSymLinTrnsFncFact, ITrnsFnc, SatSymLinTrnsFnc, "SatSymLinear")
KV_SIMPLE_FACTORY(PosLinTrnsFncFact, ITrnsFnc, PosLinTrnsFnc, "PosLinear")
KV_SIMPLE_FACTORY(SatPosLinTrnsFncFact, ITrnsFnc, SatPosLinTrnsFnc, "SatPosLinear")
KV_SIMPLE_FACTORY(PosStepTrnsFncFact, ITrnsFnc, PosStepTrnsFnc, "PosStep")
KV_SIMPLE_FACTORY(LogSigTrnsFncFact, ITrnsFnc, LogSigTrnsFnc, "LogSig")
KV_SIMPLE_FACTORY(TanSigTrnsFncFact, ITrnsFnc, TanSigTrnsFnc, "TanSig")
KV_SIMPLE_FACTORY(RadBasTrnsFncFact, ITrnsFnc, RadBasTrnsFnc, "RadBas")
KV_SIMPLE_FACTORY(TriBasTrnsFncFact, ITrnsFnc, TriBasTrnsFnc, "TriBas")
KV_SIMPLE_FACTORY(NullScaleFncFact, IScaleFnc, NullScaleFnc, "null")
KV_SIMPLE_FACTORY(FFNodeLnkFact, INodeLnk, FFNodeLnk, "FFNodeLnk")
KV_SIMPLE_FACTORY(RBFNodeLnkFact, INodeLnk, RBFNodeLnk, "RBFNodeLnk")
KV_SIMPLE_FACTORY(MseFitnessFact, INetFitness, MseFitness, "mse")

#undef KV_SIMPLE_FACTORY

class LinearScaleFncFact : public virtual NetFactory<IScaleFnc> {
public:
    const char* getKind() const override { return "linear"; }
    // Each bound that is missing or not a DOUBLE falls back to -1.0 or 1.0 with a warning. A null
    // definition takes both defaults without any warning.
    IScaleFnc* create(ICommand* definition) override {
        double min = -1.0, max = 1.0;
        if (definition) {
            if (!readDouble(definition, "min", min)) {
                min = -1.0;
                queueMessage(MSG_WARNING,
                             "Property 'min' is missing in linear scale function definition, -1.0 assumed as default.");
            }
            if (!readDouble(definition, "max", max)) {
                max = 1.0;
                queueMessage(MSG_WARNING,
                             "Property 'max' is missing in linear scale function definition, 1.0 assumed as default.");
            }
        }
        // Written so that a range with a not-a-number end is refused as well.
        if (!(min < max)) {
            // Example: min 2 and max 2 are refused, and so is min NaN, because NaN < max is false.
            queueMessage(MSG_CREATE_FAILED, "Unable to create linear scaling function, property 'max' is lower than 'min'.");
            return nullptr;
        }
        return new LinearScaleFnc(min, max);
    }
};

// The scaling function an end node's SCALE_FUNCTION child asks for, or "null" scaling.
IScaleFnc* endNodeScaling(ICommand* definition, const char* warning) {
    // Three cases: no SCALE_FUNCTION child gives null scaling silently; a child whose sub-kind
    // cannot be created gives null scaling plus a warning; otherwise the requested function is
    // used. An end node therefore always has a scaling function.
    ICommand* child = childCommand(definition, "SCALE_FUNCTION");
    IScaleFnc* scaling = child ? netBuilder().createScaleFnc(child->getSubKind(), child) : nullptr;
    if (!scaling) {
        if (child) queueMessage(MSG_WARNING, warning);
        scaling = new NullScaleFnc;
    }
    return scaling;
}

class FFInputNodeFact : public virtual NetFactory<IInputNode> {
public:
    const char* getKind() const override { return "FFInputNode"; }
    IInputNode* create(ICommand* definition) override {
        return new FFInputNode(
            endNodeScaling(definition, "Unable to create user required scaling function. Scaling will not be applied"));
    }
};

class FFOutputNodeFact : public virtual NetFactory<IOutputNode> {
public:
    const char* getKind() const override { return "FFOutputNode"; }
    IOutputNode* create(ICommand* definition) override {
        return new FFOutputNode(
            endNodeScaling(definition, "Unable to create user required scaling function. Ccaling will not be applied"));
    }
};

class FFInnerNodeFact : public virtual NetFactory<IInnerNode> {
public:
    const char* getKind() const override { return "FFInnerNode"; }
    IInnerNode* create(ICommand* definition) override {
        // The child's sub-kind names the transfer function. For feed-forward layers the layer
        // command is the definition of every node in it, so one TRANSFER_FUNCTION child serves the
        // whole layer.
        ICommand* child = childCommand(definition, "TRANSFER_FUNCTION");
        if (!child) {
            queueMessage(MSG_CREATE_FAILED, "Unable to create Network Node, definition of transfer function is missing.");
            return nullptr;
        }
        ITrnsFnc* function = netBuilder().createTrnsFnc(child->getSubKind(), child);
        // Two messages end up queued here: the one from createFrom or the function's factory, then
        // this one.
        if (!function) {
            queueMessage(MSG_CREATE_FAILED,
                         "Unable to create Network Node, unable to created user required tranfer function.");
            return nullptr;
        }
        return new FFInnerNode(function);
    }
};

class RBFInnerNodeFact : public virtual NetFactory<IInnerNode> {
public:
    const char* getKind() const override { return "RBFInnerNode"; }
    // The definition is ignored; these nodes always use a radial basis transfer function.
    IInnerNode* create(ICommand*) override { return new RBFInnerNode(new RadBasTrnsFnc); }
};

class StdHelperFact : public virtual NetFactory<INetHelper> {
public:
    const char* getKind() const override { return "stdHelper"; }
    INetHelper* create(ICommand* definition) override {
        // Randomizing is on only when a BOOL property "randomize" is true; any other type means
        // off.
        const IProperty* flag = typedProperty(definition, "randomize", PT_BOOL);
        // An optional seed of the starting weights; without it every network starts alike.
        int32_t seed = static_cast<int32_t>(StdHelper::kDefaultSeed);
        // A missing or non-INT seed keeps kDefaultSeed. A negative seed wraps on the cast to
        // uint32_t, e.g. -1 becomes 4294967295.
        readInt(definition, "seed", seed);
        return new StdHelper(flag && *static_cast<const bool*>(flag->getValue(0)), static_cast<uint32_t>(seed));
    }
};

class LvnMarTrainerFact : public virtual NetFactory<INetTrainer> {
public:
    const char* getKind() const override { return "LvnMar"; }
    // Reading the definition is left entirely to createLvnMarTrainer.
    INetTrainer* create(ICommand* definition) override { return createLvnMarTrainer(definition); }
};

class LstSqrTrainerFact : public virtual NetFactory<INetTrainer> {
public:
    const char* getKind() const override { return "LstSqr"; }
    INetTrainer* create(ICommand* definition) override { return createLstSqrTrainer(definition); }
};


// ---- Whole networks ----------------------------------------------------------------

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
    // Only grow changes it; it is bounded by kMaxNetworkSize.
    size_t size = 0;  // nodes and parameters so far

    NetworkParts() = default;
    NetworkParts(const NetworkParts&) = delete;
    NetworkParts& operator=(const NetworkParts&) = delete;
    // This is the cleanup for every early return in the build functions: any node created so far
    // is still listed here and is deleted.
    ~NetworkParts() {
        for (IInputNode* node : inputs) delete node;
        for (IOutputNode* node : outputs) delete node;
        for (IInnerNode* node : inner) delete node;
    }

    template <typename Network>
    INetwork* release() {
        // The network takes ownership of all the nodes.
        INetwork* network = new Network(std::move(inputs), std::move(outputs), std::move(inner));
        // A moved-from vector is valid but unspecified, so the vectors are cleared to make sure
        // the destructor deletes nothing the network now owns.
        inputs.clear();
        outputs.clear();
        inner.clear();
        return network;
    }

    // Room for count more nodes of fanIn links each.
    bool grow(size_t count, size_t fanIn) {
        // Capping each factor first bounds the product. Comparing it with kMaxNetworkSize - size,
        // rather than adding, keeps the sum from overflowing.
        if (count > kMaxNetworkSize || fanIn > kMaxNetworkSize) return false;
        // Each node is counted as fanIn + 2, e.g. 3 nodes fed by 4 sources add 3 * 6 = 18.
        const size_t more = count * (fanIn + 2);
        if (more > kMaxNetworkSize - size) return false;
        size += more;
        return true;
    }
};

// Links node from every source, in order.
template <typename Link, typename Source>
void linkFrom(IInnerNode* node, const std::vector<Source*>& sources) {
    for (Source* source : sources) {
        // The results of the setters are not checked, since a fresh link accepts each end point
        // once. When the node refuses the link, the link is deleted here; otherwise the node now
        // holds it.
        Link* link = new Link;
        link->setFromNode(source);
        link->setToNode(node);
        if (!node->addLink(link)) delete link;
    }
}

bool createInputs(const std::vector<ICommand*>& children, NetworkParts& parts) {
    // Stops at the first failure, which the input node factory has already queued. Nodes created
    // before it stay in parts so that they are freed. The kind is FFInputNode for radial-basis
    // networks too.
    for (ICommand* child : children) {
        IInputNode* node = netBuilder().createInputNode("FFInputNode", child);
        if (!node) return false;
        parts.inputs.push_back(node);
    }
    return true;
}

// Per output its computing node, linked from every source, and the output node it feeds.
template <typename Link, typename Source>
bool createOutputs(const std::vector<ICommand*>& children, const std::vector<Source*>& sources, NetworkParts& parts) {
    // Each output gets its own computing node linked from every source, so 3 sources and 2 outputs
    // give 6 links.
    for (ICommand* child : children) {
        IInnerNode* computing = netBuilder().createInnerNode("FFInnerNode", child);
        if (!computing) return false;
        // The computing node is stored before it is linked and before the output node is created,
        // so that a failure further on still frees it.
        parts.inner.push_back(computing);
        linkFrom<Link>(computing, sources);
        IOutputNode* output = netBuilder().createOutputNode("FFOutputNode", child);
        if (!output) return false;
        parts.outputs.push_back(output);
        // Only this output node feeds from the computing node.
        output->setSource(computing);
    }
    return true;
}

// The node count of a layer command: present, INT and positive.
bool layerNodes(const ICommand* layer, size_t& nodes) {
    // A null layer, or a "nodes" property that is not an INT, reads as absent and is refused, just
    // like 0 or a negative count.
    int32_t count = 0;
    if (!readInt(layer, "nodes", count) || count <= 0) return false;
    nodes = static_cast<size_t>(count);
    return true;
}

INetwork* buildFeedForward(ICommand* description) {
    // Layers are built in the order of the command's children. The first layer is checked early
    // only to give a specific message; every layer is checked again below.
    const std::vector<ICommand*> layers = childrenOf(description, "INNER_LAYER");
    size_t firstNodes = 0;
    if (layers.empty() || !layerNodes(layers[0], firstNodes)) {
        queueMessage(MSG_BUILD_FAILED, "Unable to create FeedForward Network: at least a not-empty layer of nodes is requried.");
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
    // The layer count is capped before anything is allocated, because evaluation recurses once per
    // layer.
    if (layers.size() > kMaxLayers || !parts.grow(inputs.size() + outputs.size(), 0)) {
        queueMessage(MSG_BUILD_FAILED, "Unable to create FeedForward Network: the network is too large.");
        return nullptr;
    }
    if (!createInputs(inputs, parts)) return nullptr;
    // Each layer links from the previous one, starting with the input nodes.
    std::vector<INode*> previous(parts.inputs.begin(), parts.inputs.end());
    for (ICommand* layer : layers) {
        size_t nodes = 0;
        if (!layerNodes(layer, nodes)) {
            queueMessage(MSG_BUILD_FAILED, "Unable to create FeedForward Network: empty inner layer.");
            return nullptr;
        }
        // Example: 2 inputs, layers of 5 and 3 nodes and 1 output grow by 6, 20, 21 and 5, so size
        // reaches 52.
        if (!parts.grow(nodes, previous.size())) {
            queueMessage(MSG_BUILD_FAILED, "Unable to create FeedForward Network: the network is too large.");
            return nullptr;
        }
        std::vector<INode*> current;
        for (size_t n = 0; n < nodes; ++n) {
            IInnerNode* node = netBuilder().createInnerNode("FFInnerNode", layer);
            // The factory has already queued the reason; parts frees whatever was built.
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
    // Only the first INNER_LAYER child is used. All three size checks come before any node is
    // allocated.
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
    if (!parts.grow(inputs.size() + outputs.size(), 0) || !parts.grow(nodes, inputs.size()) ||
        !parts.grow(outputs.size(), nodes)) {
        queueMessage(MSG_BUILD_FAILED, "Unable to create Radial Basis Network: the network is too large.");
        return nullptr;
    }
    if (!createInputs(inputs, parts)) return nullptr;
    std::vector<IInnerNode*> basis;
    for (size_t n = 0; n < nodes; ++n) {
        // Basis nodes are built directly, not through the registry, and each is linked from every
        // input node.
        IInnerNode* node = new RBFInnerNode(new RadBasTrnsFnc);
        parts.inner.push_back(node);
        basis.push_back(node);
        linkFrom<RBFNodeLnk>(node, parts.inputs);
    }
    // The output computing nodes are FFInnerNode kind but are fed through RBFNodeLnk links.
    if (!createOutputs<RBFNodeLnk>(outputs, basis, parts)) return nullptr;
    return parts.release<RBFNetwork>();
}

bool isCompact(const ICommand* description) {
    // Both counts must be present, of any type, and there must be no end-node children. A
    // description that has both counts and node children is built from its children, and the
    // counts are ignored.
    return description->findProperty("nInputs", 0, false) && description->findProperty("nOutputs", 0, false) &&
           !childCommand(description, "INPUT_NODE") && !childCommand(description, "OUTPUT_NODE");
}

// Reads an INT count (anything else is 0) and removes the property.
int32_t takeCount(ICommand* description, const char* name) {
    // A count that is not an INT reads as 0. With no end nodes created, the build then fails with
    // the input-node or output-node message.
    int32_t count = 0;
    if (!readInt(description, name, count)) count = 0;
    if (IProperty* property = description->findProperty(name, 0, false)) {
        description->removeProperty(property);
        delete property;
    }
    return count;
}

ICommand* identityScaling() {
    // Uses the same bounds the linear scale factory falls back to.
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
    // The > 0 test keeps a negative count from being cast to a huge size_t.
    if (nInputs > 0 && static_cast<size_t>(nInputs) > kMaxNetworkSize) return false;
    if (nOutputs > 0 && static_cast<size_t>(nOutputs) > kMaxNetworkSize) return false;
    for (int32_t i = 0; i < nInputs; ++i) {
        ICommand* input = newCommand("INPUT_NODE", nullptr);
        input->addCommand(identityScaling());
        description->addCommand(input);
    }
    for (int32_t i = 0; i < nOutputs; ++i) {
        ICommand* output = newCommand("OUTPUT_NODE", nullptr);
        // The output's TRANSFER_FUNCTION child is what FFInnerNodeFact needs for the output's
        // computing node.
        output->addCommand(newCommand("TRANSFER_FUNCTION", "linear"));
        output->addCommand(identityScaling());
        description->addCommand(output);
    }
    // Radial-basis layers are skipped because their nodes ignore the definition.
    if (feedForward) {
        for (ICommand* layer : childrenOf(description, "INNER_LAYER")) {
            IProperty* transfer = layer->findProperty("transferFnc", 0, false);
            if (!transfer) continue;
            // A transferFnc property that is not a STRING is removed without adding a child.
            // Unless the layer already has a TRANSFER_FUNCTION child, creating its nodes then
            // fails.
            if (transfer->getType() == PT_STRING)
                layer->addCommand(newCommand("TRANSFER_FUNCTION", static_cast<const char*>(transfer->getValue(0))));
            layer->removeProperty(transfer);
            delete transfer;
        }
    }
    return true;
}

}  // namespace

// These specializations map each interface to its registry member, so a generic caller such as
// add<T> reaches the right one.
template <>
NetBuilder::Registry<ITrnsFnc>& NetBuilder::registry<ITrnsFnc>() { return trnsFncs_; }
template <>
NetBuilder::Registry<IScaleFnc>& NetBuilder::registry<IScaleFnc>() { return scaleFncs_; }
template <>
NetBuilder::Registry<IInnerNode>& NetBuilder::registry<IInnerNode>() { return innerNodes_; }
template <>
NetBuilder::Registry<IInputNode>& NetBuilder::registry<IInputNode>() { return inputNodes_; }
template <>
NetBuilder::Registry<IOutputNode>& NetBuilder::registry<IOutputNode>() { return outputNodes_; }
template <>
NetBuilder::Registry<INodeLnk>& NetBuilder::registry<INodeLnk>() { return nodeLnks_; }
template <>
NetBuilder::Registry<INetFitness>& NetBuilder::registry<INetFitness>() { return fitnesses_; }
template <>
NetBuilder::Registry<INetHelper>& NetBuilder::registry<INetHelper>() { return helpers_; }
template <>
NetBuilder::Registry<INetTrainer>& NetBuilder::registry<INetTrainer>() { return trainers_; }

ITrnsFnc* NetBuilder::createTrnsFnc(const char* kind, ICommand* definition) {
    return createFrom(trnsFncs_, kind, definition, "Unable to create transfer function. Unsupported or unknown kind ");
}
IScaleFnc* NetBuilder::createScaleFnc(const char* kind, ICommand* definition) {
    return createFrom(scaleFncs_, kind, definition, "Unable to create scaling function. Unsupported or unknown kind ");
}
IInnerNode* NetBuilder::createInnerNode(const char* kind, ICommand* definition) {
    return createFrom(innerNodes_, kind, definition, "Unable to create inner node. Unsupported or unknown node kind ");
}
IInputNode* NetBuilder::createInputNode(const char* kind, ICommand* definition) {
    return createFrom(inputNodes_, kind, definition, "Unable to create input node. Unsupported or unknown node kind ");
}
IOutputNode* NetBuilder::createOutputNode(const char* kind, ICommand* definition) {
    return createFrom(outputNodes_, kind, definition, "Unable to create output node. Unsupported or unknown node kind ");
}
INodeLnk* NetBuilder::createNodeLnk(const char* kind, ICommand* definition) {
    return createFrom(nodeLnks_, kind, definition, "Unable to create node link. Unsupported or unknown link of kind ");
}
INetFitness* NetBuilder::createFitness(const char* kind, ICommand* definition) {
    return createFrom(fitnesses_, kind, definition, "Unable to create fitness function. Unsupported or unknown kind ");
}
INetHelper* NetBuilder::createHelper(const char* kind, ICommand* definition) {
    return createFrom(helpers_, kind, definition,
                      "Unable to create helper for neural network trainer. Unsupported or unknown kind ");
}
INetTrainer* NetBuilder::createTrainer(const char* kind, ICommand* definition) {
    return createFrom(trainers_, kind, definition,
                      "Unable to create network trainer. Unsupported or unknown kind of trainer ");
}

// Each call adds one factory per kind to every registry.
void NetBuilder::registerAll() {
    add<ITrnsFnc>(new LinearTrnsFncFact);
    add<ITrnsFnc>(new SatSymLinTrnsFncFact);
    add<ITrnsFnc>(new PosLinTrnsFncFact);
    add<ITrnsFnc>(new SatPosLinTrnsFncFact);
    add<ITrnsFnc>(new PosStepTrnsFncFact);
    add<ITrnsFnc>(new LogSigTrnsFncFact);
    add<ITrnsFnc>(new TanSigTrnsFncFact);
    add<ITrnsFnc>(new RadBasTrnsFncFact);
    add<ITrnsFnc>(new TriBasTrnsFncFact);
    add<IScaleFnc>(new NullScaleFncFact);
    add<IScaleFnc>(new LinearScaleFncFact);
    add<IInnerNode>(new FFInnerNodeFact);
    add<IInnerNode>(new RBFInnerNodeFact);
    add<IInputNode>(new FFInputNodeFact);
    add<IOutputNode>(new FFOutputNodeFact);
    add<INodeLnk>(new FFNodeLnkFact);
    add<INodeLnk>(new RBFNodeLnkFact);
    add<INetFitness>(new MseFitnessFact);
    add<INetHelper>(new StdHelperFact);
    add<INetTrainer>(new LvnMarTrainerFact);
    add<INetTrainer>(new LstSqrTrainerFact);
}

NetBuilder& netBuilder() {
    // A function-local static, constructed on the first call, and thread-safe to initialise since
    // C++11. Every entry point shares this one instance.
    static NetBuilder builder;
    return builder;
}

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

INetwork* newFeedForward(ICommand* description) {
    // A null description queues the same message as a description without a layer.
    if (!description) {
        queueMessage(MSG_BUILD_FAILED, "Unable to create FeedForward Network: at least a not-empty layer of nodes is requried.");
        return nullptr;
    }
    // Building only reads the description, so a full description is used as it is.
    if (!isCompact(description)) return buildFeedForward(description);
    // The clone is expanded so that the caller's command stays unchanged, and unique_ptr deletes
    // it on every path out.
    std::unique_ptr<ICommand> copy(description->clone());
    if (!copy || !expandCompact(copy.get(), true)) {
        queueMessage(MSG_BUILD_FAILED, "Unable to create FeedForward Network: the network is too large.");
        return nullptr;
    }
    return buildFeedForward(copy.get());
}

INetwork* newRadialBasis(ICommand* description) {
    const char* const noLayer =
        "Unable to create radial basis network: a not-empty layer of radial basis nodes is requried.";
    if (!description) {
        queueMessage(MSG_BUILD_FAILED, noLayer);
        return nullptr;
    }
    std::unique_ptr<ICommand> copy;
    ICommand* work = description;
    // At most one clone is made. A top-level INT "nodes" becomes an INNER_LAYER child and is then
    // removed. Example: nodes 4, nInputs 2, nOutputs 1 becomes an INNER_LAYER with nodes 4, then 2
    // INPUT_NODE and 1 OUTPUT_NODE children.
    if (!childCommand(description, "INNER_LAYER")) {
        copy.reset(description->clone());
        int32_t nodes = 0;
        // A missing or non-INT "nodes" is reported as a missing layer.
        if (!copy || !readInt(copy.get(), "nodes", nodes)) {
            queueMessage(MSG_BUILD_FAILED, noLayer);
            return nullptr;
        }
        ICommand* layer = newCommand("INNER_LAYER", nullptr);
        layer->addProperty(newInt32Property("nodes", nodes));
        copy->addCommand(layer);
        // readInt succeeded just above, so the property is found.
        IProperty* property = copy->findProperty("nodes", 0, false);
        copy->removeProperty(property);
        delete property;
        work = copy.get();
    }
    // A description that already has an INNER_LAYER is cloned here only when it is compact.
    if (isCompact(work)) {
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

INetHelper* newHelper(ICommand* definition) {
    // A null definition is looked up as the empty kind and fails with a message.
    return netBuilder().createHelper(definition ? definition->getSubKind() : nullptr, definition);
}

INetTrainer* newTrainer(ICommand* definition, INetwork* network) {
    if (!network) {
        queueMessage(MSG_CREATE_FAILED, "Unable to create network trainer: null or not valid parent network provided.");
        return nullptr;
    }
    // The sub-kind names the trainer; a null definition fails as an unknown kind.
    INetTrainer* trainer = netBuilder().createTrainer(definition ? definition->getSubKind() : nullptr, definition);
    if (!trainer) {
        queueMessage(MSG_CREATE_FAILED, "an error occurred while creating network trainer.");
        return nullptr;
    }
    INetHelper* helper = trainer->getHelper();
    INetwork* current = helper ? helper->getNetwork() : nullptr;
    // A helper already bound to another network only causes a warning, and its binding is kept.
    if (current) {
        if (current != network)
            queueMessage(MSG_WARNING,
                         "network reference provided by input to 'newTrainer' method does not match with inner trainer "
                         "network reference.");
    } else if (!helper || !helper->setNetwork(network)) {
        // With no helper, or a helper that refuses the network, the trainer is still returned, and
        // only a warning is queued.
        queueMessage(MSG_WARNING,
                     "unable to assign network reference provided by input to 'newTrainer' method to the trainer just "
                     "created.");
    }
    return trainer;
}

ITrainData* newTrainData(size_t nInputs, size_t nOutputs) { return new StdTrainData(nInputs, nOutputs); }

char* getErrorMsg(int* code) {
    // The code is set to 0 first, so an empty queue reports code 0.
    if (code) *code = 0;
    int entryCode = 0;
    std::string text;
    if (!neuro::takeMessage(entryCode, text)) return nullptr;
    if (code) *code = entryCode;
    // The copy includes the terminating zero, and the caller frees it with free().
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // extern "C"
