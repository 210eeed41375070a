#pragma once

#include <cstddef>

// The smooth transfer curves over arrays of net inputs, y[s] = curve(x[s]), to the bits the
// nodes' own functions give (the transfer:: curves): e^x as the C library computes it, in
// vector lanes where the processor has them, then each curve's own arithmetic.
namespace curves {

void tanSig(const double* x, double* y, size_t n);
void logSig(const double* x, double* y, size_t n);
void radBas(const double* x, double* y, size_t n);

}  // namespace curves
