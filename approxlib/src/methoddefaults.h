#pragma once

// The settings a method takes when its definition does not give them: read by the
// factories, shown by the help texts and written by fits, from here alone.
#include <cstddef>

namespace approxdefaults {

constexpr unsigned kKrigingStarts = 4;          // local searches of the likelihood optimizer
constexpr unsigned kKrigingEvaluations = 200;   // most likelihood evaluations of one
constexpr double kThetaLowerPattern = 1e-5;     // the pattern search's lower theta bound
constexpr double kThetaLowerLikelihood = 1e-8;  // the likelihood optimizer looks further down
// Kriging on many samples: above this count approximation=auto takes the local form, whose
// predictions condition on kLocalKrigingNeighbours samples with the parameters of an exact fit
// on kLocalKrigingSubset of them.
constexpr size_t kLocalKrigingAbove = 5000;
constexpr size_t kLocalKrigingNeighbours = 30;
constexpr size_t kLocalKrigingSubset = 1000;
constexpr double kThetaUpper = 100.0;
constexpr unsigned kNearestNeighbours = 5;
constexpr double kNearestExponent = 2.0;

}  // namespace approxdefaults
