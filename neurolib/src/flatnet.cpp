#include "flatnet.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <unordered_map>

#include "network.h"

using namespace kvAnn;

namespace {

template <typename Concrete, typename T>
bool isExactly(const T* object) {
    return object && typeid(*object) == typeid(Concrete);
}

// Subclasses may compute something else, so only the exact classes are recognised.
bool transferOf(const ITrnsFnc* function, int& kind) {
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
    slope = 1.0;
    if (!scaling || isExactly<NullScaleFnc>(scaling)) return true;
    if (!isExactly<LinearScaleFnc>(scaling)) return false;
    const double low = scaling->unscale(-1.0), high = scaling->unscale(1.0);
    slope = 0.5 * (high - low);
    return std::isfinite(slope);
}

// The index of the only parameter an object appends.
bool onlyPrm(IPrmMutable& owner, const std::unordered_map<const INetPrm*, size_t>& order, size_t& index) {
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
    inScaling_.clear();
    nodes_.clear();
    links_.clear();
    outputs_.clear();
    if (!network) return false;
    std::vector<INetPrm*> prms;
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
        if ((!radial && !isExactly<FFInnerNode>(node)) || !transferOf(node->getTrnsFnc(), transfer)) return false;
        Node flat{radial, static_cast<Transfer>(transfer), node->getTrnsFnc(), 0, links_.size(), 0};
        if (!onlyPrm(*node, order, flat.bias)) return false;
        links.clear();
        node->getLinks(links);
        for (INodeLnk* link : links) {
            const bool centre = isExactly<RBFNodeLnk>(link);
            if (!centre && !isExactly<FFNodeLnk>(link)) return false;
            auto from = place.find(link->getFromNode());
            Link flatLink{0, 0, centre};
            if (from == place.end() || !onlyPrm(*link, order, flatLink.prm)) return false;
            flatLink.source = from->second;
            links_.push_back(flatLink);
        }
        flat.endLink = links_.size();
        place.emplace(static_cast<const INode*>(node), inputs.size() + nodes_.size());
        nodes_.push_back(flat);
    }
    for (IOutputNode* node : outputs) {
        if (!isExactly<FFOutputNode>(node)) return false;
        auto from = place.find(node->getSource());
        Output flat{0, node->getScaleFnc(), 1.0};
        if (from == place.end() || from->second < inputs.size() || !scalingSlope(flat.scaling, flat.slope))
            return false;
        flat.source = from->second;
        outputs_.push_back(flat);
    }
    value_.assign(inputs.size() + nodes_.size(), 0.0);
    net_.assign(nodes_.size(), 0.0);
    radius_.assign(nodes_.size(), 0.0);
    signal_.assign(links_.size(), 0.0);
    adjoint_.assign(value_.size(), 0.0);
    return true;
}

void FlatNetwork::scaleInputs(const double* raw, double* scaled) const {
    for (size_t i = 0; i < inScaling_.size(); ++i) scaled[i] = inScaling_[i] ? inScaling_[i]->scale(raw[i]) : raw[i];
}

// The arithmetic, and its order, is that of the nodes and links themselves.
void FlatNetwork::forward(const double* w, const double* scaled, double* outputs) {
    const size_t nIn = inScaling_.size();
    std::copy(scaled, scaled + nIn, value_.begin());
    for (size_t k = 0; k < nodes_.size(); ++k) {
        const Node& node = nodes_[k];
        double sum = 0.0;
        for (size_t l = node.firstLink; l < node.endLink; ++l) {
            const Link& link = links_[l];
            const double s = link.centre ? w[link.prm] - value_[link.source] : w[link.prm] * value_[link.source];
            signal_[l] = s;
            sum += node.radial ? s * s : s;
        }
        const double r = node.radial ? std::sqrt(sum) : 0.0;
        radius_[k] = r;
        const double n = node.radial ? w[node.bias] * r : w[node.bias] + sum;
        net_[k] = n;
        value_[nIn + k] = node.function ? node.function->eval(n) : n;
    }
    for (size_t j = 0; j < outputs_.size(); ++j) {
        const double y = value_[outputs_[j].source];
        outputs[j] = outputs_[j].scaling ? outputs_[j].scaling->unscale(y) : y;
    }
}

double FlatNetwork::derivative(Transfer transfer, double x, double y) {
    // At a kink or a jump the derivative of one side stands for both.
    switch (transfer) {
        case Transfer::Identity:
        case Transfer::Linear:
            return 1.0;
        case Transfer::LogSig:
            return y * (1.0 - y);
        case Transfer::TanSig:
            return (1.0 - y) * (1.0 + y);
        case Transfer::RadBas:
            return -4.0 * x * y;
        case Transfer::TriBas:
            return x > 1.0 || x < -1.0 ? 0.0 : -1.0;
        case Transfer::PosLin:
            return x > 0.0 ? 1.0 : 0.0;
        case Transfer::SatPosLin:
            return x > 0.0 && x <= 1.0 ? 1.0 : 0.0;
        case Transfer::SatSymLin:
            return x >= -1.0 && x <= 1.0 ? 1.0 : 0.0;
        case Transfer::PosStep:
            return 0.0;
    }
    return 0.0;
}

void FlatNetwork::gradients(const double* w, const double* scaled, double* outputs, double* jacobian) {
    forward(w, scaled, outputs);
    const size_t nIn = inScaling_.size();
    std::fill(jacobian, jacobian + outputs_.size() * nPrms_, 0.0);
    for (size_t j = 0; j < outputs_.size(); ++j) {
        double* row = jacobian + j * nPrms_;
        std::fill(adjoint_.begin(), adjoint_.end(), 0.0);
        adjoint_[outputs_[j].source] = outputs_[j].slope;
        for (size_t k = nodes_.size(); k-- > 0;) {
            const double a = adjoint_[nIn + k];
            if (a == 0.0) continue;
            const Node& node = nodes_[k];
            const double dn = a * derivative(node.transfer, net_[k], value_[nIn + k]);
            double dSignal = dn;  // d net / d signal, times the adjoint
            if (node.radial) {
                const double r = radius_[k];
                row[node.bias] += dn * r;
                // The distance has no derivative at the centre itself; 0 there is the mean of
                // the one-sided values of opposite directions.
                dSignal = r > 0.0 ? dn * w[node.bias] / r : 0.0;
            } else {
                row[node.bias] += dn;
            }
            for (size_t l = node.firstLink; l < node.endLink; ++l) {
                const Link& link = links_[l];
                const double g = node.radial ? dSignal * signal_[l] : dSignal;
                if (link.centre) {
                    row[link.prm] += g;
                    if (link.source >= nIn) adjoint_[link.source] -= g;
                } else {
                    row[link.prm] += g * value_[link.source];
                    if (link.source >= nIn) adjoint_[link.source] += g * w[link.prm];
                }
            }
        }
    }
}
