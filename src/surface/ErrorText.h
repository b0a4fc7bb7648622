#pragma once

#include <string>

namespace plenmark::surface {

// A number as the surface errors quote it: up to 10 significant digits; a NaN reads "nan" whatever its
// sign bit.
std::string FormatNumber(double value);

} // namespace plenmark::surface
