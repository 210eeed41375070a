/*
 * Turns an object network into flat arrays so that it can be evaluated and differentiated over
 * many samples at once. compile accepts only the exact node, link, transfer and scaling classes it
 * knows, and returns false otherwise. It records each inner node's bias index and link range, each
 * link's source place and parameter index, and each output's source place and unscaling slope.
 * forward evaluates chunks of kChunk samples, with values stored per place and then per sample.
 * The jacobian call runs forward keeping every chunk's pass, then back-propagates each output
 * through the kept passes into a transposed Jacobian. Parameter indexes follow the order of the
 * helper's collectPrms, and that order is the order of w.
 */
#include "flatnet.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <unordered_map>

#include <lanemath/levels.h>

#include "curves.h"
#include "network.h"

using namespace kvAnn;

// The chunk loops run at the vector level of lanemath::kernelLevel().

namespace {

// A null object is never a match.
template <typename Concrete, typename T>
bool isExactly(const T* object) {
    return object && typeid(*object) == typeid(Concrete);
}

// Subclasses may compute something else, so only the exact classes are recognised.
bool transferOf(const ITrnsFnc* function, int& kind) {
    // The index plus one is cast to Transfer in compile, so this table must follow the order of
    // the Transfer enumerators, with 0 kept for a missing function. For a missing function,
    // transfer() copies the net input through.
    if (!function) return kind = 0, true;
    const std::type_info& type = typeid(*function);
    const std::type_info* known[] = {&typeid(LinearTrnsFnc),    &typeid(LogSigTrnsFnc),    &typeid(TanSigTrnsFnc),
                                     &typeid(RadBasTrnsFnc),    &typeid(TriBasTrnsFnc),    &typeid(PosLinTrnsFnc),
                                     &typeid(SatPosLinTrnsFnc), &typeid(SatSymLinTrnsFnc), &typeid(PosStepTrnsFnc)};
    for (size_t k = 0; k < sizeof known / sizeof known[0]; ++k)
        if (type == *known[k]) return kind = static_cast<int>(k) + 1, true;
    return false;
}

// The slope of unscale, which is linear for both known kinds.
bool scalingSlope(const IScaleFnc* scaling, double& slope) {
    // For a linear unscale, the slope is half the change across [-1, 1]. For example, an unscale
    // that maps -1 to 0 and 1 to 10 gives a slope of 5. This slope is the first adjoint of an
    // output in backwardChunkLoops.
    slope = 1.0;
    if (!scaling || isExactly<NullScaleFnc>(scaling)) return true;
    if (!isExactly<LinearScaleFnc>(scaling)) return false;
    const double low = scaling->unscale(-1.0), high = scaling->unscale(1.0);
    slope = 0.5 * (high - low);
    return std::isfinite(slope);
}

// The index of the only parameter an object appends.
bool onlyPrm(IPrmMutable& owner, const std::unordered_map<const INetPrm*, size_t>& order, size_t& index) {
    // The object must append exactly one parameter, and that parameter must be one the helper
    // collected. The index returned is its place in w and its row in the transposed Jacobian.
    std::vector<INetPrm*> prms;
    owner.appendPrms(prms);
    if (prms.size() != 1) return false;
    auto it = order.find(prms[0]);
    if (it == order.end()) return false;
    index = it->second;
    return true;
}

}  // namespace

