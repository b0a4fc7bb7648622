#include "reference/GapInterpolationReference.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>

#include "filter/GapInterpolation.h"
#include "filter/InverseDistance.h"
#include "grid/GridGeometry.h"

namespace plenmark::filter::reference {

namespace {

// Whether a cell of the 3 x 3 neighbourhood of (r, c) inside g holds value.
bool NextTo(const IntGrid& g, int r, int c, int value)
{
    for (int i = std::max(0, r - 1); i <= std::min(g.rows() - 1, r + 1); ++i) {
        for (int j = std::max(0, c - 1); j <= std::min(g.cols() - 1, c + 1); ++j) {
            if (g[i][j] == value) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

IntGrid ChessboardDistance(const IntGrid& mask)
{
    const int rows = mask.rows();
    const int cols = mask.cols();
    IntGrid dist(rows, cols, 0);
    std::deque<std::pair<int, int>> queue;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (mask[r][c] != 0 && NextTo(mask, r, c, 0)) {
                dist[r][c] = 1;
                queue.emplace_back(r, c);
            }
        }
    }
    while (!queue.empty()) {
        const auto [r, c] = queue.front();
        queue.pop_front();
        for (int i = std::max(0, r - 1); i <= std::min(rows - 1, r + 1); ++i) {
            for (int j = std::max(0, c - 1); j <= std::min(cols - 1, c + 1); ++j) {
                if (mask[i][j] != 0 && dist[i][j] == 0) {
                    dist[i][j] = dist[r][c] + 1;
                    queue.emplace_back(i, j);
                }
            }
        }
    }
    return dist;
}

void FillGaps(Point3DGrid& p, IntGrid& occupancy, double minX, double minY, double cs, double e)
{
    const int rows = p.rows();
    const int cols = p.cols();
    IntGrid empty(rows, cols, 0);
    for (std::size_t i = 0; i < occupancy.size(); ++i) {
        empty.data()[i] = occupancy.data()[i] == 0 ? 1 : 0;
    }
    const IntGrid dist = reference::ChessboardDistance(empty);
    std::deque<std::pair<int, int>> queue;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (occupancy[r][c] == 0 && NextTo(occupancy, r, c, 1)) {
                occupancy[r][c] = 2;
                queue.emplace_back(r, c);
            }
        }
    }
    while (!queue.empty()) {
        const auto [r, c] = queue.front();
        queue.pop_front();
        p[r][c].x = grid::ToSingle(grid::CellCentre(minX, r, cs));
        p[r][c].y = grid::ToSingle(grid::CellCentre(minY, c, cs));
        EstimateFromKnown(p, occupancy, r, c, std::min(dist[r][c], 3), e);
        occupancy[r][c] = 1;
        for (int i = std::max(0, r - 1); i <= std::min(rows - 1, r + 1); ++i) {
            for (int j = std::max(0, c - 1); j <= std::min(cols - 1, c + 1); ++j) {
                if (occupancy[i][j] == 0) {
                    occupancy[i][j] = 2;
                    queue.emplace_back(i, j);
                }
            }
        }
    }
}

void EstimateFromKnown(Point3DGrid& points, const IntGrid& known, int r, int c, int radius, double power)
{
    points[r][c].z = InverseDistanceEstimate(
        points, r, c, radius, [&known](int i, int j) { return known[i][j] == 1; },
        [&points](int i, int j) { return points[i][j].z; },
        [power](double d2, int, int) {
            const double s = std::pow(d2, power);
            return 1.0 / (s == 0.0 ? 1e-11 : s);
        });
}

} // namespace plenmark::filter::reference
