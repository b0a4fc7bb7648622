#pragma once

#include "grid/Grid.h"

namespace plenmark::grid {

// Small whole-grid utilities. Each is one pass over the cells and allocates nothing.

// Every cell := value (in place).
void FillGrid(IntGrid& grid, int value);
void FillGrid(DoubleGrid& grid, double value);
// Every cell multiplied by -1.0 (in place).
void NegateGrid(DoubleGrid& grid);
// target[ix][iy] := source[ix][iy].z. The target must already have the source's size.
void CopyZToGrid(const Point3DGrid& source, DoubleGrid& target);
// target[ix][iy].z := source[ix][iy]; x and y are kept. The target must already have the source's size.
void CopyGridToZ(const DoubleGrid& source, Point3DGrid& target);

} // namespace plenmark::grid
