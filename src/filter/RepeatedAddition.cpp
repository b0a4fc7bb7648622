#include "filter/RepeatedAddition.h"

#include <algorithm>
#include <bit>

namespace plenmark::filter {

namespace {

constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << 52) - 1;
constexpr std::int64_t kImplicitBit = std::int64_t{1} << 52;

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Sign and exponent field: two doubles with equal heads lie in one binade and on one grid of spacing u.
std::uint64_t Head(double v) { return Bits(v) >> 52; }

// Whether v is a normal number (finite, not zero, not subnormal).
bool IsNormal(double v)
{
    const std::uint64_t exponent = Head(v) & 0x7FF;
    return exponent != 0 && exponent != 0x7FF;
}

// The magnitude in units of the binade's spacing u: an integer in [2^52, 2^53).
std::int64_t Significand(double v)
{
    return kImplicitBit + static_cast<std::int64_t>(Bits(v) & kFractionMask);
}

// Not at either end of its binade, so both neighbours lie at distance u.
bool IsInterior(std::int64_t significand)
{
    return significand > kImplicitBit && significand < 2 * kImplicitBit - 1;
}

} // namespace

// Why a run can be skipped: let y, z = fl(y + v) and w = fl(z + v) be normal numbers of one binade B of
// spacing u, z and w not at B's ends. Every sum that starts on B's grid and rounds into B's interior
// rounds on that grid, so it adds round(v / u) units, except when v / u lies exactly halfway between
// two integers; then the tie goes to the even significand, so every result is even, and from an even
// start the increment is the same even number each time. z came from a start on B's grid, so in both
// cases the increment w - z repeats for as long as the results stay in B's interior: the exact sum lies
// within u / 2 of the predicted result, whose neighbours are both on B's grid.
double AddRepeatedly(double x, double v, std::int64_t n)
{
    // older is the value before x when x itself came from an addition on the same grid.
    bool haveOlder = false;
    double older = 0.0;
    while (n > 0) {
        const double next = x + v;
        --n;
        if (Bits(next) == Bits(x)) {
            // A fixed point: every further addition repeats this one.
            return x;
        }
        if (haveOlder && IsNormal(x) && Head(older) == Head(x) && Head(x) == Head(next)) {
            const std::int64_t here = Significand(x);
            const std::int64_t there = Significand(next);
            if (IsInterior(here) && IsInterior(there)) {
                const std::int64_t step = there - here;
                const std::int64_t room =
                    step > 0 ? (2 * kImplicitBit - 2 - there) / step : (there - (kImplicitBit + 1)) / -step;
                const std::int64_t skip = std::min(room, n);
                const std::int64_t landed = there + skip * step;
                n -= skip;
                x = std::bit_cast<double>((Head(next) << 52) |
                                          static_cast<std::uint64_t>(landed - kImplicitBit));
                haveOlder = false;
                continue;
            }
        }
        older = x;
        x = next;
        haveOlder = true;
    }
    return x;
}

} // namespace plenmark::filter
