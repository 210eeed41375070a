#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <cmdlib/command.h>
#include <kvbase/kvexport.h>
#include <neurolib/table.h>

// Neural networks as graphs of nodes joined by links, every trainable number a named
// parameter object; their construction from command descriptions and their trainers.
// Objects cross the library border only through these interfaces.
namespace kvAnn {

// One trainable (or scaling) number with the bounds it was created with. Nothing clamps
// the value to the bounds.
class INetPrm {
public:
    virtual ~INetPrm() = default;
    virtual INetPrm* clone() const = 0;
    virtual double getLowerBound() const = 0;
    virtual double getUpperBound() const = 0;
    virtual const char* getName() const = 0;
    virtual double getValue() const = 0;
    virtual bool setValue(double value) = 0;
};

// Every function, node, link and network can list and look up the parameters it owns.
class IPrmMutable {
public:
    virtual ~IPrmMutable() = default;
    // Appends the owned parameters; false for objects that keep none of their own (networks).
    virtual bool appendPrms(std::vector<INetPrm*>& prms) = 0;
    // By name, ASCII case-insensitive; null when the object owns no such parameter.
    virtual INetPrm* findPrm(const char* name) = 0;
};

class ITrnsFnc : public virtual IPrmMutable {
public:
    virtual ITrnsFnc* clone() const = 0;
    virtual const char* getKind() const = 0;
    virtual double eval(double x) const = 0;
};

// Maps physical values to network values (scale) and back (unscale).
class IScaleFnc : public virtual IPrmMutable {
public:
    virtual IScaleFnc* clone() const = 0;
    virtual const char* getKind() const = 0;
    virtual double scale(double x) const = 0;
    virtual double unscale(double y) const = 0;
};

// Nodes cache their output per evaluation index, so a node read by several consumers is
// computed once per evaluation.
class INode : public virtual IPrmMutable {
public:
    virtual double getOutput(uint32_t index) = 0;
    virtual const char* getKind() const = 0;
};

class IEndNode : public virtual INode {
public:
    virtual IScaleFnc* getScaleFnc() const = 0;
};

class IInputNode : public virtual IEndNode {
public:
    // Stores the scaled value for that evaluation index; asked for another index the node
    // answers +infinity.
    virtual bool setInput(double raw, uint32_t index) = 0;
};

class IOutputNode : public virtual IEndNode {
public:
    virtual INode* getSource() const = 0;
    // Succeeds once.
    virtual bool setSource(INode* source) = 0;
};

class INodeLnk;

class IInnerNode : public virtual INode {
public:
    virtual bool getLinks(std::vector<INodeLnk*>& links) const = 0;
    // Takes the link over when it feeds this node and is of a kind the node accepts.
    virtual bool addLink(INodeLnk* link) = 0;
    // Deletes the link.
    virtual bool removeLink(INodeLnk* link) = 0;
    virtual ITrnsFnc* getTrnsFnc() const = 0;
};

class INodeLnk : public virtual IPrmMutable {
public:
    virtual const char* getKind() const = 0;
    virtual INode* getFromNode() const = 0;
    // The end points can each be set once.
    virtual bool setFromNode(INode* node) = 0;
    virtual INode* getToNode() const = 0;
    virtual bool setToNode(INode* node) = 0;
    virtual double getSignal(uint32_t index) = 0;
};

class INetwork : public virtual IPrmMutable {
public:
    virtual const char* getKind() const = 0;
    virtual uint32_t getEvalCount() const = 0;
    virtual size_t getNInputs() const = 0;
    virtual size_t getNOutputs() const = 0;
    // Hidden nodes plus one computing node per output.
    virtual size_t getNInnerNodes() const = 0;
    // inputs holds getNInputs values, outputs receives getNOutputs values. When
    // keepInputsAt equals the evaluation's index the input nodes are not fed: the caller
    // has fed them with that index itself. Callers that feed nothing pass 0.
    virtual bool evaluate(const double* inputs, double* outputs, uint32_t keepInputsAt) = 0;
    virtual bool getInputNodes(std::vector<IInputNode*>& nodes) const = 0;
    virtual bool getOutputNodes(std::vector<IOutputNode*>& nodes) const = 0;
    virtual bool getInnerNodes(std::vector<IInnerNode*>& nodes) const = 0;
};

// A training or validation set.
class ITrainData {
public:
    virtual ~ITrainData() = default;
    virtual size_t getNSamples() const = 0;
    virtual size_t getNInputs() const = 0;
    virtual size_t getNOutputs() const = 0;
    virtual bool getSample(size_t index, double* inputs, double* outputs) const = 0;
    virtual bool addSample(const double* inputs, const double* outputs) = 0;
    virtual bool removeSample(size_t index) = 0;
};

// Measures how far a network is from a data set.
class INetFitness {
public:
    virtual ~INetFitness() = default;
    virtual INetFitness* clone() const = 0;
    virtual const char* getKind() const = 0;
    // One error per network output; false when the data set does not fit the network.
    virtual bool getErrors(INetwork* network, ITrainData* data, double* errors) = 0;
    virtual double getTotalError(INetwork* network, ITrainData* data) = 0;
};

// The network's parameters as one flat vector: per inner node its bias, then its links'
// parameters in link order.
class INetHelper {
public:
    virtual ~INetHelper() = default;
    virtual INetHelper* clone() const = 0;
    virtual const char* getKind() const = 0;
    virtual bool refresh() = 0;
    virtual bool randomize() = 0;
    virtual size_t getNPrms() const = 0;
    virtual bool collectPrms(std::vector<INetPrm*>& prms) const = 0;
    virtual bool getPrmValues(double* values) const = 0;
    virtual bool setPrmValues(const double* values) = 0;
    // The network is not owned.
    virtual bool setNetwork(INetwork* network) = 0;
    virtual INetwork* getNetwork() const = 0;
};

// Training status values.
enum TrainStatus : int {
    TRAIN_DONE = 0,         // goal met, or stopped by the host
    TRAIN_GOAL_MISSED = 1,  // ended without meeting the goal
    TRAIN_NOT_RUN = 2,      // training was not performed
};

class ITrainRslt {
public:
    virtual ~ITrainRslt() = default;
    virtual int getStatus() const = 0;
    virtual void setStatus(int status) = 0;
    virtual const char* getMessage() const = 0;
    virtual bool setMessage(const char* message) = 0;
    virtual IResTable* getTable() = 0;
    virtual IImmTable* getTableInterface() = 0;
};

// The host's side of a training run: false from isRunning stops it.
class ITrainTsk {
public:
    virtual ~ITrainTsk() = default;
    virtual bool isRunning() = 0;
};

class INetTrainer {
public:
    virtual ~INetTrainer() = default;
    virtual const char* getKind() const = 0;
    // A new result owned by the caller. validation and task may be null.
    virtual ITrainRslt* train(ITrainData* training, ITrainData* validation, ITrainTsk* task) = 0;
    virtual INetFitness* getFitness() const = 0;
    // Each can be set once; the trainer owns them.
    virtual bool setFitness(INetFitness* fitness) = 0;
    virtual INetHelper* getHelper() const = 0;
    virtual bool setHelper(INetHelper* helper) = 0;
};

// Creates components by kind name (ASCII case-insensitive); null for an unknown kind or
// an unusable definition, with the reason in the message queue.
class INetBuilder {
public:
    virtual ~INetBuilder() = default;
    virtual ITrnsFnc* createTrnsFnc(const char* kind, ICommand* definition) = 0;
    virtual IScaleFnc* createScaleFnc(const char* kind, ICommand* definition) = 0;
    virtual IInnerNode* createInnerNode(const char* kind, ICommand* definition) = 0;
    virtual IInputNode* createInputNode(const char* kind, ICommand* definition) = 0;
    virtual IOutputNode* createOutputNode(const char* kind, ICommand* definition) = 0;
    virtual INodeLnk* createNodeLnk(const char* kind, ICommand* definition) = 0;
    virtual INetFitness* createFitness(const char* kind, ICommand* definition) = 0;
    virtual INetHelper* createHelper(const char* kind, ICommand* definition) = 0;
    virtual INetTrainer* createTrainer(const char* kind, ICommand* definition) = 0;
};

// Codes of queued messages.
enum MessageCode : int {
    MSG_BUILD_FAILED = 0,   // a network could not be built, or a kind is unknown
    MSG_WARNING = 1,        // construction went on with a fall-back
    MSG_CREATE_FAILED = 2,  // a component or a trainer could not be created
};

}  // namespace kvAnn

extern "C" {
// Registers every component factory; 0. The argument is not used.
KV_EXPORT int annStartup(void* host);
KV_EXPORT int kvAutoRegister(void* host);
// The process-wide builder, owned by the library.
KV_EXPORT kvAnn::INetBuilder* getBuilderRef();
// Networks from a description command (the caller's command is never changed); null when
// the description cannot be built, with the reasons queued.
KV_EXPORT kvAnn::INetwork* newFeedForward(ICommand* description);
KV_EXPORT kvAnn::INetwork* newRadialBasis(ICommand* description);
// The sub-kind of the command names the helper or trainer kind.
KV_EXPORT kvAnn::INetHelper* newHelper(ICommand* definition);
KV_EXPORT kvAnn::INetTrainer* newTrainer(ICommand* definition, kvAnn::INetwork* network);
KV_EXPORT kvAnn::ITrainData* newTrainData(size_t nInputs, size_t nOutputs);
// The oldest queued message, removed from the queue: *code gets its code, the text is the
// caller's to free(). Null (and code 0) once the queue is empty.
KV_EXPORT char* getErrorMsg(int* code);
}
