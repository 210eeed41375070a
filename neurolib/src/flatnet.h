#pragma once

#include <cstddef>
#include <vector>

#include <neurolib/ann.h>

// A network flattened into arrays for training: one forward and one backward pass give the
// outputs of many samples and their exact derivatives with respect to every parameter, in
// the helper's parameter order, without the node graph's virtual calls and caches. Samples
// go through in chunks, each node's values for the chunk side by side, so that every step
// is a loop over samples; each sample still sees the nodes' own arithmetic in their order.
// Only the library's own nodes, links, transfer and scaling functions are flattened, wired
// from inputs towards outputs; a trainer falls back to finite differences for anything else.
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
    // The outputs of `count` samples at parameters w (inputs scaled, both sample-major), bit
    // for bit what the network's evaluate gives for the raw inputs once the parameters are
    // written. With `keep`, the pass stays for keptJacobian (until the next kept pass).
    void forward(const double* w, const double* scaled, size_t count, double* outputs, bool keep = false);
    // For the samples of the last kept pass, at the parameters w it was made at: d output j
    // of sample s / d w_p into jacobianT[p * ld + s * O + j], each parameter's derivatives
    // for all samples in one row (ld >= count * O).
    void keptJacobian(const double* w, double* jacobianT, size_t ld);
    // forward, kept, and keptJacobian.
    void jacobian(const double* w, const double* scaled, size_t count, double* outputs, double* jacobianT, size_t ld);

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

    // Samples per chunk: a chunk's values stay in the first cache levels.
    static constexpr size_t kChunk = 128;

    // A chunk's rows of kChunk values: node values (inputs first), net inputs, radial
    // distances and link signals (radial nodes only).
    struct Pass {
        std::vector<double> value, net, radius, signal;
    };

    // out[s] = the transfer's slope at net input x[s], where it gave y[s].
    static void derivatives(Transfer transfer, const double* x, const double* y, double* out, size_t n);
    void size(Pass& pass) const;
    // Node values of n samples into the pass, and their outputs.
    void forwardChunk(Pass& pass, const double* w, const double* scaled, size_t n, double* outputs) const;
    // Adds output j's derivatives of the pass's n samples to the rows at `columns`.
    void backwardChunk(const Pass& pass, const double* w, size_t n, size_t j, double* columns, size_t ld);
    // The two chunk loops, which the functions above run at the kernel level, and their parts.
    void forwardChunkLoops(Pass& pass, const double* w, const double* scaled, size_t n, double* outputs) const;
    void backwardChunkLoops(const Pass& pass, const double* w, size_t n, size_t j, double* columns, size_t ld);
    void addLinkSums(const Node& node, Pass& pass, const double* w, size_t n, double* sum) const;
    static void transfer(const Node& node, const double* net, double* value, size_t n);
    void netDerivatives(const Node& node, const Pass& pass, size_t k, const double* a, double wb, size_t n,
                        double* biasRow, size_t O, double* dSignal) const;
    void linkDerivatives(const Node& node, size_t l, const Pass& pass, const double* a, const double* dSignal,
                         const double* w, size_t n, double* columns, size_t ld);

    std::vector<const kvAnn::IScaleFnc*> inScaling_;
    std::vector<Node> nodes_;
    std::vector<Link> links_;
    std::vector<Output> outputs_;
    size_t nPrms_ = 0;
    bool anyRadial_ = false;
    Pass scratchPass_;
    std::vector<Pass> kept_;  // a pass per chunk of the last kept samples
    size_t keptCount_ = 0;
    // Chunk rows: adjoints of inner nodes, and the derivatives of their net inputs.
    std::vector<double> adjoint_, dSignal_;
};
