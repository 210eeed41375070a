/*
 * Evaluates a formula that has been translated into a stack program of Instructions, either one
 * point at a time (evaluate) or many points in blocks (evaluateMany). compile accepts only a valid
 * MtrExprParserSupport, translates its parse text against the given parameter and input names, and
 * keeps the code, its stack depth, the parameter count, whether the program is differentiable and
 * whether any Max or Min instruction appears. Each instruction is dispatched through
 * visitOperation to a typed Operation, and the Operation's arity decides how it changes the stack.
 * PointStack stops at the first failing operation, while BlockStack keeps every point running and
 * only marks the ones that failed.
 */
#include "expression/compiledformula.h"

#include "formulacompiler.h"
#include "operations.h"
#include "stackworkspace.h"

#include "expression/formulaparser.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace expr {

namespace {

// evaluate's stack: one value per slot, the top at top - 1.
class PointStack {
public:
    // values must hold at least the program's depth. parameters and point are read only by Load
    // operations.
    PointStack(double* values, const double* parameters, const double* point)
        : s_(values), parameters_(parameters), point_(point) {}

    // False where the operation fails.
    template <class Operation>
    bool apply(Operation, const Instruction& in) {
        // Load pushes one value and One replaces the top. Two pops the right operand and tests it
        // with fails before the left operand changes. The last case pops in.index operands and
        // pushes the best of them: a max of three with top 5 scans slots 2 to 4 and leaves top at
        // 3.
        if constexpr (Operation::arity == Arity::Load) {
            s_[top_++] = Operation::load(in, parameters_, point_);
        } else if constexpr (Operation::arity == Arity::One) {
            double& x = s_[top_ - 1];
            // On failure the value stays as it was, and evaluate stops.
            if (Operation::fails(x)) return false;
            x = Operation::value(x);
        } else if constexpr (Operation::arity == Arity::Two) {
            --top_;
            if (Operation::fails(s_[top_])) return false;
            s_[top_ - 1] = Operation::value(s_[top_ - 1], s_[top_]);
        } else {
            top_ -= in.index;
            double best = s_[top_];
            for (std::size_t k = 1; k < in.index; ++k)
                if (Operation::better(s_[top_ + k], best)) best = s_[top_ + k];
            s_[top_++] = best;
        }
        return true;
    }

    // The value left in the bottom slot.
    double result() const { return s_[0]; }

private:
    double* s_;
    std::size_t top_ = 0;
    const double* parameters_;
    const double* point_;
};

// evaluateMany's stack: a slot holds a value for each point of a block. A point whose
// operation fails goes on with whatever value it has (no operation here traps on one) and
// is marked; the others are unaffected.
class BlockStack {
public:
    // Points per block. Slot i is the 64 values starting at i * kBlock, and lane l stands for
    // point first + l.
    static constexpr std::size_t kBlock = 64;

    // At least one slot is allocated, so slot(0), which finish reads, exists even for a depth of
    // 0.
    BlockStack(std::size_t depth, const double* parameters, const double* inputs, std::size_t stride)
        : stack_(std::max<std::size_t>(depth, 1) * kBlock), parameters_(parameters), inputs_(inputs), stride_(stride) {}

    // Points first .. first + count - 1, count at most kBlock.
    void start(std::size_t first, std::size_t count) {
        first_ = first, n_ = count, top_ = 0;
        // Only the lanes in use are cleared, and fails_ is never read past n_.
        std::fill(fails_, fails_ + n_, false);
    }

    template <class Operation>
    void apply(Operation, const Instruction& in) {
        if constexpr (Operation::arity == Arity::Load)
            load<Operation>(in);
        else if constexpr (Operation::arity == Arity::One)
            one<Operation>();
        else if constexpr (Operation::arity == Arity::Two)
            two<Operation>();
        else
            choose<Operation>(in.index);
    }

    void finish(double* results, bool* failed) const {
        const double* value = slot(0);
        for (std::size_t l = 0; l < n_; ++l) {
            failed[first_ + l] = fails_[l];
            // A failed point's result is NaN, whatever its lane holds.
            results[first_ + l] = fails_[l] ? std::numeric_limits<double>::quiet_NaN() : value[l];
        }
    }

private:
    double* slot(std::size_t i) { return stack_.data() + i * kBlock; }
    const double* slot(std::size_t i) const { return stack_.data() + i * kBlock; }

