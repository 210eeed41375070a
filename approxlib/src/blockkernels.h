#pragma once
// The inner loops of evaluation, over blocks of kLanes points at a time so that they run on
// the processor's vector units. Each lane computes its point with the operations, in the
// order, that the point alone would be computed with: a value never depends on the block
// its point was evaluated in.

#include <cstddef>

#include "correlationfamilies.h"

namespace blockkernel {

constexpr size_t kLanes = 8;

// For every centre i (rows of the N x n row-major centres) and lane l:
//   s = the exponent of the family (Gaussian or Exponential) of the differences c_ij - q_jl,
//   acc[l] += exp(-s) gamma_i.
// q holds the block's scaled points coordinate by coordinate: q[j * kLanes + l].
void addCorrelations(correlation::Family kind, const double* centres, size_t N, size_t n, const double* theta,
                     const double* gamma, const double* q, double* acc);

// The correlations of the points of a pick-freeze design, as addCorrelations computes them
// but for the rounding: for every lane, the point a (qa, laid out as q), the point b (qb) and,
// for each of the nColumns columns (in any order, each below n), a with that column's
// coordinate taken from b. The coordinates of the centres and points come weighted, each
// multiplied by sqrt(theta_j) for the Gaussian family and by theta_j for the exponential one.
// The terms of a and b are computed once for all those points, and the exponential is a
// table-free polynomial within an ulp or so of the library's (a study evaluates millions of
// these points, and the library's table lookups cost more than all the rest). acc holds
// (2 + nColumns) * kLanes sums, point by point; scratch 3 * n * kLanes values.
void addPickFreezeCorrelations(correlation::Family kind, const double* centres, size_t N, size_t n, const double* gamma,
                               const double* qa, const double* qb, const size_t* columns, size_t nColumns,
                               double* scratch, double* acc);

// Radial functions by their stored code (any unknown code is the linear one).
enum Basis : unsigned { kLinear = 0, kCubic = 1, kThinPlate = 2, kGauss = 3 };

// For every centre i and lane l: r2 = sum over j of (q_jl - c_ij)^2, acc[l] += lambda_i phi(r2)
// with phi: c r (linear), (r + c)^3 (cubic), r2 log(r2 + c) (thin plate), exp(-c r2) (Gauss).
void addRadialTerms(unsigned basis, double c, const double* centres, size_t N, size_t n, const double* lambda,
                    const double* q, double* acc);

// The distance of the point q (m coordinates) to each of N centres kept coordinate by
// coordinate (columns[j * N + i]): d[i] = sqrt(sum over j of (q_j - c_ij)^2).
void distances(const double* columns, size_t N, size_t m, const double* q, double* d);

// The index of the first of values[first .. count-1] below bound (NaN is not), or count.
size_t firstBelow(const double* values, size_t first, size_t count, double bound);

// The `kept` (at least 1) smallest of distances[0 .. N-1] and their outputs into nearDistance
// and nearOutput, ascending, earlier points first among equals; the number kept (N when N
// is smaller). A distance that is NaN is kept only while fewer than `kept` are.
size_t nearest(const double* distances, const double* outputs, size_t N, size_t kept, double* nearDistance,
               double* nearOutput);

// The correlations of N points (kept coordinate by coordinate: columns[j * N + i]) with the
// point q under the family (Gaussian or Exponential): r[i] = e^-s with s the family's exponent
// of the differences c_ij - q_j summed in input order, exactly as the one-point formula with
// the C library's exp gives it.
void correlationsWith(correlation::Family kind, const double* columns, size_t N, size_t n, const double* theta,
                      const double* q, double* r);

// out[i] = e^-s[i] for i < count, each exactly as the C library's exp(-s[i]).
void negativeExps(const double* s, size_t count, double* out);

}  // namespace blockkernel
