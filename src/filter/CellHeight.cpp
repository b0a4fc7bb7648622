#include "filter/CellHeight.h"

#include <algorithm>
#include <cmath>

namespace plenmark::filter {

void EstimateCellHeight(const grid::Point3DGrid& g, int r, int c, grid::Point3D& out, double e)
{
    constexpr int kRadius = 2;
    constexpr double kZeroDistanceTerm = 1e-11;
    const int rowFirst = std::max(r - kRadius, 0);
    const int rowLast = std::min(r + kRadius, g.rows() - 1);
    const int colFirst = std::max(c - kRadius, 0);
    const int colLast = std::min(c + kRadius, g.cols() - 1);
    const double refX = g[r][c].x;
    const double refY = g[r][c].y;

    double weightSum = 0.0;
    double weightedSum = 0.0;
    for (int i = rowFirst; i <= rowLast; ++i) {
        for (int j = colFirst; j <= colLast; ++j) {
            const grid::Point3D& cell = g[i][j];
            const double dy = refY - cell.y;
            const double dx = refX - cell.x;
            const double d2 = dy * dy + dx * dx;
            // x to the power 1 is x exactly; skipping pow there changes no bit and saves most of the time.
            double t = e == 1.0 ? d2 : std::pow(d2, e);
            if (t == 0.0) {
                t = kZeroDistanceTerm;
            }
            const double w = 1.0 / t;
            weightSum += w;
            weightedSum += w * cell.z;
        }
    }
    out.z = weightedSum / weightSum;
}

} // namespace plenmark::filter