    template <class Operation>
    void load(const Instruction& in) {
        double* v = slot(top_++);
        // Per-point loads read each point's own inputs at inputs + (first + l) * stride. The other
        // loads do not depend on the point, so they are computed once and copied to every lane.
        if constexpr (Operation::perPoint) {
            for (std::size_t l = 0; l < n_; ++l)
                v[l] = Operation::load(in, parameters_, inputs_ + (first_ + l) * stride_);
        } else {
            std::fill(v, v + n_, Operation::load(in, parameters_, nullptr));
        }
    }

    template <class Operation>
    void one() {
        double* a = slot(top_ - 1);
        for (std::size_t l = 0; l < n_; ++l) {
            // The flag is sticky across the whole program and the value is computed anyway, so the
            // lane keeps running. Only canFail operations are tested.
            if constexpr (Operation::canFail) fails_[l] = fails_[l] || Operation::fails(a[l]);
            a[l] = Operation::value(a[l]);
        }
    }

    template <class Operation>
    void two() {
        const double* a = slot(top_ - 1);  // the right operand, on top
        double* b = slot(top_ - 2);
        for (std::size_t l = 0; l < n_; ++l) {
            // As in PointStack, only the right operand is tested.
            if constexpr (Operation::canFail) fails_[l] = fails_[l] || Operation::fails(a[l]);
            b[l] = Operation::value(b[l], a[l]);
        }
        --top_;
    }

    template <class Operation>
    void choose(std::size_t count) {
        // The count operands occupy consecutive slots. The first of them collects the best value
        // per lane and stays as the new top.
        top_ -= count;
        double* first = slot(top_);
        for (std::size_t k = 1; k < count; ++k) {
            const double* other = slot(top_ + k);
            for (std::size_t l = 0; l < n_; ++l)
                if (Operation::better(other[l], first[l])) first[l] = other[l];
        }
        ++top_;
    }

    std::vector<double> stack_;
    bool fails_[kBlock];
    const double* parameters_;
    const double* inputs_;
    std::size_t stride_;
    std::size_t first_ = 0, n_ = 0, top_ = 0;
};

}  // namespace

std::unique_ptr<CompiledFormula> CompiledFormula::compile(const IExpressionParser& parser,
                                                          const std::vector<std::string>& parameterNames,
                                                          const std::vector<std::string>& inputNames) {
    // Only the grammar's own parser type is accepted, because translateFormula reads its parse
    // text. Any other IExpressionParser, an invalid parser or a failed translation gives null.
    const auto* grammar = dynamic_cast<const MtrExprParserSupport*>(&parser);
    if (!grammar || !grammar->isValid()) return nullptr;
    Program program;
    if (!translateFormula(grammar->getParseText(), parameterNames, inputNames, program)) return nullptr;
    std::unique_ptr<CompiledFormula> formula(new CompiledFormula);
    formula->code_ = std::move(program.code);
    formula->depth_ = program.depth;
    formula->nParameters_ = parameterNames.size();
    formula->differentiable_ = program.differentiable;
    // Records whether any Max or Min instruction appears.
    for (const Instruction& in : formula->code_)
        if (in.op == Op::Max || in.op == Op::Min) formula->choosesOperands_ = true;
    return formula;
}

bool CompiledFormula::evaluate(const double* parameters, const double* inputs, double& result) const {
    // The workspace is made per call and holds depth_ values, so evaluate changes no member.
    StackWorkspace<32> workspace(depth_);
    PointStack stack(workspace.data(), parameters, inputs);
    for (const Instruction& in : code_)
        if (!visitOperation(in.op, [&](auto operation) { return stack.apply(operation, in); })) return false;
    result = stack.result();
    return true;
}

void CompiledFormula::evaluateMany(const double* parameters, const double* inputs, std::size_t stride,
                                   std::size_t count, double* results, bool* failed) const {
    BlockStack stack(depth_, parameters, inputs, stride);
    // One BlockStack is reused, and start resets it for each block. Count 150 runs blocks of 64,
    // 64 and 22 points; count 0 writes nothing. apply's outcome is not checked because failures
    // are marked per point instead of stopping.
    for (std::size_t first = 0; first < count; first += BlockStack::kBlock) {
        stack.start(first, std::min(BlockStack::kBlock, count - first));
        for (const Instruction& in : code_) visitOperation(in.op, [&](auto operation) { stack.apply(operation, in); });
        stack.finish(results, failed);
    }
}

}  // namespace expr
