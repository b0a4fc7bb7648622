#include "reference/CellHeightReference.h"

#include <cmath>

#include "filter/InverseDistance.h"

namespace plenmark::filter::reference {

void EstimateCellHeight(const grid::Point3DGrid& points, int r, int c, grid::Point3D& out, double power)
{
    constexpr int kRadius = 2;
    out.z = InverseDistanceEstimate(
        points, r, c, kRadius, [](int, int) { return true; },
        [&points](int i, int j) { return points[i][j].z; },
        [power](double d2, int, int) {
            // x to the power 1 is x exactly, as the weight cache takes it.
            double t = power == 1.0 ? d2 : std::pow(d2, power);
            if (t == 0.0) {
                t = 1e-11;
            }
            return 1.0 / t;
        });
}

} // namespace plenmark::filter::reference