bool FlatNetwork::compile(INetwork* network, const INetHelper& helper) {
    // Everything is cleared first, so a false return can leave these arrays partly filled by this
    // attempt. Only a true return leaves them describing a network.
    inScaling_.clear();
    nodes_.clear();
    links_.clear();
    outputs_.clear();
    if (!network) return false;
    std::vector<INetPrm*> prms;
    // The map from parameter to index is the only link between the object network's parameters and
    // w.
    if (!helper.collectPrms(prms) || prms.size() != helper.getNPrms()) return false;
    std::unordered_map<const INetPrm*, size_t> order;
    for (size_t p = 0; p < prms.size(); ++p) order.emplace(prms[p], p);
    nPrms_ = prms.size();

    std::vector<IInputNode*> inputs;
    std::vector<IInnerNode*> inner;
    std::vector<IOutputNode*> outputs;
    network->getInputNodes(inputs);
    network->getInnerNodes(inner);
    network->getOutputNodes(outputs);
    // A node is known by its place among the values of a pass; sources must come first.
    std::unordered_map<const INode*, size_t> place;
    // Inputs take places 0 to nIn-1 in order. Their scaling slope is checked only to refuse
    // unknown scalings; inputs have no parameters to differentiate.
    for (IInputNode* node : inputs) {
        if (!isExactly<FFInputNode>(node)) return false;
        double slope = 0.0;
        if (!scalingSlope(node->getScaleFnc(), slope)) return false;
        place.emplace(static_cast<const INode*>(node), inScaling_.size());
        inScaling_.push_back(node->getScaleFnc());
    }
    std::vector<INodeLnk*> links;
    for (IInnerNode* node : inner) {
        const bool radial = isExactly<RBFInnerNode>(node);
        int transfer = 0;
        // An inner node must be exactly a feed-forward or a radial node, and its transfer must be
        // recognised.
        if ((!radial && !isExactly<FFInnerNode>(node)) || !transferOf(node->getTrnsFnc(), transfer)) return false;
        Node flat{radial, static_cast<Transfer>(transfer), node->getTrnsFnc(), 0, links_.size(), 0};
        if (!onlyPrm(*node, order, flat.bias)) return false;
        links.clear();
        node->getLinks(links);
        for (INodeLnk* link : links) {
            const bool centre = isExactly<RBFNodeLnk>(link);
            if (!centre && !isExactly<FFNodeLnk>(link)) return false;
            // The source must already have a place: an input, or an inner node listed earlier. A
            // link to a later node therefore fails compile. That order is what lets forward run
            // front to back and backward run back to front.
            auto from = place.find(link->getFromNode());
            Link flatLink{0, 0, centre};
            if (from == place.end() || !onlyPrm(*link, order, flatLink.prm)) return false;
            flatLink.source = from->second;
            links_.push_back(flatLink);
        }
        flat.endLink = links_.size();
        // Inner node k gets place nIn + k, so its values follow the inputs' values in a pass.
        place.emplace(static_cast<const INode*>(node), inputs.size() + nodes_.size());
        nodes_.push_back(flat);
    }
    for (IOutputNode* node : outputs) {
        if (!isExactly<FFOutputNode>(node)) return false;
        auto from = place.find(node->getSource());
        Output flat{0, node->getScaleFnc(), 1.0};
        // An output must take its value from an inner node, never directly from an input. Backward
        // puts the output's adjoint at source - nIn.
        if (from == place.end() || from->second < inputs.size() || !scalingSlope(flat.scaling, flat.slope))
            return false;
        flat.source = from->second;
        outputs_.push_back(flat);
    }
    // Radius and signal buffers are needed only by radial nodes, so size() leaves them empty
    // otherwise.
    anyRadial_ = std::any_of(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.radial; });
    size(scratchPass_);
    kept_.clear();
    keptCount_ = 0;
    adjoint_.assign(nodes_.size() * kChunk, 0.0);
    dSignal_.assign(kChunk, 0.0);
    return true;
}

void FlatNetwork::size(Pass& pass) const {
    // Each place, input or inner node, owns a row of kChunk entries, and sample s of a chunk sits
    // at place * kChunk + s.
    pass.value.assign((inScaling_.size() + nodes_.size()) * kChunk, 0.0);
    pass.net.assign(nodes_.size() * kChunk, 0.0);
    pass.radius.assign(anyRadial_ ? nodes_.size() * kChunk : 0, 0.0);
    pass.signal.assign(anyRadial_ ? links_.size() * kChunk : 0, 0.0);
}

void FlatNetwork::scaleInputs(const double* raw, double* scaled) const {
    // Handles one sample; an input without a scaling passes its raw value through.
    for (size_t i = 0; i < inScaling_.size(); ++i) scaled[i] = inScaling_[i] ? inScaling_[i]->scale(raw[i]) : raw[i];
}

// The chunk loops and their parts are inlined into the copy of each vector level.
#define KV_CHUNK_HELPER [[gnu::always_inline]] inline

// sum[s] = the node's sum over its links: of squared signals (radial), else of the signals.
KV_CHUNK_HELPER
void FlatNetwork::addLinkSums(const Node& node, Pass& pass, const double* w, size_t n, double* sum) const {
    // Radial nodes store each link's signal in the pass, because backward multiplies by it. For
    // example, two centre links with weights 1 and 2 and source values 0 give signals 1 and 2, so
    // the sum is 5.
    for (size_t l = node.firstLink; l < node.endLink; ++l) {
        const Link& link = links_[l];
        const double wl = w[link.prm];
        const double* x = pass.value.data() + link.source * kChunk;
        if (node.radial) {
            double* signal = pass.signal.data() + l * kChunk;
            for (size_t s = 0; s < n; ++s) signal[s] = link.centre ? wl - x[s] : wl * x[s];
            for (size_t s = 0; s < n; ++s) sum[s] += signal[s] * signal[s];
        } else if (link.centre) {
            for (size_t s = 0; s < n; ++s) sum[s] += wl - x[s];
        } else {
            for (size_t s = 0; s < n; ++s) sum[s] += wl * x[s];
        }
    }
}

