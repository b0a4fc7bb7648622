#pragma once

#include <string>

#include "filter/CFilterState.h"
#include "grid/Grid.h"

namespace plenmark::filter {

// Values of k and n that fit the terrain of one tile, from the tile alone: the steeper the ground, the
// larger k; the fewer clear objects, the larger both (so that broken ground is not taken for objects).
struct ParameterSuggestion {
    bool available = false;
    // Why there is no suggestion, when there is none.
    std::string reason;
    // The 95th percentile of the ground slope (height units per horizontal unit), the share of cells that
    // are clear objects, and the factor that the scarcity of objects gives.
    double s95 = 0.0;
    double rho = 0.0;
    double beta = 0.0;
    double k = 0.0;
    double n = 0.0;
};

// The suggestion for the surface z (the prepared surface of a load, cells cellSize wide) and its profile
// (BuildProfiles of z with the structure size w, which the rule expects for a maximum size of 50 m):
// s95 from the central differences of the opening of z by the (2a + 1)^2 square, a = w / 2, on the interior
// cells; rho the share of cells that the cell classes with k = 2 m and n = 0.45 m call non-ground;
// beta = max(1, 0.08 / rho), at most 100; k = 0.35 cellSize s95 beta and n = 0.45 m sqrt(beta). The rule's
// heights are metres, given to the file's heights through metresPerHeightUnit (1 for metres), so that a
// cloud in feet gets the same physical k and n as in metres. A grid without interior cells, a structure
// size below two cells, flat ground or a value that is not finite give no suggestion, with the reason.
ParameterSuggestion SuggestParameters(const grid::DoubleGrid& z, const CFilterState& profile, double cellSize,
                                      int w, double metresPerHeightUnit = 1.0);

} // namespace plenmark::filter
