#include <benchmark/benchmark.h>

#include <random>

#include "filter/GapInterpolation.h"
#include "grid/ParallelFor.h"

namespace {

using plenmark::grid::IntGrid;
using plenmark::grid::Point3DGrid;

constexpr int kSide = 2000;

struct Scene {
    Point3DGrid points;
    IntGrid occupancy;
};

// A gridded terrain in which a fixed share of the cells, chosen at random, holds no point.
Scene MakeScene(double emptyShare)
{
    std::mt19937 rng(314);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Scene scene{Point3DGrid(kSide, kSide), IntGrid(kSide, kSide, 1)};
    for (int r = 0; r < kSide; ++r) {
        for (int c = 0; c < kSide; ++c) {
            scene.points[r][c] = {r + unit(rng), c + unit(rng), 100.0 + 0.05 * r + 10.0 * unit(rng)};
            if (unit(rng) < emptyShare) {
                scene.occupancy[r][c] = 0;
            }
        }
    }
    return scene;
}

void BM_FillGaps(benchmark::State& state)
{
    const Scene scene = MakeScene(0.30);
    for (auto _ : state) {
        state.PauseTiming();
        Scene work = scene;
        state.ResumeTiming();
        plenmark::filter::FillGaps(work.points, work.occupancy, 0.0, 0.0, 1.0, 2.0,
                                   plenmark::grid::OnThreads(static_cast<int>(state.range(0))));
        benchmark::DoNotOptimize(work.points.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(scene.points.size()));
}

// Non-ground blocks of 20 x 20 cells between ground strips, as buildings leave them in a class grid; the
// argument is the thread count.
void BM_FillHoles(benchmark::State& state)
{
    const Scene scene = MakeScene(0.0);
    IntGrid known(kSide, kSide, 1);
    for (int r = 0; r < kSide; ++r) {
        for (int c = 0; c < kSide; ++c) {
            if (r % 30 < 20 && c % 30 < 20) {
                known[r][c] = 0;
            }
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        Point3DGrid points = scene.points;
        IntGrid mask = known;
        state.ResumeTiming();
        plenmark::filter::FillHoles(mask, points, 0.25,
                                    plenmark::grid::OnThreads(static_cast<int>(state.range(0))));
        benchmark::DoNotOptimize(points.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(scene.points.size()));
}

} // namespace

// The argument is the thread count.
BENCHMARK(BM_FillGaps)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillHoles)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(plenmark::grid::HardwareThreads())
    ->Unit(benchmark::kMillisecond);
