#pragma once

#include "filter/CFilterState.h"
#include "grid/Grid.h"
#include "grid/GridGeometry.h"
#include "grid/Progress.h"

namespace plenmark::las {
class CLasFile;
}

namespace plenmark::filter {

// Classes every point of cloud against the DTM of the cell classes in state, built from a copy of xyz
// (the gridded points, on the lattice of geometry): ground (2) when |z - DTM| is at most b plus the rise
// from the cell's DTM height to the highest DTM height among its 3 x 3 neighbours, non-ground (1)
// otherwise; a NaN difference is ground. The whole classification byte of every point is replaced (flags
// cleared). Leaves the DTM in state.m_dtmWork; xyz and the classes are not changed. Returns false,
// changing nothing, when state has no cell classes yet.
bool ClassifyPoints(las::CLasFile& cloud, CFilterState& state, const grid::Point3DGrid& xyz,
                    const grid::GridGeometry& geometry, double b, const grid::Progress& progress = {});

} // namespace plenmark::filter
