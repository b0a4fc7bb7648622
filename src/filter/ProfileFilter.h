#pragma once

#include "filter/CFilterState.h"
#include "grid/Grid.h"
#include "grid/Progress.h"

namespace plenmark::filter {

struct ProfileOptions {
    // Stop the profile after the step at which the cumulative erosion is constant over the grid. Every
    // later opening equals that constant, so no later difference can beat the maxima kept so far; the
    // results are identical bit for bit. Off only to check that claim.
    bool stopWhenEroded = true;
};

// Differential morphological profile of the surface z with octagonal elements of radius 1 ... a cells,
// a = w / 2 (w the maximum object size in cells; a negative w counts as 0). Replaces m_maxDiff (largest
// drop between successive openings minus the smoothed top-hat of z at size a, divided by a),
// m_maxDiffScale (step of that drop; a where no opening lowered the cell) and m_sizes (0, 1, ..., a, but
// no further than rows + cols, beyond which a step reaches across the grid) of f; m_classes and m_dtmWork are
// left alone. With a = 0 no step runs and m_maxDiff is NaN everywhere. Costs a * (a + 1) / 2 elementary
// dilations at most, fewer once the erosion has flattened the grid.
void BuildProfiles(CFilterState& f, const grid::DoubleGrid& z, int w, const grid::Progress& progress = {});
void BuildProfiles(CFilterState& f, const grid::DoubleGrid& z, int w, const ProfileOptions& options,
                   const grid::Progress& progress = {});

} // namespace plenmark::filter
