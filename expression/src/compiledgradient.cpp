// Forward derivatives of a compiled formula: every stack value carries its gradient by the
// parameters, and a flag says whether that gradient can be other than zero, so that constant
// parts of a formula cost nothing.

#include "expression/compiledformula.h"

#include "operations.h"
#include "stackworkspace.h"

#include <algorithm>
#include <vector>

namespace expr {

namespace {

// evaluateWithGradient's stack: slot i holds a value, its gradient and whether that varies.
class PointGradientStack {
public:
    PointGradientStack(double* values, double* gradients, double* varies, std::size_t nParameters,
                       const double* parameters, const double* point)
        : s_(values), g_(gradients), varies_(varies), P_(nParameters), parameters_(parameters), point_(point) {}

    // False where the operation fails or has no derivative.
    template <class Operation>
    bool apply(Operation, const Instruction& in) {
        if constexpr (Operation::arity == Arity::Load) {
            load<Operation>(in);
            return true;
        } else if constexpr (!Operation::differentiable) {
            return false;
        } else if constexpr (Operation::arity == Arity::One) {
            return one<Operation>();
        } else if constexpr (Operation::arity == Arity::Two) {
            return two<Operation>();
        } else {
            choose<Operation>(in.index);
            return true;
        }
    }

    void finish(double& result, double* gradient) {
        result = s_[0];
        if (varies_[0])
            for (std::size_t j = 0; j < P_; ++j) gradient[j] = G(0)[j];
        else
            for (std::size_t j = 0; j < P_; ++j) gradient[j] = 0.0;
    }

private:
    double* G(std::size_t slot) { return g_ + slot * P_; }

    void scale(std::size_t slot, double factor) {
        if (!varies_[slot]) return;
        double* d = G(slot);
        for (std::size_t j = 0; j < P_; ++j) d[j] *= factor;
    }

    template <class Operation>
    void load(const Instruction& in) {
        s_[top_] = Operation::load(in, parameters_, point_);
        if constexpr (Operation::isParameter) {
            double* d = G(top_);
            for (std::size_t j = 0; j < P_; ++j) d[j] = 0.0;
            d[in.index] = 1.0;
        }
        varies_[top_++] = Operation::isParameter ? 1.0 : 0.0;
    }

    template <class Operation>
    bool one() {
        const double x = s_[top_ - 1];
        if (Operation::fails(x)) return false;
        const double value = Operation::value(x);
        const double derivative = Operation::derivative(x, value);
        s_[top_ - 1] = value;
        scale(top_ - 1, derivative);
        return true;
    }

    template <class Operation>
    bool two() {
        --top_;
        const std::size_t l = top_ - 1, r = top_;
        const double a = s_[l], b = s_[r];
        if (Operation::fails(b)) return false;
        const double value = Operation::value(a, b);
        double da, db;  // the derivatives by a and by b
        Operation::partials(a, b, value, varies_[l] != 0.0, varies_[r] != 0.0, da, db);
        s_[l] = value;
        double* dl = G(l);
        const double* dr = G(r);
        if (varies_[l] && varies_[r])
            for (std::size_t j = 0; j < P_; ++j) dl[j] = da * dl[j] + db * dr[j];
        else if (varies_[l])
            for (std::size_t j = 0; j < P_; ++j) dl[j] *= da;
        else if (varies_[r])
            for (std::size_t j = 0; j < P_; ++j) dl[j] = db * dr[j];
        varies_[l] = varies_[l] || varies_[r] ? 1.0 : 0.0;
        return true;
    }

    template <class Operation>
    void choose(std::size_t count) {
        top_ -= count;
        std::size_t chosen = top_;
        for (std::size_t k = 1; k < count; ++k)
            if (Operation::better(s_[top_ + k], s_[chosen])) chosen = top_ + k;
        if (chosen != top_) {
            s_[top_] = s_[chosen];
            varies_[top_] = varies_[chosen];
            if (varies_[chosen])
                for (std::size_t j = 0; j < P_; ++j) G(top_)[j] = G(chosen)[j];
        }
        ++top_;
    }

    double* s_;
    double* g_;
    double* varies_;
    std::size_t P_;
    const double* parameters_;
    const double* point_;
    std::size_t top_ = 0;
};

// evaluateManyWithGradient's stack: PointGradientStack's slots with a lane for each point of
// a block. Which slots carry a gradient depends on the program alone, as long as it makes no
// choice between operands. A lane whose operation fails goes on with whatever value it has
// and makes the whole call fail, as the first failing point does point by point.
class BlockGradientStack {
public:
    static constexpr std::size_t kBlock = 32;

    BlockGradientStack(std::size_t depth, std::size_t nParameters, const double* parameters, const double* inputs,
                       std::size_t stride)
        : values_(std::max<std::size_t>(depth, 1) * kBlock),
          slopes_(std::max<std::size_t>(depth, 1) * nParameters * kBlock),
          da_(kBlock),
          db_(kBlock),
          varies_(std::max<std::size_t>(depth, 1)),
          P_(nParameters),
          parameters_(parameters),
          inputs_(inputs),
          stride_(stride) {}

    // Points first .. first + count - 1, count at most kBlock.
    void start(std::size_t first, std::size_t count) { first_ = first, n_ = count, top_ = 0; }

    // False where an operation has no derivative; failing points are told by failed().
    template <class Operation>
    bool apply(Operation, const Instruction& in) {
        if constexpr (Operation::arity == Arity::Load) {
            load<Operation>(in);
        } else if constexpr (!Operation::differentiable || Operation::arity == Arity::Choice) {
            return false;  // a program with max or min goes point by point and never comes here
        } else if constexpr (Operation::arity == Arity::One) {
            one<Operation>();
        } else {
            two<Operation>();
        }
        return true;
    }

