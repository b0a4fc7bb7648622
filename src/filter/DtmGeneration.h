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

// InterpolateDtm without the copy of the point grid: the hole filling works on p itself (only z changes)
// and keeps a copy of the heights alone. Afterwards p's z is as before when restoreHeights is set or
// when the operation fails, else the filled heights before the spike clipping. d and f.m_dtmWork are
// exactly those of InterpolateDtm.
// threads: for the hole filling and the opening; the result does not depend on it.
void InterpolateDtmInPlace(CFilterState& f, grid::Point3DGrid& p, grid::DoubleGrid& d, double cs,
                           bool restoreHeights, const grid::Progress& progress = {}, int threads = 1);

} // namespace plenmark::filter
