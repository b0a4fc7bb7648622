#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "filter/Morphology.h"
#include "filter/morphology/Plane.h"
#include "grid/ParallelFor.h"

// Private to the morphology library (filter/morphology/): the rest of the program includes
// filter/Morphology.h only.
namespace plenmark::filter::morphology {

// The grid cut into tiles of nearly equal size, row-major; tile t covers the rows and columns of Core(t),
// and needs the cells within `reach` of it. The cut changes no result, only how the work is shared.
class Tiling {
public:
    // growWide: tiles may grow beyond kTileReachFactor times the reach, for passes repeated many times.
    Tiling(int rows, int cols, int reach, int threads, bool growWide = true);
    std::size_t Count() const
    {
        return static_cast<std::size_t>(m_down) * static_cast<std::size_t>(m_across);
    }
    Rect Core(std::size_t tile) const
    {
        const std::size_t down = tile / static_cast<std::size_t>(m_across);
        const std::size_t across = tile % static_cast<std::size_t>(m_across);
        return Rect{Begin(m_rows, m_down, down), Begin(m_rows, m_down, down + 1),
                    Begin(m_cols, m_across, across), Begin(m_cols, m_across, across + 1)};
    }

private:
    static int Begin(int n, int parts, std::size_t part)
    {
        return static_cast<int>(
            grid::PartitionBegin(static_cast<std::size_t>(n), static_cast<std::size_t>(parts), part));
    }
    int m_rows = 0;
    int m_cols = 0;
    int m_down = 1;
    int m_across = 1;
};

// The rectangle `core` widened by reach on every side and clipped to the grid.
Rect Widened(const Rect& core, int reach, int rows, int cols);

// Copies n values; returns non-zero when one of them is NaN.
inline int CopyRow(const double* src, double* dst, int n)
{
    int nan = 0;
    for (int c = 0; c < n; ++c) {
        const double v = src[c];
        dst[c] = v;
        nan |= v != v;
    }
    return nan;
}

// Copies the rectangle r of g into a plane of its size; returns whether any copied cell is NaN.
Plane CopyRect(const DoubleGrid& g, const Rect& r, std::vector<double>& store, bool& nan);

// Calls hand(r, first, count) for the cells of `core` of a grid of cols columns in runs in row-major order,
// first the grid offset of cell (r, core.c0): one run per row, or a single one where the core spans whole
// rows and contiguous is true (every plane handed over holds the core's rows one after the other).
template <typename F> void ForEachRun(const Rect& core, int cols, bool contiguous, F&& hand)
{
    const auto width = static_cast<std::size_t>(core.c1 - core.c0);
    const auto offset = [&](int r) {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
               static_cast<std::size_t>(core.c0);
    };
    if (contiguous && core.c0 == 0 && core.c1 == cols) {
        hand(core.r0, offset(core.r0), width * static_cast<std::size_t>(core.r1 - core.r0));
        return;
    }
    for (int r = core.r0; r < core.r1; ++r) {
        hand(r, offset(r), width);
    }
}

// Hands the cells of `core` of a grid of cols columns over to sink from a plane whose cell (0, 0) is the
// grid's (r0, c0).
void HandOver(const Plane& plane, int r0, int c0, const Rect& core, int cols, const TileCells& sink);

// Runs body(part, tile) for every tile on min(threads, tiles) threads, each over a fixed run of tiles
// with the part's own planes.
template <typename F> void ForEachTile(const Tiling& tiling, int threads, TileScratch& scratch, F&& body)
{
    const std::size_t count = tiling.Count();
    const std::size_t parts = std::min(static_cast<std::size_t>(std::max(threads, 1)), count);
    if (scratch.planes.size() < parts) {
        scratch.planes.resize(parts);
    }
    grid::ParallelFor(static_cast<int>(parts), parts, [&](std::size_t p0, std::size_t p1) {
        for (std::size_t part = p0; part < p1; ++part) {
            const std::size_t end = grid::PartitionBegin(count, parts, part + 1);
            for (std::size_t tile = grid::PartitionBegin(count, parts, part); tile < end; ++tile) {
                body(scratch.planes[part], tiling.Core(tile));
            }
        }
    });
}

} // namespace plenmark::filter::morphology
