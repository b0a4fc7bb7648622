#include "filter/Morphology.h"

#include <algorithm>
#include <cstddef>

#include "filter/morphology/ElementarySteps.h"
#include "filter/morphology/Plane.h"
#include "filter/morphology/RunningExtrema.h"
#include "filter/morphology/Tiling.h"

namespace plenmark::filter {

using namespace morphology;

void OpenSquareWindowTiles(const DoubleGrid& grid, int steps, bool stepped, TileScratch& scratch,
                           const TileCells& sink, const grid::WorkOptions& work)
{
    if (grid.empty()) {
        return;
    }
    const int rows = grid.rows();
    const int cols = grid.cols();
    const int tt = std::max(steps, 0);
    // The erosion reaches steps cells, the dilation of its result steps more.
    const int reachAll = static_cast<int>(std::min<long long>(2LL * tt, static_cast<long long>(rows) + cols));
    // A single pass of twice the profile's reach, when the filter holds the most: wide tiles would save
    // little time here and cost every thread three planes of nine times the reach squared.
    const Tiling tiling(rows, cols, reachAll, work.threads, false);
    ForEachTile(tiling, work.threads, scratch, [&](TileScratch::Planes& planes, const Rect& core) {
        // A tile is worked on by the one thread that took it.
        const grid::WorkOptions oneThread;
        const Rect reach = Widened(core, reachAll, rows, cols);
        bool nan = false;
        Plane tile = CopyRect(grid, reach, planes[0], nan);
        if (stepped || nan || tt == 0) {
            SquareTimes<MinOp>(tile, tt, oneThread);
            SquareTimes<MaxOp>(tile, tt, oneThread);
            HandOver(tile, reach.r0, reach.c0, core, cols, sink);
            return;
        }
        const std::size_t size =
            static_cast<std::size_t>(tile.rows()) * static_cast<std::size_t>(tile.cols());
        for (int p = 1; p <= 2; ++p) {
            if (planes[p].size() < size) {
                planes[p].resize(size);
            }
        }
        const Plane other{planes[1].data(), tile.rows(), tile.cols()};
        const Plane prefix{planes[2].data(), tile.rows(), tile.cols()};
        // In tile coordinates: the core, and the cells whose erosion the core's dilation reads.
        const Rect inTile{core.r0 - reach.r0, core.r1 - reach.r0, core.c0 - reach.c0, core.c1 - reach.c0};
        const Rect eroded = Widened(inTile, tt, tile.rows(), tile.cols());
        // The column sweep of the erosion reads the row sweep of every row of the tile.
        RowThenColumnWindow<MinOp>(tile, other, prefix, tt, Rect{0, tile.rows(), eroded.c0, eroded.c1},
                                   eroded, oneThread);
        RowThenColumnWindow<MaxOp>(other, tile, prefix, tt, Rect{eroded.r0, eroded.r1, inTile.c0, inTile.c1},
                                   inTile, oneThread);
        HandOver(tile, reach.r0, reach.c0, core, cols, sink);
    });
}

} // namespace plenmark::filter
