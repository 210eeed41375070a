/*
 * Declares the concrete model behind the kvAnn interfaces: named numeric parameters, stateless
 * transfer curves, scaling functions for the network's edges, the input, output and inner nodes,
 * the links between them and the network that holds them. Nodes and links expose their tunable
 * values as StdPrm members through appendPrms and findPrm. Ownership runs downward: a network
 * deletes its nodes, an inner node its links and transfer function, and an end node its scaling
 * function. Each of these owning classes deletes copying, so that no object is deleted twice.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include <neurolib/ann.h>

// The classes of the network model. Their objects leave the library only through the
// kvAnn interfaces.

class StdPrm : public virtual kvAnn::INetPrm {
public:
    // A null name becomes the empty string.
    StdPrm(const char* name, double value, double lowerBound, double upperBound);
    INetPrm* clone() const override;
    double getLowerBound() const override { return lowerBound_; }
    double getUpperBound() const override { return upperBound_; }
    const char* getName() const override { return name_.c_str(); }
    double getValue() const override { return value_; }
    bool setValue(double value) override;

private:
    double lowerBound_;
    double upperBound_;
    double value_;
    // An owned copy, so the caller's string may go away after construction.
    std::string name_;
};

// Transfer functions own no parameters.
class TrnsFncBase : public virtual kvAnn::ITrnsFnc {
public:
    bool appendPrms(std::vector<kvAnn::INetPrm*>&) override { return true; }
    kvAnn::INetPrm* findPrm(const char*) override { return nullptr; }
};

// The curves of the smooth transfer functions, shared by the nodes and by the trainer's flat
// copy of a network, so that both compute the same bits.
namespace transfer {
// logSig(0) = 0.5, and the range is (0, 1).
inline double logSig(double x) { return 1.0 / (1.0 + std::exp(-x)); }
// Algebraically equal to tanh(x): tanSig(0) = 0, and the range is (-1, 1).
inline double tanSig(double x) { return 2.0 / (1.0 + std::exp(-2.0 * x)) - 1.0; }
// radBas(0) = 1 and radBas(1) = exp(-2), about 0.135; it falls with distance from zero in either
// direction.
inline double radBas(double x) { return std::exp(-2.0 * x * x); }
}  // namespace transfer

// Declares a parameterless transfer function whose clone makes a fresh instance; getKind and eval
// are defined in network.cpp.
#define KV_TRANSFER_FUNCTION(Class)                            \
    class Class : public TrnsFncBase {                         \
    public:                                                    \
        ITrnsFnc* clone() const override { return new Class; } \
        const char* getKind() const override;                  \
        double eval(double x) const override;                  \
    };

KV_TRANSFER_FUNCTION(LinearTrnsFnc)
KV_TRANSFER_FUNCTION(LogSigTrnsFnc)
KV_TRANSFER_FUNCTION(TanSigTrnsFnc)
KV_TRANSFER_FUNCTION(RadBasTrnsFnc)
KV_TRANSFER_FUNCTION(TriBasTrnsFnc)
KV_TRANSFER_FUNCTION(PosLinTrnsFnc)
KV_TRANSFER_FUNCTION(SatPosLinTrnsFnc)
KV_TRANSFER_FUNCTION(SatSymLinTrnsFnc)
KV_TRANSFER_FUNCTION(PosStepTrnsFnc)

#undef KV_TRANSFER_FUNCTION

class NullScaleFnc : public virtual kvAnn::IScaleFnc {
public:
    bool appendPrms(std::vector<kvAnn::INetPrm*>&) override { return true; }
    kvAnn::INetPrm* findPrm(const char*) override { return nullptr; }
    IScaleFnc* clone() const override { return new NullScaleFnc; }
    const char* getKind() const override { return "null"; }
    // Both directions are the identity, so an end node using this behaves as one without scaling.
    double scale(double x) const override { return x; }
    double unscale(double y) const override { return y; }
};

// Maps [min, max] onto [-1, 1]; an empty or reversed range maps nothing.
class LinearScaleFnc : public virtual kvAnn::IScaleFnc {
public:
    // Each bound becomes a StdPrm named "min" or "max" whose value and both bounds equal the given
    // number.
    LinearScaleFnc(double min, double max);
    bool appendPrms(std::vector<kvAnn::INetPrm*>& prms) override;
    kvAnn::INetPrm* findPrm(const char* name) override;
    IScaleFnc* clone() const override;
    const char* getKind() const override { return "linear"; }
    double scale(double x) const override;
    double unscale(double y) const override;

private:
    // Exposed as parameters, and scale reads them on every call, so setting a value changes the
    // mapping at once.
    StdPrm min_;
    StdPrm max_;
};

// Base of nodes without parameters of their own.
class EndNodeBase : public virtual kvAnn::IEndNode {
public:
    // Takes the scaling function over.
    explicit EndNodeBase(kvAnn::IScaleFnc* scaleFnc) : scaleFnc_(scaleFnc) {}
    ~EndNodeBase() override;
    // A copy would give two owners deleting one scaling function.
    EndNodeBase(const EndNodeBase&) = delete;
    EndNodeBase& operator=(const EndNodeBase&) = delete;

    bool appendPrms(std::vector<kvAnn::INetPrm*>&) override { return true; }
    kvAnn::INetPrm* findPrm(const char*) override { return nullptr; }
    // May be null, in which case the nodes pass values through unscaled.
    kvAnn::IScaleFnc* getScaleFnc() const override { return scaleFnc_; }

protected:
    // Owned, and protected so the derived nodes apply it directly.
    kvAnn::IScaleFnc* scaleFnc_;
};

class FFInputNode : public EndNodeBase, public virtual kvAnn::IInputNode {
public:
    explicit FFInputNode(kvAnn::IScaleFnc* scaleFnc) : EndNodeBase(scaleFnc) {}
    double getOutput(uint32_t index) override;
    const char* getKind() const override { return "FFInputNode"; }
    // index tags the value with the evaluation pass that may read it.
    bool setInput(double raw, uint32_t index) override;

private:
    // Starting at 0 means a pull with index 0 before any setInput reads 0.0.
    uint32_t index_ = 0;
    double value_ = 0.0;
};

class FFOutputNode : public EndNodeBase, public virtual kvAnn::IOutputNode {
public:
    explicit FFOutputNode(kvAnn::IScaleFnc* scaleFnc) : EndNodeBase(scaleFnc) {}
    double getOutput(uint32_t index) override;
    const char* getKind() const override { return "FFOutputNode"; }
    kvAnn::INode* getSource() const override { return source_; }
    bool setSource(kvAnn::INode* source) override;

private:
    // Not owned; stays null until setSource succeeds.
    kvAnn::INode* source_ = nullptr;
};

// A weighted-sum node: transfer(bias + sum of the link signals).
class FFInnerNode : public virtual kvAnn::IInnerNode {
public:
    // Takes the transfer function over.
    explicit FFInnerNode(kvAnn::ITrnsFnc* trnsFnc);
    ~FFInnerNode() override;
    // A copy would give two owners deleting the same links and transfer function.
    FFInnerNode(const FFInnerNode&) = delete;
    FFInnerNode& operator=(const FFInnerNode&) = delete;

    bool appendPrms(std::vector<kvAnn::INetPrm*>& prms) override;
    kvAnn::INetPrm* findPrm(const char* name) override;
    double getOutput(uint32_t index) override;
    const char* getKind() const override { return "FFInnerNode"; }
    bool getLinks(std::vector<kvAnn::INodeLnk*>& links) const override;
    bool addLink(kvAnn::INodeLnk* link) override;
    bool removeLink(kvAnn::INodeLnk* link) override;
    kvAnn::ITrnsFnc* getTrnsFnc() const override { return trnsFnc_; }

protected:
    // Decides which link kinds addLink takes; the radial-basis node overrides it.
    virtual bool accepts(kvAnn::INodeLnk* link) const;
    // The transfer function's argument from the bias and the links' signals.
    virtual double netInput(uint32_t index);

    // Summation follows the order in which links were added.
    std::vector<kvAnn::INodeLnk*> links_;
    // The same links, to refuse a second hand-over of one link without a search.
    std::unordered_set<kvAnn::INodeLnk*> owned_;
    // Named "nodeBase", starting at 0.5 with bounds 0 and 1.
    StdPrm bias_;
    kvAnn::ITrnsFnc* trnsFnc_;
    // The index of the pass that output_ belongs to. Starting at 0 with output_ 0.0, a pull with
    // index 0 returns 0.0 without computing.
    uint32_t index_ = 0;
    double output_ = 0.0;
};

// A radial-basis node: the bias is a spread factor applied to the distance between the
// inputs and the node's centre.
class RBFInnerNode : public FFInnerNode {
public:
    // Inherits links, bias, ownership and caching; only accepts and netInput differ.
    explicit RBFInnerNode(kvAnn::ITrnsFnc* trnsFnc) : FFInnerNode(trnsFnc) {}
    const char* getKind() const override { return "RBFInnerNode"; }

protected:
    bool accepts(kvAnn::INodeLnk* link) const override;
    double netInput(uint32_t index) override;
};

// Signal: weight x source output.
class FFNodeLnk : public virtual kvAnn::INodeLnk {
public:
    // The weight is named "linkWeight", starting at 0.5 with bounds 0 and 1.
    FFNodeLnk();
    bool appendPrms(std::vector<kvAnn::INetPrm*>& prms) override;
    kvAnn::INetPrm* findPrm(const char* name) override;
    const char* getKind() const override { return "FFNodeLnk"; }
    kvAnn::INode* getFromNode() const override { return from_; }
    bool setFromNode(kvAnn::INode* node) override;
    kvAnn::INode* getToNode() const override { return to_; }
    bool setToNode(kvAnn::INode* node) override;
    double getSignal(uint32_t index) override;

protected:
    // Neither end is owned by the link; each is set once.
    kvAnn::INode* from_ = nullptr;
    kvAnn::INode* to_ = nullptr;
    StdPrm weight_;
};

// Signal: centre coordinate - source output.
class RBFNodeLnk : public FFNodeLnk {
public:
    const char* getKind() const override { return "RBFNodeLnk"; }
    // Under RBFInnerNode the weights of its links form the centre whose distance the node
    // measures.
    double getSignal(uint32_t index) override;
};

class FFNetwork : public virtual kvAnn::INetwork {
public:
    // Takes every node over.
    FFNetwork(std::vector<kvAnn::IInputNode*> inputs, std::vector<kvAnn::IOutputNode*> outputs,
              std::vector<kvAnn::IInnerNode*> inner);
    // Deletes the input, output and inner nodes.
    ~FFNetwork() override;
    FFNetwork(const FFNetwork&) = delete;
    FFNetwork& operator=(const FFNetwork&) = delete;

    bool appendPrms(std::vector<kvAnn::INetPrm*>&) override { return false; }
    kvAnn::INetPrm* findPrm(const char*) override { return nullptr; }
    const char* getKind() const override { return "FFNetwork"; }
    // The index of the last pass, 0 before the first; it wraps from the largest uint32_t value to
    // 1.
    uint32_t getEvalCount() const override { return counter_; }
    size_t getNInputs() const override { return inputs_.size(); }
    size_t getNOutputs() const override { return outputs_.size(); }
    size_t getNInnerNodes() const override { return inner_.size(); }
    bool evaluate(const double* inputs, double* outputs, uint32_t keepInputsAt) override;
    bool getInputNodes(std::vector<kvAnn::IInputNode*>& nodes) const override;
    bool getOutputNodes(std::vector<kvAnn::IOutputNode*>& nodes) const override;
    bool getInnerNodes(std::vector<kvAnn::IInnerNode*>& nodes) const override;

private:
    std::vector<kvAnn::IInputNode*> inputs_;
    std::vector<kvAnn::IOutputNode*> outputs_;
    std::vector<kvAnn::IInnerNode*> inner_;
    // The last index handed to the nodes; evaluate derives the next one from it.
    uint32_t counter_ = 0;
};

// Behaves as FFNetwork apart from getKind, so the radial-basis behaviour comes from the nodes it
// holds.
class RBFNetwork : public FFNetwork {
public:
    using FFNetwork::FFNetwork;
    const char* getKind() const override { return "RBFNetwork"; }
};
