#pragma once

#include <optional>

#include "las/FileUnits.h"

namespace plenmark::las {

// The unit of the first axis of the EPSG projected or vertical CRS with this code, as the EPSG dataset
// defines it: metre for every code of the range that the tables do not list as another unit, nothing for
// a code outside the EPSG range (user-defined, 32767, or 0).
std::optional<LengthUnit> EpsgProjectedUnit(unsigned code);
std::optional<LengthUnit> EpsgVerticalUnit(unsigned code);

} // namespace plenmark::las
