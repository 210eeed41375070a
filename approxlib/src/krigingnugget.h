#pragma once
// The nugget of a Kriging fit, the number added to the diagonal of the correlation matrix R
// where R needs one to factor: its bounds, when a factor with it is sound, and the three
// ways it moves (a climb to the first that factors, a coarse look at the start points of
// the likelihood search, and a descent below the search's floor).

#include <cstddef>

#include <matrix/full.h>

namespace krigingnugget {

// The smallest nugget tried where R needs one: a few roundings of a sum of N terms.
double floorFor(std::size_t N);
// The largest: as much noise as signal.
constexpr double kCeiling = 1.0;
// The last one the descent tries: below it the nugget no longer changes the unit diagonal.
double descentEnd();

// The climb of the final fit: none, then the floor, then tenfold until R factors soundly.
constexpr double kClimbFactor = 10.0;
inline double climbed(double nugget, std::size_t N) { return nugget == 0.0 ? floorFor(N) : nugget * kClimbFactor; }
// The start points of the likelihood search look for a nugget at which R factors a
// hundredfold apart: they only need a start, which the local search then refines.
constexpr double kStartFactor = 100.0;
// Below the search's floor the likelihood is followed down by halving.
constexpr double kDescentFactor = 2.0;

// True when L, the Cholesky factor of a correlation matrix with the nugget on its diagonal,
// is sound: every pivot of a positive definite matrix with that diagonal is at least the
// nugget, so one below half of it is rounding, not the matrix. Without a nugget, a factor is
// all that is asked.
bool soundFactor(const mtr::Full<double>& L, double nugget);

}  // namespace krigingnugget
