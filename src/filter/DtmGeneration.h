#pragma once

#include "filter/CFilterState.h"
#include "grid/Grid.h"
#include "grid/WorkOptions.h"

namespace plenmark::filter {

// What InterpolateDtmInPlace leaves in the z of points.
enum class DtmHeights {
    Restore, // the heights as before
    Keep,    // the filled heights before the spike clipping; as before when the operation fails
    // As Keep, holding two grids less (no copy of the heights, the opening taken in dtm, whose contents
    // are dropped at once), for a caller that gives points and dtm up when the operation fails: both are
    // then left part-written.
    KeepUnguarded,
};

// Builds the DTM of the cell classes in state from the point grid points with cell size cellSize: ground
// cells (class 2) keep their z, every other cell connected to ground is estimated from the ground
// (FillHoles, power 0.25), then every cell more than cellSize above the opening of the DTM (5 x 5 square
// for cellSize < 1.5, else 3 x 3) is lowered to the opening. Writes the DTM into state.m_dtmWork and dtm,
// both with the dimensions of points. Throws CCoreException when m_classes does not have them.
// The hole filling works on points itself, with no copy of the point grid: only z changes, and it is
// afterwards as `heights` says.
// work.threads: for the hole filling and the opening; the result does not depend on it.
void InterpolateDtmInPlace(CFilterState& state, grid::Point3DGrid& points, grid::DoubleGrid& dtm,
                           double cellSize, DtmHeights heights, const grid::WorkOptions& work = {});

} // namespace plenmark::filter
