#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace plenmark::grid {

// The one place for point -> cell and cell -> centre arithmetic. Rows (ix) run along X, columns (iy)
// along Y; cell (ix, iy) covers [minX + ix * cs, minX + (ix + 1) * cs) and likewise in Y.

// Index of coordinate v along one axis of n cells: trunc((v - origin) / cs), clamped to 0 ... n - 1. The
// clamp catches points exactly on Max X or Max Y and points outside the header's bounds; NaN goes to 0.
inline int CellIndex(double v, double origin, double cs, int n)
{
    const double q = (v - origin) / cs;
    if (!(q >= 1.0)) {
        return 0;
    }
    if (q >= static_cast<double>(n)) {
        return n - 1;
    }
    return static_cast<int>(q);
}

// Cell count along one axis of the given extent: trunc(extent / cs + 1), in double. Callers check the
// result for range before converting it to an int.
inline double CellCount(double extent, double cs) { return std::trunc(extent / cs + 1.0); }

// Centre coordinate of cell index i along one axis, in the order origin + i * cs + cs * 0.5 that every
// caller relies on bit for bit.
inline double CellCentre(double origin, int i, double cs) { return origin + i * cs + cs * 0.5; }

// Rounds v to single precision as IEEE arithmetic does, beyond the float range included (where the
// language leaves the conversion undefined): overflow gives an infinity of v's sign.
inline double ToSingle(double v)
{
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    // Half a unit in the last place above the largest float: from there on, rounding overflows.
    constexpr double kOverflow = kFloatMax + 0x1p103;
    if (v >= kOverflow) {
        return std::numeric_limits<double>::infinity();
    }
    if (v <= -kOverflow) {
        return -std::numeric_limits<double>::infinity();
    }
    if (v > kFloatMax) {
        return kFloatMax;
    }
    if (v < -kFloatMax) {
        return -kFloatMax;
    }
    return static_cast<double>(static_cast<float>(v));
}

// A point's world coordinate as the whole system uses it: raw x scale + offset in double precision, then
// rounded to single precision.
inline double WorldCoordinate(std::int32_t raw, double scale, double offset)
{
    return ToSingle(raw * scale + offset);
}

// The lattice of a grid: the lower-left corner of cell (0, 0), the edge of a square cell and the
// dimensions, with the point <-> cell arithmetic above bound to them.
struct GridGeometry {
    double minX = 0.0;
    double minY = 0.0;
    double cellSize = 1.0;
    int rows = 0;
    int cols = 0;

    int Row(double x) const { return CellIndex(x, minX, cellSize, rows); }
    int Col(double y) const { return CellIndex(y, minY, cellSize, cols); }
    double CentreX(int ix) const { return CellCentre(minX, ix, cellSize); }
    double CentreY(int iy) const { return CellCentre(minY, iy, cellSize); }
};

} // namespace plenmark::grid
