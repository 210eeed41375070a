#pragma once

#include <cstddef>
#include <vector>

#include <neurolib/ann.h>

// A network flattened into arrays for training: one forward and one backward pass give a
// sample's outputs and their exact derivatives with respect to every parameter, in the
// helper's parameter order, without the node graph's virtual calls and caches. Only the
// library's own nodes, links, transfer and scaling functions are flattened, wired from
// inputs towards outputs; a trainer falls back to finite differences for anything else.
class FlatNetwork {
public:
    // False when the network holds a part this class does not know the derivative of, or
    // a parameter that is not in the helper's vector. Scaling ranges are read now: they
    // must not change while the flat copy is in use.
    bool compile(kvAnn::INetwork* network, const kvAnn::INetHelper& helper);

    size_t getNInputs() const { return inScaling_.size(); }
    size_t getNOutputs() const { return outputs_.size(); }
    size_t getNPrms() const { return nPrms_; }

    // The inputs as the input nodes pass them on (raw values through their scaling).
    void scaleInputs(const double* raw, double* scaled) const;
    // The outputs at parameters w for scaled inputs, bit for bit what the network's
    // evaluate gives for the raw inputs once the parameters are written.
    void forward(const double* w, const double* scaled, double* outputs);
    // forward, then dOutput_j / dw_p into jacobian[j * P + p].
    void gradients(const double* w, const double* scaled, double* outputs, double* jacobian);

private:
    enum class Transfer { Identity, Linear, LogSig, TanSig, RadBas, TriBas, PosLin, SatPosLin, SatSymLin, PosStep };
    struct Node {
        bool radial;  // bias x distance to the centre, else bias + weighted sum
        Transfer transfer;
        const kvAnn::ITrnsFnc* function;  // null: identity
        size_t bias;
        size_t firstLink, endLink;
    };
    struct Link {
        size_t source;  // below the input count an input, else that count + inner node index
        size_t prm;
        bool centre;  // signal = parameter - source, else parameter x source
    };
    struct Output {
        size_t source;
        const kvAnn::IScaleFnc* scaling;  // null: none
        double slope;                     // d unscale / d network value
    };

    static double derivative(Transfer transfer, double x, double y);

    std::vector<const kvAnn::IScaleFnc*> inScaling_;
    std::vector<Node> nodes_;
    std::vector<Link> links_;
    std::vector<Output> outputs_;
    size_t nPrms_ = 0;
    // Per pass: node values (inputs first), net inputs, radial distances, link signals,
    // adjoints.
    std::vector<double> value_, net_, radius_, signal_, adjoint_;
};
