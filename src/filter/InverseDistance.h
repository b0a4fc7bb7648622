#pragma once

#include <algorithm>

#include "grid/Grid.h"
#include "grid/Point3D.h"

namespace plenmark::filter {

// The one loop of every inverse-distance estimate: at cell (r, c) of g, from the cells (i, j) of the
// (2 radius + 1)^2 window around it, clipped to the grid, that counts(i, j) takes, the sum of w * heightAt(i,
// j) over the sum of w, with w = weightOf(d2, i, j) for the squared distance d2 between the x and y stored in
// cell (i, j) and in cell (r, c). Summed in row-major order, so that every caller gets the same bits from
// the same weights and heights. (r, c) must lie inside g.
template <typename Counts, typename HeightAt, typename WeightOf>
double InverseDistanceEstimate(const grid::Point3DGrid& g, int r, int c, int radius, const Counts& counts,
                               const HeightAt& heightAt, WeightOf&& weightOf)
{
    const int rowFirst = std::max(r - radius, 0);
    const int rowLast = std::min(r + radius, g.rows() - 1);
    const int colFirst = std::max(c - radius, 0);
    const int colLast = std::min(c + radius, g.cols() - 1);
    const double refX = g[r][c].x;
    const double refY = g[r][c].y;

    double weightSum = 0.0;
    double weightedSum = 0.0;
    for (int i = rowFirst; i <= rowLast; ++i) {
        const grid::Point3D* row = g[i];
        for (int j = colFirst; j <= colLast; ++j) {
            if (!counts(i, j)) {
                continue;
            }
            const grid::Point3D& cell = row[j];
            const double dy = refY - cell.y;
            const double dx = refX - cell.x;
            const double w = weightOf(dy * dy + dx * dx, i, j);
            weightSum += w;
            weightedSum += w * heightAt(i, j);
        }
    }
    return weightedSum / weightSum;
}

} // namespace plenmark::filter
