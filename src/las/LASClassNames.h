#pragma once

#include <array>

namespace plenmark::las {

// Names of the 32 class codes of the classification byte's low 5 bits, indexed by the code.
inline constexpr std::array<const char*, 32> LASClassNames = {
    "Created",         "Unclassified", "Ground",           "Low Vegetation",  "Medium Vegetation",
    "High Vegetation", "Building",     "Low Point(noise)", "Model Key-point", "Water",
    "Reserved",        "Reserved",     "Overlap Points",   "Reserved",        "Reserved",
    "Reserved",        "Reserved",     "Reserved",         "Reserved",        "Reserved",
    "Reserved",        "Reserved",     "Reserved",         "Reserved",        "Reserved",
    "Reserved",        "Reserved",     "Reserved",         "Reserved",        "Reserved",
    "Reserved",        "Reserved"};

} // namespace plenmark::las
