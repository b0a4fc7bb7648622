#pragma once

#include "grid/Grid.h"
#include "las/LASPoint.h"

namespace plenmark::las {

// Per cell: the point record behind the cell, null where there is none. Non-owning.
using PointRefGrid = grid::Grid<LASPoint*>;

} // namespace plenmark::las
