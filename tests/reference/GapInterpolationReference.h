#pragma once

#include "grid/Grid.h"

// The gap filling stepped exactly as defined: the distances first, then one queue worked from its front,
// each cell estimated with EstimateFromKnown on the occupancy as it stands. The yardstick that the
// scheduled FillGaps of GapInterpolation.h is tested against bit for bit; not meant for production use.
namespace plenmark::filter::reference {

using grid::IntGrid;
using grid::Point3DGrid;

void FillGaps(Point3DGrid& p, IntGrid& occupancy, double minX, double minY, double cs, double e);

} // namespace plenmark::filter::reference
