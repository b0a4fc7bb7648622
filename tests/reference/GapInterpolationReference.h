#pragma once

#include "grid/Grid.h"

// The gap filling stepped exactly as defined: the distances first, then one queue worked from its front,
// each cell estimated with EstimateFromKnown on the occupancy as it stands. The yardstick that the
// scheduled FillGaps of GapInterpolation.h is tested against bit for bit; not meant for production use.
namespace plenmark::filter::reference {

using grid::IntGrid;
using grid::Point3DGrid;

void FillGaps(Point3DGrid& p, IntGrid& occupancy, double minX, double minY, double cs, double e);

// The chessboard distance as a breadth-first search: the cells with mask != 0 next to a cell with
// mask == 0 at 1, then each ring of their 8-neighbours with mask != 0 one farther.
IntGrid ChessboardDistance(const IntGrid& mask);

// Inverse-distance estimate of points[r][c].z from the cells of the (2 radius + 1)^2 window (clipped to the
// grid) whose known value is exactly 1. Weights are 1 / (d^2)^power; a zero distance weighs 1 / 1e-11.
// Only points[r][c].z is written.
void EstimateFromKnown(Point3DGrid& points, const IntGrid& known, int r, int c, int radius, double power);

} // namespace plenmark::filter::reference
