// The factories of network components, one registry per family, and the builder that
// owns them.
#include <string>

#include <cmdlib/typedread.h>

#include "builder.h"
#include "messages.h"
#include "network.h"
#include "training.h"

using namespace kvAnn;
using neuro::queueMessage;

namespace {

// Looks up the factory registered for this family under kind. An unknown or null kind queues
// MSG_BUILD_FAILED, whose text is the prefix followed by the kind, or by nothing when kind is
// null, and returns null. Otherwise the factory's own result is returned, and that may still be
// null with the factory's own message queued.
template <typename T>
T* createFrom(NetBuilder& builder, const char* kind, ICommand* definition, const char* prefix) {
    NetFactory<T>* factory = builder.find<T>(kind);
    if (!factory) {
        queueMessage(MSG_BUILD_FAILED, std::string(prefix) + (kind ? kind : ""));
        return nullptr;
    }
    return factory->create(definition);
}

// Builds a factory for a product that takes no settings. getKind returns the fixed kind string,
// and create ignores the definition and returns a new default-constructed Product.
#define KV_SIMPLE_FACTORY(Fact, Interface, Product, Kind)             \
    class Fact : public virtual NetFactory<Interface> {               \
    public:                                                           \
        const char* getKind() const override { return Kind; }         \
        Interface* create(ICommand*) override { return new Product; } \
    };

// Kinds are matched by these strings within one family only. So "linear" can name both a transfer
// function here and the scale function of LinearScaleFncFact, because each family has its own
// registry.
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
    // Starts from the range -1 to 1. A null definition keeps that range with no warning. Each
    // property that cannot be read is set back to its default, so a failed read leaves no partial
    // value, and a warning is queued.
    IScaleFnc* create(ICommand* definition) override {
        double min = -1.0, max = 1.0;
        if (definition) {
            if (!cmd::readDouble(definition, "min", min)) {
                min = -1.0;
                queueMessage(MSG_WARNING,
                             "Property 'min' is missing in linear scale function definition, -1.0 assumed as default.");
            }
            if (!cmd::readDouble(definition, "max", max)) {
                max = 1.0;
                queueMessage(MSG_WARNING,
                             "Property 'max' is missing in linear scale function definition, 1.0 assumed as default.");
            }
        }
        // Written so that a range with a not-a-number end is refused as well.
        if (!(min < max)) {
            // This also refuses an empty range. For example, min = max = 2 fails because 2 < 2 is
            // false.
            queueMessage(MSG_CREATE_FAILED,
                         "Unable to create linear scaling function, property 'max' is lower than 'min'.");
            return nullptr;
        }
        return new LinearScaleFnc(min, max);
    }
};

// The scaling function an end node's SCALE_FUNCTION child asks for, or "null" scaling.
IScaleFnc* endNodeScaling(ICommand* definition, const char* warning) {
    // There are three outcomes. With no SCALE_FUNCTION child, the node silently gets "null"
    // scaling. A child whose kind the builder cannot make also falls back to "null", but queues
    // the caller's warning. So the result is never null.
    ICommand* child = childCommand(definition, "SCALE_FUNCTION");
    IScaleFnc* scaling = child ? netBuilder().createScaleFnc(child->getSubKind(), child) : nullptr;
    if (!scaling) {
        if (child) queueMessage(MSG_WARNING, warning);
        scaling = new NullScaleFnc;
    }
    return scaling;
}

// The input node always gets a scaling, because endNodeScaling falls back to "null" scaling.
class FFInputNodeFact : public virtual NetFactory<IInputNode> {
public:
    const char* getKind() const override { return "FFInputNode"; }
    IInputNode* create(ICommand* definition) override {
        return new FFInputNode(
            endNodeScaling(definition, "Unable to create user required scaling function. Scaling will not be applied"));
    }
};

// Same as the input node, with the output node's warning text.
class FFOutputNodeFact : public virtual NetFactory<IOutputNode> {
public:
    const char* getKind() const override { return "FFOutputNode"; }
    IOutputNode* create(ICommand* definition) override {
        return new FFOutputNode(
            endNodeScaling(definition, "Unable to create user required scaling function. Ccaling will not be applied"));
    }
};

// An inner node cannot be built without a transfer function. A missing TRANSFER_FUNCTION child, or
// one the builder cannot create, fails the node with MSG_CREATE_FAILED. In the second case this
// follows the builder's own message.
class FFInnerNodeFact : public virtual NetFactory<IInnerNode> {
public:
    const char* getKind() const override { return "FFInnerNode"; }
    IInnerNode* create(ICommand* definition) override {
        ICommand* child = childCommand(definition, "TRANSFER_FUNCTION");
        if (!child) {
            queueMessage(MSG_CREATE_FAILED,
                         "Unable to create Network Node, definition of transfer function is missing.");
            return nullptr;
        }
        ITrnsFnc* function = netBuilder().createTrnsFnc(child->getSubKind(), child);
        if (!function) {
            queueMessage(MSG_CREATE_FAILED,
                         "Unable to create Network Node, unable to created user required tranfer function.");
            return nullptr;
        }
        return new FFInnerNode(function);
    }
};

// The definition is ignored: every radial inner node gets a fresh RadBas transfer.
class RBFInnerNodeFact : public virtual NetFactory<IInnerNode> {
public:
    const char* getKind() const override { return "RBFInnerNode"; }
    IInnerNode* create(ICommand*) override { return new RBFInnerNode(new RadBasTrnsFnc); }
};