KV_CHUNK_HELPER
void FlatNetwork::transfer(const Node& node, const double* net, double* value, size_t n) {
    // TanSig, LogSig and RadBas run over the whole chunk through curves. Any other kind calls the
    // node's function once per sample, and a missing function copies net unchanged.
    switch (node.transfer) {
        case Transfer::TanSig:
            curves::tanSig(net, value, n);
            break;
        case Transfer::LogSig:
            curves::logSig(net, value, n);
            break;
        case Transfer::RadBas:
            curves::radBas(net, value, n);
            break;
        default:
            if (node.function)
                for (size_t s = 0; s < n; ++s) value[s] = node.function->eval(net[s]);
            else
                std::copy(net, net + n, value);
    }
}

// For every sample the arithmetic, and its order, is that of the nodes and links themselves.
KV_CHUNK_HELPER
void FlatNetwork::forwardChunkLoops(Pass& pass, const double* w, const double* scaled, size_t n,
                                    double* outputs) const {
    const size_t nIn = inScaling_.size();
    // Transposes the sample-major input block, where entry (s, i) is at s * nIn + i, into
    // place-major rows.
    for (size_t s = 0; s < n; ++s)
        for (size_t i = 0; i < nIn; ++i) pass.value[i * kChunk + s] = scaled[s * nIn + i];
    for (size_t k = 0; k < nodes_.size(); ++k) {
        const Node& node = nodes_[k];
        double* sum = pass.net.data() + k * kChunk;
        std::fill(sum, sum + n, 0.0);
        addLinkSums(node, pass, w, n, sum);
        const double wb = w[node.bias];
        // A radial node's net input is its bias times the distance. For example, a squared sum of
        // 5 gives a radius of about 2.236, and a bias of 0.5 gives a net of about 1.118. A
        // feed-forward node adds its bias to the sum.
        if (node.radial) {
            double* radius = pass.radius.data() + k * kChunk;
            for (size_t s = 0; s < n; ++s) {
                radius[s] = std::sqrt(sum[s]);
                sum[s] = wb * radius[s];
            }
        } else {
            for (size_t s = 0; s < n; ++s) sum[s] = wb + sum[s];
        }
        transfer(node, sum, pass.value.data() + (nIn + k) * kChunk, n);
    }
    // Outputs are written sample-major at s * O + j and unscaled per output.
    const size_t O = outputs_.size();
    for (size_t j = 0; j < O; ++j) {
        const double* y = pass.value.data() + outputs_[j].source * kChunk;
        const IScaleFnc* scaling = outputs_[j].scaling;
        for (size_t s = 0; s < n; ++s) outputs[s * O + j] = scaling ? scaling->unscale(y[s]) : y[s];
    }
}

void FlatNetwork::forwardChunk(Pass& pass, const double* w, const double* scaled, size_t n, double* outputs) const {
    lanemath::atKernelLevel([&] { forwardChunkLoops(pass, w, scaled, n, outputs); });
}

// With keep set, each chunk has its own pass in kept_ for keptJacobian. Without it, every chunk
// overwrites scratchPass_.
void FlatNetwork::forward(const double* w, const double* scaled, size_t count, double* outputs, bool keep) {
    const size_t nIn = inScaling_.size(), O = outputs_.size();
    if (keep) {
        // Rounds up. For example, count = 2 * kChunk + 1 needs 3 chunks, and the last one holds 1
        // sample. A count of 0 runs no chunk and sets keptCount_ to 0.
        const size_t chunks = (count + kChunk - 1) / kChunk;
        // kept_ only grows, and only the passes that are new get sized. compile clears kept_, so
        // passes never keep sizes from an older network.
        if (kept_.size() < chunks) {
            kept_.resize(chunks);
            for (Pass& pass : kept_)
                if (pass.value.empty()) size(pass);
        }
        keptCount_ = count;
    }
    for (size_t s0 = 0; s0 < count; s0 += kChunk) {
        Pass& pass = keep ? kept_[s0 / kChunk] : scratchPass_;
        // The last chunk may be short: n = count - s0.
        forwardChunk(pass, w, scaled + s0 * nIn, std::min(kChunk, count - s0), outputs + s0 * O);
    }
}

