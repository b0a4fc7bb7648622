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

} // namespace plenmark::filter::reference