class StdHelperFact : public virtual NetFactory<INetHelper> {
public:
    const char* getKind() const override { return "stdHelper"; }
    // randomize defaults to false, and the results of both reads are ignored, so an absent
    // property keeps its default. The seed is read as a signed 32-bit value and reinterpreted as
    // unsigned, so "seed" = -1 gives 4294967295.
    INetHelper* create(ICommand* definition) override {
        bool randomize = false;
        cmd::readBool(definition, "randomize", randomize);
        // An optional seed of the starting weights; without it every network starts alike.
        int32_t seed = static_cast<int32_t>(StdHelper::kDefaultSeed);
        cmd::readInt(definition, "seed", seed);
        return new StdHelper(randomize, static_cast<uint32_t>(seed));
    }
};

// Trainers carry their own configuration, so their construction is delegated to
// createLvnMarTrainer and createLstSqrTrainer.
class LvnMarTrainerFact : public virtual NetFactory<INetTrainer> {
public:
    const char* getKind() const override { return "LvnMar"; }
    INetTrainer* create(ICommand* definition) override { return createLvnMarTrainer(definition); }
};

class LstSqrTrainerFact : public virtual NetFactory<INetTrainer> {
public:
    const char* getKind() const override { return "LstSqr"; }
    INetTrainer* create(ICommand* definition) override { return createLstSqrTrainer(definition); }
};

}  // namespace

// Each specialisation ties one component interface to the member registry that holds its
// factories. There is one per family that the create* methods and addEveryFactory use.
template <>
NetBuilder::Registry<ITrnsFnc>& NetBuilder::registry<ITrnsFnc>() {
    return trnsFncs_;
}
template <>
NetBuilder::Registry<IScaleFnc>& NetBuilder::registry<IScaleFnc>() {
    return scaleFncs_;
}
template <>
NetBuilder::Registry<IInnerNode>& NetBuilder::registry<IInnerNode>() {
    return innerNodes_;
}
template <>
NetBuilder::Registry<IInputNode>& NetBuilder::registry<IInputNode>() {
    return inputNodes_;
}
template <>
NetBuilder::Registry<IOutputNode>& NetBuilder::registry<IOutputNode>() {
    return outputNodes_;
}
template <>
NetBuilder::Registry<INodeLnk>& NetBuilder::registry<INodeLnk>() {
    return nodeLnks_;
}
template <>
NetBuilder::Registry<INetFitness>& NetBuilder::registry<INetFitness>() {
    return fitnesses_;
}
template <>
NetBuilder::Registry<INetHelper>& NetBuilder::registry<INetHelper>() {
    return helpers_;
}
template <>
NetBuilder::Registry<INetTrainer>& NetBuilder::registry<INetTrainer>() {
    return trainers_;
}

// Each create* method differs only in the family it searches and the message prefix that
// createFrom prints before the unknown kind.
ITrnsFnc* NetBuilder::createTrnsFnc(const char* kind, ICommand* definition) {
    return createFrom<ITrnsFnc>(*this, kind, definition,
                                "Unable to create transfer function. Unsupported or unknown kind ");
}
IScaleFnc* NetBuilder::createScaleFnc(const char* kind, ICommand* definition) {
    return createFrom<IScaleFnc>(*this, kind, definition,
                                 "Unable to create scaling function. Unsupported or unknown kind ");
}
IInnerNode* NetBuilder::createInnerNode(const char* kind, ICommand* definition) {
    return createFrom<IInnerNode>(*this, kind, definition,
                                  "Unable to create inner node. Unsupported or unknown node kind ");
}
IInputNode* NetBuilder::createInputNode(const char* kind, ICommand* definition) {
    return createFrom<IInputNode>(*this, kind, definition,
                                  "Unable to create input node. Unsupported or unknown node kind ");
}
IOutputNode* NetBuilder::createOutputNode(const char* kind, ICommand* definition) {
    return createFrom<IOutputNode>(*this, kind, definition,
                                   "Unable to create output node. Unsupported or unknown node kind ");
}
INodeLnk* NetBuilder::createNodeLnk(const char* kind, ICommand* definition) {
    return createFrom<INodeLnk>(*this, kind, definition,
                                "Unable to create node link. Unsupported or unknown link of kind ");
}
INetFitness* NetBuilder::createFitness(const char* kind, ICommand* definition) {
    return createFrom<INetFitness>(*this, kind, definition,
                                   "Unable to create fitness function. Unsupported or unknown kind ");
}
INetHelper* NetBuilder::createHelper(const char* kind, ICommand* definition) {
    return createFrom<INetHelper>(*this, kind, definition,
                                  "Unable to create helper for neural network trainer. Unsupported or unknown kind ");
}
INetTrainer* NetBuilder::createTrainer(const char* kind, ICommand* definition) {
    return createFrom<INetTrainer>(*this, kind, definition,
                                   "Unable to create network trainer. Unsupported or unknown kind of trainer ");
}

// registered_ is used with std::call_once, so the factories are added once however many times, and
// from however many threads, registerAll is called. Both exported startup functions can therefore
// call it, and concurrent callers wait until registration has finished.
void NetBuilder::registerAll() {
    std::call_once(registered_, [this] { addEveryFactory(); });
}

// Adds one factory for every kind this library supports, grouped by family.
void NetBuilder::addEveryFactory() {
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

// A function-local static: the single builder is constructed on first use, and that initialisation
// is thread-safe in C++11. Registration still needs registerAll.
NetBuilder& netBuilder() {
    static NetBuilder builder;
    return builder;
}