    bool failed() const { return failed_; }

    void finish(double* results, double* gradients) {
        const double* value = V(0);
        for (std::size_t l = 0; l < n_; ++l) {
            results[first_ + l] = value[l];
            double* gradient = gradients + (first_ + l) * P_;
            for (std::size_t j = 0; j < P_; ++j) gradient[j] = varies_[0] ? G(0, j)[l] : 0.0;
        }
    }

private:
    double* V(std::size_t slot) { return values_.data() + slot * kBlock; }
    // The derivatives of a slot's values by parameter j, lane by lane.
    double* G(std::size_t slot, std::size_t j) { return slopes_.data() + (slot * P_ + j) * kBlock; }

    void scale(std::size_t slot, const double* factor) {
        if (!varies_[slot]) return;
        for (std::size_t j = 0; j < P_; ++j) {
            double* d = G(slot, j);
            for (std::size_t l = 0; l < n_; ++l) d[l] *= factor[l];
        }
    }

    template <class Operation>
    void load(const Instruction& in) {
        double* v = V(top_);
        if constexpr (Operation::perPoint) {
            for (std::size_t l = 0; l < n_; ++l)
                v[l] = Operation::load(in, parameters_, inputs_ + (first_ + l) * stride_);
        } else {
            std::fill(v, v + n_, Operation::load(in, parameters_, nullptr));
        }
        if constexpr (Operation::isParameter)
            for (std::size_t j = 0; j < P_; ++j) std::fill(G(top_, j), G(top_, j) + n_, j == in.index ? 1.0 : 0.0);
        varies_[top_++] = Operation::isParameter ? 1 : 0;
    }

    template <class Operation>
    void one() {
        double* v = V(top_ - 1);
        for (std::size_t l = 0; l < n_; ++l) {
            const double x = v[l];
            if constexpr (Operation::canFail) failed_ = failed_ || Operation::fails(x);
            v[l] = Operation::value(x);
            da_[l] = Operation::derivative(x, v[l]);
        }
        scale(top_ - 1, da_.data());
    }

    template <class Operation>
    void two() {
        --top_;
        const std::size_t left = top_ - 1, right = top_;
        double* a = V(left);
        const double* b = V(right);
        for (std::size_t l = 0; l < n_; ++l) {
            if constexpr (Operation::canFail) failed_ = failed_ || Operation::fails(b[l]);
            const double x = a[l], y = b[l];
            a[l] = Operation::value(x, y);
            Operation::partials(x, y, a[l], varies_[left], varies_[right], da_[l], db_[l]);
        }
        combine(left, right);
        varies_[left] = varies_[left] || varies_[right];
    }

    // The gradient of left becomes da times its own plus db times right's.
    void combine(std::size_t left, std::size_t right) {
        for (std::size_t j = 0; j < P_ && (varies_[left] || varies_[right]); ++j) {
            double* dl = G(left, j);
            const double* dr = G(right, j);
            if (varies_[left] && varies_[right])
                for (std::size_t l = 0; l < n_; ++l) dl[l] = da_[l] * dl[l] + db_[l] * dr[l];
            else if (varies_[left])
                for (std::size_t l = 0; l < n_; ++l) dl[l] *= da_[l];
            else
                for (std::size_t l = 0; l < n_; ++l) dl[l] = db_[l] * dr[l];
        }
    }

    std::vector<double> values_, slopes_, da_, db_;
    std::vector<char> varies_;
    std::size_t P_;
    const double* parameters_;
    const double* inputs_;
    std::size_t stride_;
    std::size_t first_ = 0, n_ = 0, top_ = 0;
    bool failed_ = false;
};

}  // namespace

bool CompiledFormula::evaluateWithGradient(const double* parameters, const double* inputs, double& result,
                                           double* gradient) const {
    if (!differentiable_) return false;
    StackWorkspace<32> values(depth_);
    StackWorkspace<256> gradients(depth_ * nParameters_);
    StackWorkspace<32> flags(depth_);
    PointGradientStack stack(values.data(), gradients.data(), flags.data(), nParameters_, parameters, inputs);
    for (const Instruction& in : code_)
        if (!visitOperation(in.op, [&](auto operation) { return stack.apply(operation, in); })) return false;
    stack.finish(result, gradient);
    return true;
}

// A program that chooses between operands (max, min) goes point by point, since which
// gradient goes on then depends on the point.
bool CompiledFormula::evaluateManyWithGradient(const double* parameters, const double* inputs, std::size_t stride,
                                               std::size_t count, double* results, double* gradients) const {
    if (!differentiable_) return false;
    if (choosesOperands_) {
        for (std::size_t k = 0; k < count; ++k)
            if (!evaluateWithGradient(parameters, inputs + k * stride, results[k], gradients + k * nParameters_))
                return false;
        return true;
    }
    BlockGradientStack stack(depth_, nParameters_, parameters, inputs, stride);
    for (std::size_t first = 0; first < count && !stack.failed(); first += BlockGradientStack::kBlock) {
        stack.start(first, std::min(BlockGradientStack::kBlock, count - first));
        for (const Instruction& in : code_)
            if (!visitOperation(in.op, [&](auto operation) { return stack.apply(operation, in); })) return false;
        stack.finish(results, gradients);
    }
    return !stack.failed();
}

}  // namespace expr
