#pragma once

#include <cstddef>

namespace plenmark::output {

// Room for one number of FormatFixed2: the sign, 309 integer digits of the largest double, the point and
// two decimals.
inline constexpr std::size_t kFixed2MaxLength = 320;

// v as the C library's %.2f writes it in the C locale (the exact binary value rounded to two decimals,
// ties to even, "-0.00" for a negative value that rounds to zero), "nan" for anything not finite. Writes
// into buffer (kFixed2MaxLength bytes) and returns the length; no terminating zero.
int FormatFixed2(char* buffer, double v);

} // namespace plenmark::output