// A loop per kind, so that each compiles to vector code.
KV_CHUNK_HELPER
void FlatNetwork::derivatives(Transfer transfer, const double* x, const double* y, double* out, size_t n) {
    // At a kink or a jump the derivative of one side stands for both.
    switch (transfer) {
        case Transfer::Identity:
        case Transfer::Linear:
            std::fill(out, out + n, 1.0);
            return;
        // Sigmoid slopes are written through the stored value y, so the curves are not evaluated
        // again.
        case Transfer::LogSig:
            for (size_t s = 0; s < n; ++s) out[s] = y[s] * (1.0 - y[s]);
            return;
        case Transfer::TanSig:
            for (size_t s = 0; s < n; ++s) out[s] = (1.0 - y[s]) * (1.0 + y[s]);
            return;
        case Transfer::RadBas:
            for (size_t s = 0; s < n; ++s) out[s] = -4.0 * x[s] * y[s];
            return;
        case Transfer::TriBas:
            // Within [-1, 1], including both ends, the slope is -1; outside it, the slope is 0.
            for (size_t s = 0; s < n; ++s) out[s] = x[s] > 1.0 || x[s] < -1.0 ? 0.0 : -1.0;
            return;
        case Transfer::PosLin:
            for (size_t s = 0; s < n; ++s) out[s] = x[s] > 0.0 ? 1.0 : 0.0;
            return;
        case Transfer::SatPosLin:
            // At the ends the left side is used: x = 0 gives 0 and x = 1 gives 1.
            for (size_t s = 0; s < n; ++s) out[s] = x[s] > 0.0 && x[s] <= 1.0 ? 1.0 : 0.0;
            return;
        case Transfer::SatSymLin:
            for (size_t s = 0; s < n; ++s) out[s] = x[s] >= -1.0 && x[s] <= 1.0 ? 1.0 : 0.0;
            return;
        case Transfer::PosStep:
            std::fill(out, out + n, 0.0);
            return;
    }
}

// The derivative of node k's net input for each sample into dSignal (the transfer's slope
// times the adjoint a), and its bias's share into biasRow. A radial node's dSignal is by
// the distance instead, which its links then take apart.
KV_CHUNK_HELPER
void FlatNetwork::netDerivatives(const Node& node, const Pass& pass, size_t k, const double* a, double wb, size_t n,
                                 double* biasRow, size_t O, double* dSignal) const {
    // dn is the adjoint times the transfer slope. A radial net is wb * r, so dn * r goes to the
    // bias, and dn * wb is the derivative by r. Because r = sqrt(sum of squared signals), each
    // signal's share is dn * wb / r times the signal, and linkDerivatives supplies that last
    // factor. Bias rows advance by O per sample, because the columns interleave outputs.
    const size_t nIn = inScaling_.size();
    derivatives(node.transfer, pass.net.data() + k * kChunk, pass.value.data() + (nIn + k) * kChunk, dSignal, n);
    if (node.radial) {
        const double* radius = pass.radius.data() + k * kChunk;
        for (size_t s = 0; s < n; ++s) {
            const double dn = a[s] * dSignal[s];
            const double r = radius[s];
            biasRow[s * O] += a[s] == 0.0 ? 0.0 : dn * r;
            // The distance has no derivative at the centre itself; 0 there is the mean
            // of the one-sided values of opposite directions.
            dSignal[s] = a[s] == 0.0 || !(r > 0.0) ? 0.0 : dn * wb / r;
        }
    } else {
        // A feed-forward net input has slope 1 in its bias, so dn goes to the bias row unchanged.
        for (size_t s = 0; s < n; ++s) {
            const double dn = a[s] == 0.0 ? 0.0 : a[s] * dSignal[s];
            biasRow[s * O] += dn;
            dSignal[s] = dn;
        }
    }
}

