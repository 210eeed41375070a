#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A k-d tree over a fixed point set, for the k nearest points to a query in Euclidean
// distance (to within a factor, see nearest). The points are kept in the tree's own order (position p holds the point
// of original index originalIndex(p)), so that a query reads neighbours that lie close in memory. Queries are const and
// run from many threads at once.
class NeighbourTree {
public:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    struct Neighbour {
        double distance2;  // squared distance to the query
        size_t position;   // in the tree's order
    };

    // Points row-major, count x dims, copied. Building is deterministic: equal inputs give
    // equal trees.
    void build(const double* points, size_t count, size_t dims);

    size_t size() const { return index_.size(); }
    size_t dims() const { return dims_; }
    const double* point(size_t position) const { return coords_.data() + position * dims_; }
    size_t originalIndex(size_t position) const { return index_[position]; }

    // min(k, size) points near q, nearest first, equal distances in tree order: the k nearest,
    // except that a point may be passed over for one at most 1.5 times its distance. The point
    // at position `skip` (kNone: none) is left out.
    void nearest(const double* q, size_t k, size_t skip, std::vector<Neighbour>& out) const;

private:
    struct Node {
        uint32_t begin = 0, end = 0;  // its points' positions
        uint32_t low = 0, high = 0;   // children; none for a leaf
        int32_t dim = -1;             // split dimension; -1 for a leaf
        double split = 0.0;
    };
    uint32_t buildNode(uint32_t begin, uint32_t end, std::vector<double>& work);
    // cellDistance2: the squared distance from q to the node's cell, as the offsets of q from
    // its bounds (one per dimension, 0 inside) add up.
    void search(uint32_t node, const double* q, size_t k, size_t skip, std::vector<Neighbour>& heap,
                double cellDistance2, double* offsets) const;

    size_t dims_ = 0;
    std::vector<double> coords_;
    std::vector<uint32_t> index_;
    std::vector<Node> nodes_;
};
