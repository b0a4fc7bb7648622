// The heaviest grid steps of a filter run on a tile-sized grid: the profile filter and the hole filling
// of the DTM. Reference figures for later speed work; the results must stay identical.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "filter/CFilterState.h"
#include "filter/GapInterpolation.h"
#include "filter/ProfileFilter.h"
#include "grid/Grid.h"

namespace {

using plenmark::grid::DoubleGrid;
using plenmark::grid::IntGrid;
using plenmark::grid::Point3DGrid;

constexpr int kSide = 2000;
constexpr std::uint32_t kSeed = 20240611u;

// Uniform in [lo, hi) from the raw generator, so the grids are the same with every standard library.
double Uniform(std::mt19937& random, double lo, double hi)
{
    return lo + (hi - lo) * (random() / 4294967296.0);
}
int UniformInt(std::mt19937& random, int lo, int hi)
{
    return lo + static_cast<int>(random() % static_cast<std::uint32_t>(hi - lo + 1));
}

// Rolling terrain with a slope, flat-roofed buildings 10 to 40 cells across and round tree crowns.
const DoubleGrid& Surface()
{
    static const DoubleGrid surface = [] {
        std::mt19937 random(kSeed);
        DoubleGrid z(kSide, kSide);
        for (int r = 0; r < kSide; ++r) {
            for (int c = 0; c < kSide; ++c) {
                z[r][c] = 100.0 + 0.02 * r + 8.0 * std::sin(r / 170.0) * std::cos(c / 230.0) +
                          0.05 * Uniform(random, -1.0, 1.0);
            }
        }
        for (int b = 0; b < 2500; ++b) {
            const int r0 = UniformInt(random, 0, kSide - 41);
            const int c0 = UniformInt(random, 0, kSide - 41);
            const int h = UniformInt(random, 10, 40);
            const int w = UniformInt(random, 10, 40);
            const double roof = Uniform(random, 3.0, 25.0);
            for (int r = r0; r < r0 + h; ++r) {
                for (int c = c0; c < c0 + w; ++c) {
                    z[r][c] += roof;
                }
            }
        }
        for (int t = 0; t < 20000; ++t) {
            const int r0 = UniformInt(random, 3, kSide - 4);
            const int c0 = UniformInt(random, 3, kSide - 4);
            const int radius = UniformInt(random, 1, 3);
            const double top = z[r0][c0] + Uniform(random, 5.0, 20.0);
            for (int r = r0 - radius; r <= r0 + radius; ++r) {
                for (int c = c0 - radius; c <= c0 + radius; ++c) {
                    if ((r - r0) * (r - r0) + (c - c0) * (c - c0) <= radius * radius) {
                        z[r][c] = std::max(z[r][c], top);
                    }
                }
            }
        }
        return z;
    }();
    return surface;
}

// The profile of z with size w on `threads` threads, timed, with the time per cell.
void TimeProfiles(benchmark::State& state, const DoubleGrid& z, int w, int threads)
{
    plenmark::filter::ProfileOptions options;
    options.work.threads = threads;
    for (auto _ : state) {
        plenmark::filter::CFilterState f;
        plenmark::filter::BuildProfiles(f, z, w, options);
        benchmark::DoNotOptimize(f.m_maxDiff.data());
        benchmark::ClobberMemory();
    }
    const double cells = static_cast<double>(z.size());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(z.size()));
    state.counters["ns_per_cell"] = benchmark::Counter(
        cells * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BuildProfiles(benchmark::State& state)
{
    TimeProfiles(state, Surface(), static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}
// Sizes in cells and thread counts; 80 is about the 10 M points scene's.
BENCHMARK(BM_BuildProfiles)
    ->ArgNames({"w", "threads"})
    ->Args({50, 1})
    ->Args({80, 1})
    ->Args({80, 4})
    ->Args({80, 15})
    ->Args({100, 1})
    ->Args({200, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// A strip of rows x cols cells (one of them a few cells) along a gentle ramp with noise and objects 10 to
// 400 cells long: the element reaches across the strip from the first steps on.
void BM_BuildProfilesNarrow(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    const int cols = static_cast<int>(state.range(1));
    const int w = static_cast<int>(state.range(2));
    std::mt19937 random(kSeed + 2);
    DoubleGrid z(rows, cols);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            z[r][c] = 100.0 + 0.001 * (r + c) + 0.05 * Uniform(random, -1.0, 1.0);
        }
    }
    const int length = std::max(rows, cols);
    for (int b = 0; b < length / 1000; ++b) {
        const int from = UniformInt(random, 0, length - 401);
        const int to = from + UniformInt(random, 10, 400);
        const double height = Uniform(random, 3.0, 25.0);
        for (int i = from; i < to; ++i) {
            for (int k = 0; k < std::min(rows, cols); ++k) {
                (rows > cols ? z[i][k] : z[k][i]) += height;
            }
        }
    }
    TimeProfiles(state, z, w, static_cast<int>(state.range(3)));
}
BENCHMARK(BM_BuildProfilesNarrow)
    ->ArgNames({"rows", "cols", "w", "threads"})
    ->Args({200000, 1, 2000, 1})
    ->Args({3, 200000, 2000, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// Ground everywhere but in blocks of 10 to 40 cells across, placed until 40 % of the cells are holes.
void BM_FillHoles(benchmark::State& state)
{
    std::mt19937 random(kSeed + 1);
    IntGrid known(kSide, kSide, 1);
    std::size_t holes = 0;
    const std::size_t target = known.size() * 4 / 10;
    while (holes < target) {
        const int h = UniformInt(random, 10, 40);
        const int w = UniformInt(random, 10, 40);
        const int r0 = UniformInt(random, 0, kSide - h);
        const int c0 = UniformInt(random, 0, kSide - w);
        for (int r = r0; r < r0 + h; ++r) {
            for (int c = c0; c < c0 + w; ++c) {
                holes += known[r][c];
                known[r][c] = 0;
            }
        }
    }
    const DoubleGrid& z = Surface();
    Point3DGrid points(kSide, kSide);
    for (int r = 0; r < kSide; ++r) {
        for (int c = 0; c < kSide; ++c) {
            points[r][c] = {r + 0.5, c + 0.5, z[r][c]};
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        IntGrid k = known;
        Point3DGrid p = points;
        state.ResumeTiming();
        plenmark::filter::FillHoles(k, p, 0.25);
        benchmark::DoNotOptimize(p.data());
        benchmark::ClobberMemory();
    }
    const double cells = static_cast<double>(known.size());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(known.size()));
    state.counters["hole_share"] = static_cast<double>(holes) / cells;
    state.counters["ns_per_cell"] = benchmark::Counter(
        cells * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FillHoles)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