// Link l of a node: its parameter's derivatives into its row, and the adjoint its source
// receives when the source is an inner node.
KV_CHUNK_HELPER
void FlatNetwork::linkDerivatives(const Node& node, size_t l, const Pass& pass, const double* a, const double* dSignal,
                                  const double* w, size_t n, double* columns, size_t ld) {
    // For a plain link, net gains w * x, so the weight's derivative takes x and the source's takes
    // w. For a centre link, w - x gives +1 and -1. Radial signals add a factor of the stored
    // signal. Input sources have no adjoint, since nothing upstream has parameters.
    const size_t nIn = inScaling_.size(), O = outputs_.size();
    const Link& link = links_[l];
    double* row = columns + link.prm * ld;
    const double* signal = node.radial ? pass.signal.data() + l * kChunk : nullptr;
    const double* x = pass.value.data() + link.source * kChunk;
    double* sourceAdjoint = link.source >= nIn ? adjoint_.data() + (link.source - nIn) * kChunk : nullptr;
    const double wl = w[link.prm];
    // With a single output, the row stride is 1, so row[s] replaces row[s * O].
    if (!signal && !link.centre && O == 1) {
        // The common link of a feed-forward network, in loops the compiler vectorises.
        for (size_t s = 0; s < n; ++s) row[s] += a[s] != 0.0 ? dSignal[s] * x[s] : 0.0;
        if (sourceAdjoint)
            for (size_t s = 0; s < n; ++s) sourceAdjoint[s] += a[s] != 0.0 ? dSignal[s] * wl : 0.0;
        return;
    }
    for (size_t s = 0; s < n; ++s) {
        const double g = signal ? dSignal[s] * signal[s] : dSignal[s];
        const bool live = a[s] != 0.0;
        if (link.centre) {
            row[s * O] += live ? g : 0.0;
            if (sourceAdjoint) sourceAdjoint[s] -= live ? g : 0.0;
        } else {
            row[s * O] += live ? g * x[s] : 0.0;
            if (sourceAdjoint) sourceAdjoint[s] += live ? g * wl : 0.0;
        }
    }
}

// A sample whose adjoint at a node is zero gets nothing from it (no 0 x inf there): its
// terms are exactly +0, which leaves the sums as they are.
KV_CHUNK_HELPER
void FlatNetwork::backwardChunkLoops(const Pass& pass, const double* w, size_t n, size_t j, double* columns,
                                     size_t ld) {
    // Handles output j only. All adjoints are reset, and its source node starts at the output's
    // unscaling slope. Nodes are visited last to first, so a node's adjoint is complete before it
    // is used, because every link points backwards. Nodes whose adjoint is all zero, such as those
    // that don't feed output j, are skipped.
    const size_t nIn = inScaling_.size(), O = outputs_.size();
    std::fill(adjoint_.begin(), adjoint_.end(), 0.0);
    double* top = adjoint_.data() + (outputs_[j].source - nIn) * kChunk;
    std::fill(top, top + n, outputs_[j].slope);
    double* dSignal = dSignal_.data();
    for (size_t k = nodes_.size(); k-- > 0;) {
        const double* a = adjoint_.data() + k * kChunk;
        if (std::all_of(a, a + n, [](double v) { return v == 0.0; })) continue;
        const Node& node = nodes_[k];
        netDerivatives(node, pass, k, a, w[node.bias], n, columns + node.bias * ld, O, dSignal);
        for (size_t l = node.firstLink; l < node.endLink; ++l)
            linkDerivatives(node, l, pass, a, dSignal, w, n, columns, ld);
    }
}

void FlatNetwork::backwardChunk(const Pass& pass, const double* w, size_t n, size_t j, double* columns, size_t ld) {
    lanemath::atKernelLevel([&] { backwardChunkLoops(pass, w, n, j, columns, ld); });
}

// Row p, spaced ld apart, holds parameter p, and its column s * O + j holds sample s and output j.
// For example, with O = 2, sample 3 and output 1 are in column 7. ld must be at least keptCount_ *
// O. The passes hold values from the last kept forward, so w should be the same w. Each chunk's
// columns are zeroed first, because the backward passes only add.
void FlatNetwork::keptJacobian(const double* w, double* jacobianT, size_t ld) {
    const size_t O = outputs_.size();
    for (size_t s0 = 0; s0 < keptCount_; s0 += kChunk) {
        const size_t n = std::min(kChunk, keptCount_ - s0);
        double* columns = jacobianT + s0 * O;
        for (size_t p = 0; p < nPrms_; ++p) std::fill(columns + p * ld, columns + p * ld + n * O, 0.0);
        for (size_t j = 0; j < O; ++j) backwardChunk(kept_[s0 / kChunk], w, n, j, columns + j, ld);
    }
}

// Fills outputs as forward does, and also the transposed Jacobian, for count samples.
void FlatNetwork::jacobian(const double* w, const double* scaled, size_t count, double* outputs, double* jacobianT,
                           size_t ld) {
    forward(w, scaled, count, outputs, true);
    keptJacobian(w, jacobianT, ld);
}
