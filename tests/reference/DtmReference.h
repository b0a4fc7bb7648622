#pragma once

#include "filter/CFilterState.h"
#include "grid/Grid.h"

// The DTM built step by step on a copy of the point grid, with the plain opening of MorphologyReference.h:
// the yardstick that InterpolateDtmInPlace of DtmGeneration.h is tested against bit for bit, whatever it
// leaves in the point grid; not meant for production use.
namespace plenmark::filter::reference {

// The DTM of the cell classes in state from points (read only), cells cellSize wide: ground cells (class 2)
// keep their z, every other cell connected to ground is estimated by FillHoles (power 0.25), then every cell
// more than cellSize above the opening of the DTM (5 x 5 square for cellSize < 1.5, else 3 x 3) is lowered to
// the opening. Writes the DTM into state.m_dtmWork and dtm. The classes must have the dimensions of points.
void InterpolateDtm(CFilterState& state, const grid::Point3DGrid& points, grid::DoubleGrid& dtm,
                    double cellSize);

} // namespace plenmark::filter::reference
