#pragma once

#include "grid/Grid.h"
#include "grid/Point3D.h"

namespace plenmark::filter {

// Inverse-distance estimate of the height at cell (r, c) of g from the 5 x 5 cells around it (clipped to
// the grid), the cell itself included, measured from the x and y stored in cell (r, c). Weights are
// 1 / (d^2)^e; a zero distance weighs 1 / 1e-11, so the cell's own z dominates unless another cell stores
// (nearly) the same position. Writes only out.z. (r, c) must lie inside g.
void EstimateCellHeight(const grid::Point3DGrid& g, int r, int c, grid::Point3D& out, double e);

// The same estimate, bit for bit, with the positions from the x and y of positions and the heights from
// heights (of positions' size): what EstimateCellHeight gives on positions with its z replaced by heights,
// without building that grid.
double EstimateCellHeight(const grid::Point3DGrid& positions, const grid::DoubleGrid& heights, int r, int c,
                          double e);

} // namespace plenmark::filter
