#pragma once

#include "grid/Progress.h"

namespace plenmark::model {
class CLidarModel;
}

namespace plenmark::filter {

// Classes every point of the loaded cloud against the DTM of the current cell classes, built on copies
// of the grids: ground (2) when |z - DTM| is at most b plus the rise from the cell's DTM height to the
// highest DTM height among its 3 x 3 neighbours, non-ground (1) otherwise; a NaN difference is ground.
// The whole classification byte of every point is replaced (flags cleared). Leaves the DTM in
// m_filter.m_dtmWork; m_surface, m_xyzGrid, m_labels and m_classes are not changed. Returns false,
// changing nothing, when there are no cell classes yet.
bool ClassifyPoints(model::CLidarModel& model, double b, const grid::Progress& progress = {});

} // namespace plenmark::filter
