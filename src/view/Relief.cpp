/*
 * Computes slope and facing direction cell by cell from weighted neighbour differences, for the
 * hill shade to combine.
 */
#include "view/Relief.h"

#include <cmath>

namespace plenmark::view {

namespace {

// 2 pi and pi / 2 as the single-precision constants the shading has always used.
constexpr double kTwoPi = 6.2831854820251465;
constexpr double kHalfPi = 1.5707963705062866;
constexpr double kThreeHalfPi = 4.71238911151886;

} // namespace

SlopeAspect ComputeSlopeAspect(const grid::DoubleGrid& z, double cellSize)
{
    const int rows = z.rows();
    const int cols = z.cols();
    SlopeAspect result{grid::DoubleGrid(rows, cols), grid::DoubleGrid(rows, cols)};
    // The weights 1 + 2 + 1 times the two cells between the sides. A ramp rising 1 per cell of
    // size 1 gives 8 / 8 = 1 inside, but 4 / 8 = 0.5 on the grid's edge, where the centre stands
    // in for one side.
    const double divisor = 8.0 * cellSize;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            const double centre = z[i][j];
            const auto at = [&](int di, int dj) {
                const int r = i + di;
                const int c = j + dj;
                return r >= 0 && r < rows && c >= 0 && c < cols ? z[r][c] : centre;
            };
            const double dX =
                ((at(1, -1) + 2.0 * at(1, 0) + at(1, 1)) - (at(-1, -1) + 2.0 * at(-1, 0) + at(-1, 1))) /
                divisor;
            const double dY =
                ((at(-1, 1) + 2.0 * at(0, 1) + at(1, 1)) - (at(-1, -1) + 2.0 * at(0, -1) + at(1, -1))) /
                divisor;
            double slope = std::atan(std::sqrt(dX * dX + dY * dY));
            // Written as a negation so that a NaN slope, from a NaN height nearby, also becomes 0.
            if (!(slope > 0.0)) {
                slope = 0.0;
            }
            double aspect = 0.0;
            if (slope > 0.0) {
                // A surface rising along X only gives pi / 2, one rising along Y only gives pi.
                aspect = std::atan2(dX, -dY);
                if (aspect < 0.0) {
                    aspect += kTwoPi;
                }
            } else if (dX > 0.0) {
                // Reached with dX above 0 when its square underflows, as for 1e-200, or when dY is
                // NaN.
                aspect = kHalfPi;
            } else if (dX < 0.0) {
                aspect = kThreeHalfPi;
            }
            result.slope[i][j] = slope;
            result.aspect[i][j] = aspect;
        }
    }
    return result;
}

} // namespace plenmark::view
