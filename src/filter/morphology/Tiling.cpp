#include "filter/morphology/Tiling.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace plenmark::filter::morphology {

namespace {

// A plane of the tile's working values keeps at most about this many cells, so that a thread's three
// planes stay in its share of the cache; a tile is never narrower than kTileMinSide cells or, for a
// wide element, than kTileReachFactor times its reach, beyond which its border would cost more than
// the tile. Where the threads still get kTilesPerThread tiles each, a wide element's tiles grow up to
// kTileWideReachFactor times its reach: their planes leave the cache anyway, and the border's share
// of the work falls (from 1.96 times the core's cells at 5 times the reach to 1.65 at 7). The five
// planes of all threads together stay within kWidePlaneBytes, which on many threads keeps the tiles
// near 5 times the reach.
constexpr long long kTilePlaneCells = 64 * 1024;
constexpr int kTileMinSide = 64;
constexpr int kTileReachFactor = 3;
constexpr int kTileWideReachFactor = 7;
constexpr double kTilesPerThread = 4.0;
constexpr double kWidePlaneBytes = 48.0 * 1024 * 1024;

} // namespace

Tiling::Tiling(int rows, int cols, int reach, int threads, bool growWide)
{
    const long long side0 =
        static_cast<long long>(std::sqrt(static_cast<double>(kTilePlaneCells))) - 2LL * reach;
    const auto shared = static_cast<long long>(
        std::sqrt(static_cast<double>(rows) * cols / (kTilesPerThread * std::max(threads, 1))));
    // Cells of each of a thread's five planes within the budget of wide tiles.
    const double budget = kWidePlaneBytes / (5.0 * sizeof(double) * std::max(threads, 1));
    const long long wide = growWide ? std::min({static_cast<long long>(kTileWideReachFactor) * reach, shared,
                                                static_cast<long long>(std::sqrt(budget)) - 2LL * reach})
                                    : 0;
    const long long side =
        std::max<long long>({side0, kTileMinSide, static_cast<long long>(kTileReachFactor) * reach, wide});
    // A grid narrower than such a tile is cut along its length only. Its tiles grow to the plane's cells
    // over the grid's width and both borders, or with growWide up to kTileWideReachFactor times the
    // reach within the budget, as far as every thread still gets kTilesPerThread of them.
    const auto along = [&](long long length, long long width) {
        const long long cache = kTilePlaneCells / (width + 2LL * reach) - 2LL * reach;
        const auto share =
            static_cast<long long>(static_cast<double>(length) / (kTilesPerThread * std::max(threads, 1)));
        const long long longest =
            growWide ? std::min(static_cast<long long>(kTileWideReachFactor) * reach,
                                static_cast<long long>(budget / static_cast<double>(width + 2LL * reach)) -
                                    2LL * reach)
                     : 0;
        return std::max(side, std::min(std::max(cache, longest), share));
    };
    const long long down = cols < side ? along(rows, cols) : side;
    const long long across = rows < side ? along(cols, rows) : side;
    m_rows = rows;
    m_cols = cols;
    m_down = static_cast<int>(std::max<long long>(1, (rows + down - 1) / down));
    m_across = static_cast<int>(std::max<long long>(1, (cols + across - 1) / across));
}

Rect Widened(const Rect& core, int reach, int rows, int cols)
{
    const auto lo = [reach](int v) {
        return static_cast<int>(std::max<long long>(static_cast<long long>(v) - reach, 0));
    };
    const auto hi = [reach](int v, int n) {
        return static_cast<int>(std::min<long long>(static_cast<long long>(v) + reach, n));
    };
    return Rect{lo(core.r0), hi(core.r1, rows), lo(core.c0), hi(core.c1, cols)};
}

Plane CopyRect(const DoubleGrid& g, const Rect& r, std::vector<double>& store, bool& nan)
{
    const int planeRows = r.r1 - r.r0;
    const int planeCols = r.c1 - r.c0;
    const std::size_t size = static_cast<std::size_t>(planeRows) * static_cast<std::size_t>(planeCols);
    if (store.size() < size) {
        store.resize(size);
    }
    const Plane plane{store.data(), planeRows, planeCols};
    int found = 0;
    for (int row = 0; row < planeRows; ++row) {
        found |= CopyRow(g[r.r0 + row] + r.c0, plane.Row(row), planeCols);
    }
    nan = found != 0;
    return plane;
}

void HandOver(const Plane& plane, int r0, int c0, const Rect& core, int cols, const TileCells& sink)
{
    ForEachRun(core, cols, plane.cols() == core.c1 - core.c0,
               [&](int r, std::size_t first, std::size_t count) {
                   sink(first, count, plane.Row(r - r0) + (core.c0 - c0));
               });
}

} // namespace plenmark::filter::morphology
