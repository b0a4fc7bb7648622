// Component tree construction and the whole load-time pit filling on a tile-sized surface.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>

#include <benchmark/benchmark.h>

#include "grid/Grid.h"
#include "grid/GridUtilities.h"
#include "surface/CMaxTree.h"
#include "surface/PitFilling.h"

namespace {

using plenmark::grid::DoubleGrid;
using plenmark::grid::IntGrid;
using plenmark::grid::Point3DGrid;

constexpr double kCellSize = 1.0;

// Rolling terrain with measurement noise and scattered pits of 1 to 6 cells, 2 to 12 units deep.
DoubleGrid SyntheticSurface(int rows, int cols)
{
    // The fixed seed gives the same surface on each run with one standard library. The
    // distributions may draw differently in another library, so timings compare best within one.
    std::mt19937 random(20240611u);
    std::normal_distribution<double> noise(0.0, 0.05);
    DoubleGrid surface(rows, cols);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            // Before noise and pits the heights stay within 200 ± 29, that is 171 to 229.
            surface[r][c] = 200.0 + 25.0 * std::sin(r / 170.0) * std::cos(c / 230.0) +
                            4.0 * std::sin(r / 31.0 + c / 47.0) + noise(random);
        }
    }
    std::uniform_int_distribution<int> row(0, rows - 1);
    std::uniform_int_distribution<int> col(0, cols - 1);
    std::uniform_int_distribution<int> size(1, 6);
    std::uniform_real_distribution<double> depth(2.0, 12.0);
    // One pit per 2000 cells: a 2000 x 2000 surface gets 2000 of them. Pits may overlap, and their
    // depths then add up.
    const int pitCount = rows * cols / 2000;
    for (int i = 0; i < pitCount; ++i) {
        int r = row(random);
        int c = col(random);
        const double d = depth(random);
        // The pit is a staircase: an odd k steps one row down, an even k one column right. Size 3
        // lowers (r, c), (r + 1, c) and (r + 1, c + 1). At the last row or column the clamp can
        // hold the walk in place, so that one cell is lowered several times.
        for (int k = size(random); k > 0; --k) {
            surface[r][c] -= d;
            r = std::min(rows - 1, r + (k & 1));
            c = std::min(cols - 1, c + 1 - (k & 1));
        }
    }
    return surface;
}

// items_per_second counts cells; time_per_cell is its inverse (printed as e.g. "250ns").
void SetCellCounters(benchmark::State& state, std::size_t cells)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cells));
    // The library multiplies the cells by the iterations and divides by the time; kInvert turns
    // that rate into seconds per cell.
    state.counters["time_per_cell"] =
        benchmark::Counter(static_cast<double>(cells),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MaxTreeBuild(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    DoubleGrid negated = SyntheticSurface(size, size);
    // Negated, the pits become peaks, which a max-tree gathers as its upper branches. This and the
    // quantising run once, outside the timed loop.
    plenmark::grid::NegateGrid(negated);
    DoubleGrid levels;
    plenmark::surface::QuantiseLevels(negated, levels);
    for (auto _ : state) {
        // A new tree for each iteration, so its construction and destruction are timed along with
        // Build.
        plenmark::surface::CMaxTree tree(levels);
        tree.Build();
        benchmark::DoNotOptimize(tree.NodeCount());
    }
    SetCellCounters(state, levels.size());
}
BENCHMARK(BM_MaxTreeBuild)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_PrepareSurface(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    const DoubleGrid original = SyntheticSurface(size, size);
    const Point3DGrid originalXyz(size, size);
    for (auto _ : state) {
        state.PauseTiming();
        DoubleGrid surface = original;
        IntGrid labels;
        Point3DGrid xyz = originalXyz;
        state.ResumeTiming();
        const std::size_t raised =
            plenmark::surface::PrepareSurface(surface, labels, xyz, kCellSize, 10.0 / kCellSize,
                                              plenmark::grid::OnThreads(static_cast<int>(state.range(1))));
        benchmark::DoNotOptimize(raised);
        benchmark::DoNotOptimize(surface.data());
    }
    SetCellCounters(state, original.size());
}
// Arguments: the side of the surface, the thread count.
BENCHMARK(BM_PrepareSurface)->Args({2000, 1})->Args({2000, 8})->Unit(benchmark::kMillisecond);

} // namespace
