#pragma once

#include <cstddef>

#include <matrix/mtr.h>

// Checks on sample tables shared by the interpolating methods.
namespace samplecheck {

// True when none of the count values is NaN or infinite.
bool allFinite(const double* values, size_t count);

// True when two rows of m hold exactly the same values (m must be free of NaN). Such rows make every interpolation
// matrix built from them singular, whatever its parameters.
bool hasDuplicateRows(const mtr::Full<double>& m);

// Column ranges for scaling: a column whose values all agree has no spread, and it maps to 0
// instead of dividing by zero. That keeps a constant input out of every distance and makes a
// constant output a constant surface.
inline double scaled(double value, double offset, double spread) {
    return spread != 0.0 ? (value - offset) / spread : 0.0;
}

}  // namespace samplecheck
