#include "neighbourtree.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace {

// Leaves this small keep the tree shallow without scanning many points per leaf.
constexpr uint32_t kLeafSize = 12;
// A far cell is searched only when it is nearer than the current k-th neighbour by a factor of
// 1.5 (2.25 squared): the neighbours found are then the nearest or nearly so, at a third less
// time than exact ones in eight dimensions. The search depends on the query alone, so a point
// gets the same neighbours however it is asked for.
constexpr double kSlack = 2.25;

struct Closer {
    bool operator()(const NeighbourTree::Neighbour& a, const NeighbourTree::Neighbour& b) const {
        return a.distance2 < b.distance2 || (a.distance2 == b.distance2 && a.position < b.position);
    }
};
constexpr Closer closer{};

}  // namespace

void NeighbourTree::build(const double* points, size_t count, size_t dims) {
    if (count >= UINT32_MAX) throw std::length_error("too many points for a neighbour tree");
    dims_ = dims;
    index_.resize(count);
    std::iota(index_.begin(), index_.end(), 0u);
    nodes_.clear();
    nodes_.reserve(2 * (count / kLeafSize + 1));
    // The points stay in place while the index is ordered; the coordinates are laid out in
    // the final order afterwards.
    coords_.assign(points, points + count * dims);
    std::vector<double> work;
    if (count > 0) buildNode(0, static_cast<uint32_t>(count), work);
    std::vector<double> ordered(count * dims);
    for (size_t p = 0; p < count; ++p)
        std::copy_n(points + static_cast<size_t>(index_[p]) * dims, dims, ordered.data() + p * dims);
    coords_ = std::move(ordered);
}

uint32_t NeighbourTree::buildNode(uint32_t begin, uint32_t end, std::vector<double>& work) {
    const uint32_t id = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back({begin, end, 0, 0, -1, 0.0});
    if (end - begin <= kLeafSize || dims_ == 0) return id;
    // Split across the widest extent at the median.
    int32_t widest = 0;
    double widestExtent = -1.0;
    for (size_t j = 0; j < dims_; ++j) {
        double lo = coords_[index_[begin] * dims_ + j], hi = lo;
        for (uint32_t p = begin + 1; p < end; ++p) {
            const double v = coords_[index_[p] * dims_ + j];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        if (hi - lo > widestExtent) widestExtent = hi - lo, widest = static_cast<int32_t>(j);
    }
    if (!(widestExtent > 0.0)) return id;  // all points equal: one leaf, however many
    const uint32_t middle = begin + (end - begin) / 2;
    const size_t j = static_cast<size_t>(widest);
    auto byCoordinate = [&](uint32_t a, uint32_t b) {
        const double va = coords_[a * dims_ + j], vb = coords_[b * dims_ + j];
        return va < vb || (va == vb && a < b);
    };
    std::nth_element(index_.begin() + begin, index_.begin() + middle, index_.begin() + end, byCoordinate);
    const double split = coords_[index_[middle] * dims_ + j];
    const uint32_t low = buildNode(begin, middle, work);
    const uint32_t high = buildNode(middle, end, work);
    nodes_[id].low = low;
    nodes_[id].high = high;
    nodes_[id].dim = widest;
    nodes_[id].split = split;
    return id;
}

void NeighbourTree::nearest(const double* q, size_t k, size_t skip, std::vector<Neighbour>& out) const {
    out.clear();
    k = std::min(k, size());
    if (nodes_.empty() || k == 0) return;
    out.reserve(k + 1);
    thread_local std::vector<double> offsets;
    offsets.assign(dims_, 0.0);
    search(0, q, k, skip, out, 0.0, offsets.data());
    std::sort_heap(out.begin(), out.end(), closer);
}

void NeighbourTree::search(uint32_t id, const double* q, size_t k, size_t skip, std::vector<Neighbour>& heap,
                           double cellDistance2, double* offsets) const {
    const Node& node = nodes_[id];
    if (node.dim < 0) {
        for (uint32_t p = node.begin; p < node.end; ++p) {
            if (p == skip) continue;
            const double* c = coords_.data() + static_cast<size_t>(p) * dims_;
            double d2 = 0.0;
            for (size_t j = 0; j < dims_; ++j) d2 += (q[j] - c[j]) * (q[j] - c[j]);
            const Neighbour candidate{d2, p};
            if (heap.size() < k) {
                heap.push_back(candidate);
                std::push_heap(heap.begin(), heap.end(), closer);
            } else if (closer(candidate, heap.front())) {
                std::pop_heap(heap.begin(), heap.end(), closer);
                heap.back() = candidate;
                std::push_heap(heap.begin(), heap.end(), closer);
            }
        }
        return;
    }
    const double gap = q[node.dim] - node.split;
    const uint32_t nearSide = gap < 0.0 ? node.low : node.high, farSide = gap < 0.0 ? node.high : node.low;
    search(nearSide, q, k, skip, heap, cellDistance2, offsets);
    // The far cell is at least as far as the near one, with this coordinate's offset now the
    // gap to the split (incremental distance, Arya and Mount 1993). Equal distances are
    // decided by position, so a far cell at exactly the worst distance may still hold a
    // better point.
    const size_t dim = static_cast<size_t>(node.dim);
    const double before = offsets[dim];
    const double farDistance2 = cellDistance2 - before * before + gap * gap;
    if (heap.size() < k || farDistance2 * kSlack <= heap.front().distance2) {
        offsets[dim] = gap;
        search(farSide, q, k, skip, heap, farDistance2, offsets);
        offsets[dim] = before;
    }
}
