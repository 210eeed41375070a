#pragma once

// Latin hypercubes made space-filling by exchanges of two values within a column, chosen by
// the enhanced stochastic evolutionary algorithm of Jin, Chen and Sudjianto (2005, J. Stat.
// Plann. Inference 134, 268-287): a threshold acceptance whose threshold warms and cools
// with the share of exchanges accepted, so that the search leaves a local optimum it has
// found and comes back to a better one.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace designlib {

enum class PlanCriterion {
    PhiP,         // spread: Morris and Mitchell's phiP, the largest smallest distance first
    Discrepancy,  // uniformity: the centred L2 discrepancy
};

struct LhsSettings {
    PlanCriterion criterion = PlanCriterion::PhiP;
    // Rounds of the search (each some hundred exchanges tried per column); 0 chooses by size.
    size_t rounds = 0;
    uint64_t seed = 1;
};

// The rounds the search makes by default for count points in that many dimensions: the
// most that keep it within a fraction of a second up to a few hundred points.
size_t defaultRounds(size_t count, size_t dimensions);

// A Latin hypercube of count points (rows) in [0, 1]^dimensions, each column the cell centres
// (i + 0.5) / count in some order: random (rounds = 0 is not used here: settings.rounds of
// 0 means defaultRounds), then improved. The same points for the same settings.
std::vector<double> optimizedLatinHypercube(size_t count, size_t dimensions, const LhsSettings& settings);

// Improves the columns of points in place by exchanges, as above; each column keeps its
// values. fixedRows leading rows take no part in exchanges (an existing design being
// augmented) but count in the criterion.
void improveByExchanges(std::vector<double>& points, size_t count, size_t dimensions, size_t fixedRows,
                        const LhsSettings& settings);

}  // namespace designlib
