#pragma once

#include <cstdint>

namespace plenmark::las {

// The ASPRS class codes that the filter writes, into the cell classes and into the points' class byte.
inline constexpr std::uint8_t kGroundClass = 2;    // "Ground"
inline constexpr std::uint8_t kNonGroundClass = 1; // "Unclassified"
// In formats 0 to 5 the class byte holds the code in its low 5 bits and three flags above; the top bit
// marks a withheld point.
inline constexpr std::uint8_t kClassCodeMask = 0x1F;
inline constexpr std::uint8_t kWithheldFlag = 0x80;

} // namespace plenmark::las
