#pragma once

#include "filter/CFilterState.h"
#include "grid/Grid.h"
#include "grid/Progress.h"

namespace plenmark::filter {

// Builds the DTM of the cell classes in f from the point grid p (read only) with cell size cs: ground
// cells (class 2) keep their z, every other cell connected to ground is estimated from the ground
// (FillHoles, power 0.25), then every cell more than cs above the opening of the DTM (5 x 5 square for
// cs < 1.5, else 3 x 3) is lowered to the opening. Writes the DTM into f.m_dtmWork and d, both with p's
// dimensions. Throws CCoreException when m_classes does not have p's dimensions.
void InterpolateDtm(CFilterState& f, const grid::Point3DGrid& p, grid::DoubleGrid& d, double cs,
                    const grid::Progress& progress = {});

// What InterpolateDtmInPlace leaves in p's z.
enum class DtmHeights {
    Restore, // the heights as before
    Keep,    // the filled heights before the spike clipping; as before when the operation fails
    // As Keep, holding two grids less (no copy of the heights, the opening taken in d, whose contents
    // are dropped at once), for a caller that gives p and d up when the operation fails: both are then
    // left part-written.
    KeepUnguarded,
};

// InterpolateDtm without the copy of the point grid: the hole filling works on p itself (only z
// changes), and p's z is afterwards as `heights` says. d and f.m_dtmWork are exactly those of
// InterpolateDtm.
// threads: for the hole filling and the opening; the result does not depend on it.
void InterpolateDtmInPlace(CFilterState& f, grid::Point3DGrid& p, grid::DoubleGrid& d, double cs,
                           DtmHeights heights, const grid::Progress& progress = {}, int threads = 1);

} // namespace plenmark::filter
