#pragma once

#include "grid/Grid.h"
#include "grid/Point3D.h"

// The cell height estimate with the weight computed afresh for every cell of the window: the yardstick that
// the weight cache and the paired estimates of CellHeight.h are tested against bit for bit; not meant for
// production use.
namespace plenmark::filter::reference {

// Inverse-distance estimate of the height at cell (r, c) of points from the 5 x 5 cells around it (clipped
// to the grid), the cell itself included, measured from the x and y stored in cell (r, c). Weights are
// 1 / (d^2)^power; a zero distance weighs 1 / 1e-11, so the cell's own z dominates unless another cell
// stores (nearly) the same position. Writes only out.z. (r, c) must lie inside points.
void EstimateCellHeight(const grid::Point3DGrid& points, int r, int c, grid::Point3D& out, double power);

} // namespace plenmark::filter::reference
