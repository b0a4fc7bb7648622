#include "filter/CellHeight.h"

#include <algorithm>
#include <cmath>

namespace plenmark::filter {

namespace {

// The one loop of both estimates; heightAt(i, j) gives the z of cell (i, j).
template <typename HeightAt>
double Estimate(const grid::Point3DGrid& g, int r, int c, double e, const HeightAt& heightAt)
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
            weightedSum += w * heightAt(i, j);
        }
    }
    return weightedSum / weightSum;
}

} // namespace

void EstimateCellHeight(const grid::Point3DGrid& g, int r, int c, grid::Point3D& out, double e)
{
    out.z = Estimate(g, r, c, e, [&g](int i, int j) { return g[i][j].z; });
}

double EstimateCellHeight(const grid::Point3DGrid& positions, const grid::DoubleGrid& heights, int r, int c,
                          double e)
{
    return Estimate(positions, r, c, e, [&heights](int i, int j) { return heights[i][j]; });
}

} // namespace plenmark::filter
