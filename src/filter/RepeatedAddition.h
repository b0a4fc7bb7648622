#pragma once

#include <cstdint>

namespace plenmark::filter {

// The result of x + v + v + ... + v with n additions, each rounded to double as a loop would round it,
// bit for bit, but in far fewer than n steps when n is large: within one binade of the result the
// rounded increment is constant, so runs of equal increments are skipped in one step, and a sum that
// no longer changes ends the loop. Used where a running sum starts with an edge value repeated many
// times (a clamped window far wider than the grid). n <= 0 returns x.
double AddRepeatedly(double x, double v, std::int64_t n);

} // namespace plenmark::filter
