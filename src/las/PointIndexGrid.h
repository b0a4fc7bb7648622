#pragma once

#include <cstdint>

#include "grid/Grid.h"

namespace plenmark::las {

// Per cell: the index in the point list of the point record behind the cell, kNoPoint where there is
// none; half the size of a pointer grid. Gridding refuses a cloud with more points than kNoPoint, so every
// index is below it.
using PointIndexGrid = grid::Grid<std::uint32_t>;
inline constexpr std::uint32_t kNoPoint = 0xFFFFFFFFu;

} // namespace plenmark::las
