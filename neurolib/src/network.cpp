/*
 * Implements a network that is evaluated by pulling values. Each output node asks its source, an
 * inner node asks each of its links, and each link asks the node it comes from, down to the input
 * nodes that were fed beforehand. Every pass carries an index from FFNetwork's counter. Inner
 * nodes cache their output per index, so a node shared by several consumers is computed once per
 * pass. Nodes own their scaling or transfer function, inner nodes own their links, and the network
 * owns all nodes, while StdPrm parameters are exposed by name.
 */
#include "network.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <kvbase/asciicase.h>

namespace {

// Compares case-insensitively in ASCII, so "MIN" finds the min parameter; a null name matches
// nothing.
bool nameIs(const char* name, const char* expected) { return name && kv::asciiCaseEqual(name, expected); }

// Returned where a node or link has nothing to read, so a broken wiring shows up as NaN in the
// outputs.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

StdPrm::StdPrm(const char* name, double value, double lowerBound, double upperBound)
    : lowerBound_(lowerBound), upperBound_(upperBound), value_(value), name_(name ? name : "") {}

kvAnn::INetPrm* StdPrm::clone() const { return new StdPrm(name_.c_str(), value_, lowerBound_, upperBound_); }

bool StdPrm::setValue(double value) {
    value_ = value;
    return true;
}

const char* LinearTrnsFnc::getKind() const { return "linear"; }
double LinearTrnsFnc::eval(double x) const { return x; }

const char* LogSigTrnsFnc::getKind() const { return "LogSig"; }
double LogSigTrnsFnc::eval(double x) const { return transfer::logSig(x); }

const char* TanSigTrnsFnc::getKind() const { return "TanSig"; }
double TanSigTrnsFnc::eval(double x) const { return transfer::tanSig(x); }

const char* RadBasTrnsFnc::getKind() const { return "RadBas"; }
double RadBasTrnsFnc::eval(double x) const { return transfer::radBas(x); }

// Stored networks were trained with this shape (1 - x, not 1 - |x|), so it stays.
const char* TriBasTrnsFnc::getKind() const { return "TriBas"; }
// Zero outside [-1, 1]; inside, x = -0.5 gives 1.5 and x = 0.5 gives 0.5.
double TriBasTrnsFnc::eval(double x) const {
    if (x > 1.0 || x < -1.0) return 0.0;
    return 1.0 - x;
}

const char* PosLinTrnsFnc::getKind() const { return "PosLinear"; }
double PosLinTrnsFnc::eval(double x) const { return std::max(0.0, x); }

const char* SatPosLinTrnsFnc::getKind() const { return "SatPosLinear"; }
// Clamps to [0, 1]: -2 gives 0, 0.3 gives 0.3 and 4 gives 1.
double SatPosLinTrnsFnc::eval(double x) const { return x > 1.0 ? 1.0 : std::max(0.0, x); }

const char* SatSymLinTrnsFnc::getKind() const { return "SatSymLinear"; }
// Clamps to [-1, 1]: -3 gives -1 and 0.4 gives 0.4.
double SatSymLinTrnsFnc::eval(double x) const { return x > 1.0 ? 1.0 : std::max(-1.0, x); }

const char* PosStepTrnsFnc::getKind() const { return "PosStep"; }
// Zero itself maps to 0.
double PosStepTrnsFnc::eval(double x) const { return x > 0.0 ? 1.0 : 0.0; }

LinearScaleFnc::LinearScaleFnc(double min, double max) : min_("min", min, min, min), max_("max", max, max, max) {}

bool LinearScaleFnc::appendPrms(std::vector<kvAnn::INetPrm*>& prms) {
    prms.push_back(&min_);
    prms.push_back(&max_);
    return true;
}

kvAnn::INetPrm* LinearScaleFnc::findPrm(const char* name) {
    if (nameIs(name, "min")) return &min_;
    if (nameIs(name, "max")) return &max_;
    return nullptr;
}

kvAnn::IScaleFnc* LinearScaleFnc::clone() const { return new LinearScaleFnc(min_.getValue(), max_.getValue()); }

// With min 0 and max 10, x = 5 gives 2 * 5 / 10 - 1 = 0 and x = 10 gives 1; when max is not above
// min the value passes unchanged.
double LinearScaleFnc::scale(double x) const {
    const double m = min_.getValue(), M = max_.getValue();
    return M > m ? 2.0 * (x - m) / (M - m) - 1.0 : x;
}

// Inverse of scale: with min 0 and max 10, y = 0 gives 0 + 1 * 0.5 * 10 = 5.
double LinearScaleFnc::unscale(double y) const {
    const double m = min_.getValue(), M = max_.getValue();
    return M > m ? m + (y + 1.0) * 0.5 * (M - m) : y;
}

// The scaling function was handed over at construction, so it is deleted here; a null one is
// allowed.
EndNodeBase::~EndNodeBase() { delete scaleFnc_; }

// Only the index given with the last setInput is answered; any other index yields positive
// infinity.
double FFInputNode::getOutput(uint32_t index) {
    return index == index_ ? value_ : std::numeric_limits<double>::infinity();
}

bool FFInputNode::setInput(double raw, uint32_t index) {
    index_ = index;
    // The value is scaled when stored, so every reader in this pass sees the scaled value.
    value_ = scaleFnc_ ? scaleFnc_->scale(raw) : raw;
    return true;
}

double FFOutputNode::getOutput(uint32_t index) {
    // An unwired output node reads as NaN.
    if (!source_) return kNaN;
    const double y = source_->getOutput(index);
    return scaleFnc_ ? scaleFnc_->unscale(y) : y;
}

bool FFOutputNode::setSource(kvAnn::INode* source) {
    // An output node that delivered its own value would recurse without end.
    if (source_ || source == static_cast<kvAnn::INode*>(this)) return false;
    // The source is not owned here; it is only read.
    source_ = source;
    return true;
}

FFInnerNode::FFInnerNode(kvAnn::ITrnsFnc* trnsFnc) : bias_("nodeBase", 0.5, 0.0, 1.0), trnsFnc_(trnsFnc) {}

// Every accepted link was handed over through addLink, so the node deletes the links along with
// its transfer function.
FFInnerNode::~FFInnerNode() {
    for (kvAnn::INodeLnk* link : links_) delete link;
    delete trnsFnc_;
}

bool FFInnerNode::appendPrms(std::vector<kvAnn::INetPrm*>& prms) {
    prms.push_back(&bias_);
    return true;
}

kvAnn::INetPrm* FFInnerNode::findPrm(const char* name) { return nameIs(name, "nodeBase") ? &bias_ : nullptr; }

double FFInnerNode::getOutput(uint32_t index) {
    if (index == index_) return output_;
    // The index is stored first: a wiring loop then reads the old output instead of
    // recursing without end.
    index_ = index;
    const double n = netInput(index);
    // A node without a transfer function outputs its net input unchanged.
    output_ = trnsFnc_ ? trnsFnc_->eval(n) : n;
    return output_;
}

double FFInnerNode::netInput(uint32_t index) {
    double sum = 0.0;
    for (kvAnn::INodeLnk* link : links_) sum += link->getSignal(index);
    // Example: bias 0.5 and two links signalling 0.2 and -0.1 give 0.6.
    return bias_.getValue() + sum;
}

bool FFInnerNode::getLinks(std::vector<kvAnn::INodeLnk*>& links) const {
    links.insert(links.end(), links_.begin(), links_.end());
    return true;
}

// RBFNodeLnk derives from FFNodeLnk, so this node accepts both link kinds.
bool FFInnerNode::accepts(kvAnn::INodeLnk* link) const { return dynamic_cast<FFNodeLnk*>(link) != nullptr; }

bool FFInnerNode::addLink(kvAnn::INodeLnk* link) {
    // The link must already point to this node and be of an accepted kind; on refusal the caller
    // keeps the link.
    if (!link || link->getToNode() != static_cast<const kvAnn::INode*>(this) || !accepts(link)) return false;
    // A link handed over twice is refused, so it is neither summed nor deleted twice.
    if (!owned_.insert(link).second) return false;
    links_.push_back(link);
    return true;
}

bool FFInnerNode::removeLink(kvAnn::INodeLnk* link) {
    // Only owned links are removed, which guarantees that the find below succeeds.
    if (!owned_.erase(link)) return false;
    links_.erase(std::find(links_.begin(), links_.end(), link));
    delete link;
    return true;
}

bool RBFInnerNode::accepts(kvAnn::INodeLnk* link) const { return dynamic_cast<RBFNodeLnk*>(link) != nullptr; }

double RBFInnerNode::netInput(uint32_t index) {
    double d = 0.0;
    for (kvAnn::INodeLnk* link : links_) {
        const double s = link->getSignal(index);
        d += s * s;
    }
    // Example: centre (1, 2), source outputs (0, 0) and bias 0.5 give signals 1 and 2 and d = 5.
    // Then 0.5 * sqrt(5) is about 1.118, which RadBas turns into exp(-2.5), about 0.082.
    return bias_.getValue() * std::sqrt(d);
}

FFNodeLnk::FFNodeLnk() : weight_("linkWeight", 0.5, 0.0, 1.0) {}

bool FFNodeLnk::appendPrms(std::vector<kvAnn::INetPrm*>& prms) {
    prms.push_back(&weight_);
    return true;
}

kvAnn::INetPrm* FFNodeLnk::findPrm(const char* name) { return nameIs(name, "linkWeight") ? &weight_ : nullptr; }

bool FFNodeLnk::setFromNode(kvAnn::INode* node) {
    // Each end of a link is set once; a second call is refused.
    if (from_) return false;
    from_ = node;
    return true;
}

bool FFNodeLnk::setToNode(kvAnn::INode* node) {
    if (to_) return false;
    to_ = node;
    return true;
}

// An unconnected link signals NaN, which spreads through the sums to the outputs.
double FFNodeLnk::getSignal(uint32_t index) { return from_ ? weight_.getValue() * from_->getOutput(index) : kNaN; }

double RBFNodeLnk::getSignal(uint32_t index) { return from_ ? weight_.getValue() - from_->getOutput(index) : kNaN; }

FFNetwork::FFNetwork(std::vector<kvAnn::IInputNode*> inputs, std::vector<kvAnn::IOutputNode*> outputs,
                     std::vector<kvAnn::IInnerNode*> inner)
    : inputs_(std::move(inputs)), outputs_(std::move(outputs)), inner_(std::move(inner)) {}

// Inner nodes delete their own links, so the network deletes only the nodes.
FFNetwork::~FFNetwork() {
    for (kvAnn::IInputNode* node : inputs_) delete node;
    for (kvAnn::IOutputNode* node : outputs_) delete node;
    for (kvAnn::IInnerNode* node : inner_) delete node;
}

bool FFNetwork::evaluate(const double* inputs, double* outputs, uint32_t keepInputsAt) {
    // A network without outputs may be evaluated with a null outputs array.
    if (!outputs && !outputs_.empty()) return false;
    // Index 0 is what nodes hold before their first evaluation and what callers pass when
    // they feed nothing themselves, so the counter skips it when it wraps.
    uint32_t k = counter_ + 1;
    if (k == 0) k = 1;
    // When keepInputsAt equals the coming index, the input nodes are left alone, for a caller that
    // already called setInput with that index; inputs may then be null.
    if (k != keepInputsAt) {
        if (!inputs && !inputs_.empty()) return false;
        // inputs must hold at least getNInputs() values.
        for (size_t i = 0; i < inputs_.size(); ++i) inputs_[i]->setInput(inputs[i], k);
    }
    // The counter advances only when the pass runs; the early returns leave it unchanged.
    counter_ = k;
    // Each pulled output drives the recursion down its source chain, and nodes already computed
    // for k answer from their cache.
    for (size_t j = 0; j < outputs_.size(); ++j) outputs[j] = outputs_[j]->getOutput(k);
    return true;
}

bool FFNetwork::getInputNodes(std::vector<kvAnn::IInputNode*>& nodes) const {
    nodes.insert(nodes.end(), inputs_.begin(), inputs_.end());
    return true;
}

bool FFNetwork::getOutputNodes(std::vector<kvAnn::IOutputNode*>& nodes) const {
    nodes.insert(nodes.end(), outputs_.begin(), outputs_.end());
    return true;
}

bool FFNetwork::getInnerNodes(std::vector<kvAnn::IInnerNode*>& nodes) const {
    nodes.insert(nodes.end(), inner_.begin(), inner_.end());
    return true;
}
