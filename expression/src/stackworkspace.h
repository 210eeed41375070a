#pragma once
// Room for the values (and gradients) of a program's stack: on the machine stack while
// small, since most formulas need a few slots and are evaluated at many points.

#include <cstddef>
#include <vector>

namespace expr {

template <std::size_t Small>
class StackWorkspace {
public:
    explicit StackWorkspace(std::size_t size) : data_(size <= Small ? local_ : (heap_.resize(size), heap_.data())) {}
    double* data() { return data_; }

private:
    double local_[Small];
    std::vector<double> heap_;
    double* data_;
};

}  // namespace expr
