#include <benchmark/benchmark.h>

#include <random>

#include "filter/Morphology.h"
#include "reference/MorphologyReference.h"

namespace {

using plenmark::grid::DoubleGrid;

// Gives 4,000,000 cells, or 32 MB of doubles per grid.
constexpr int kSide = 2000;

// A rough terrain: a gentle slope with random heights on top, so that no operator stops early.
const DoubleGrid& Terrain()
{
    static const DoubleGrid grid = [] {
        std::mt19937 rng(4242);
        std::uniform_real_distribution<double> noise(0.0, 25.0);
        DoubleGrid g(kSide, kSide);
        for (int r = 0; r < kSide; ++r) {
            for (int c = 0; c < kSide; ++c) {
                g[r][c] = 0.01 * r + 0.02 * c + noise(rng);
            }
        }
        return g;
    }();
    return grid;
}

template <typename Op> void RunOperator(benchmark::State& state, Op op)
{
    DoubleGrid g = Terrain();
    for (auto _ : state) {
        state.PauseTiming();
        // The operators overwrite their grid, so without this copy the second iteration would work
        // on an already eroded or dilated surface instead of the rough one.
        g = Terrain();
        state.ResumeTiming();
        op(g);
        benchmark::DoNotOptimize(g.data());
        // Together with DoNotOptimize this makes the compiler treat the grid as read, so the
        // operator's writes can't be dropped.
        benchmark::ClobberMemory();
    }
    // Counts one pass over the grid. A caller whose operator does several steps sets the value
    // again after this returns, and the later call wins.
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(g.size()));
}

void BM_ErodeSquare(benchmark::State& state)
{
    RunOperator(state, [](DoubleGrid& g) { plenmark::filter::ErodeSquare(g); });
}
void BM_DilateSquare(benchmark::State& state)
{
    RunOperator(state, [](DoubleGrid& g) { plenmark::filter::DilateSquare(g); });
}
void BM_ErodeCross(benchmark::State& state)
{
    RunOperator(state, [](DoubleGrid& g) { plenmark::filter::ErodeCross(g); });
}
void BM_DilateCross(benchmark::State& state)
{
    RunOperator(state, [](DoubleGrid& g) { plenmark::filter::DilateCross(g); });
}
// Items are cells per elementary step: t steps over the grid count as t x cells.
// The square erosion and the cross after it in one sweep, as the profile erodes; against the two
// steps in turn.
void BM_ErodeSquareThenCrossSweep(benchmark::State& state)
{
    RunOperator(state, [](DoubleGrid& g) { plenmark::filter::ErodeTwoSteps(g, false, true); });
}
void BM_ErodeSquareThenCrossInTurn(benchmark::State& state)
{
    RunOperator(state, [](DoubleGrid& g) {
        plenmark::filter::ErodeSquare(g);
        plenmark::filter::ErodeCross(g);
    });
}
void BM_ErodeSquareTimes(benchmark::State& state)
{
    const int t = static_cast<int>(state.range(0));
    RunOperator(state, [t](DoubleGrid& g) { plenmark::filter::ErodeSquareTimes(g, t); });
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(Terrain().size()) * t);
}
void BM_DilateSquareTimes(benchmark::State& state)
{
    const int t = static_cast<int>(state.range(0));
    RunOperator(state, [t](DoubleGrid& g) { plenmark::filter::DilateSquareTimes(g, t); });
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(Terrain().size()) * t);
}
void BM_OpenSquare(benchmark::State& state)
{
    const int t = static_cast<int>(state.range(0));
    RunOperator(state, [t](DoubleGrid& g) { plenmark::filter::OpenSquare(g, t); });
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(Terrain().size()) * 2 * t);
}
void BM_BoxMean(benchmark::State& state)
{
    const int s = static_cast<int>(state.range(0));
    RunOperator(state, [s](DoubleGrid& g) { plenmark::filter::BoxMean(g, s); });
}
// Items are cells per element radius: the octagon of radius i counts as i elementary steps.
void BM_DilateOctagon(benchmark::State& state)
{
    const int i = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    plenmark::filter::OctagonScratch scratch;
    RunOperator(state, [i, threads, &scratch](DoubleGrid& g) {
        plenmark::filter::DilateOctagon(g, (i + 1) / 2, i / 2, &scratch, plenmark::grid::OnThreads(threads));
    });
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(Terrain().size()) * i);
}
void BM_DilateSquareThreads(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    RunOperator(state, [threads](DoubleGrid& g) {
        plenmark::filter::DilateSquare(g, plenmark::grid::OnThreads(threads));
    });
}
void BM_ReferenceErodeSquare(benchmark::State& state)
{
    RunOperator(state, [](DoubleGrid& g) { plenmark::filter::reference::ErodeSquare(g); });
}
void BM_ReferenceBoxMean(benchmark::State& state)
{
    const int s = static_cast<int>(state.range(0));
    RunOperator(state, [s](DoubleGrid& g) { plenmark::filter::reference::BoxMean(g, s); });
}

} // namespace

BENCHMARK(BM_ErodeSquare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DilateSquare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ErodeCross)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DilateCross)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ErodeSquareThenCrossSweep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ErodeSquareThenCrossInTurn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ErodeSquareTimes)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DilateSquareTimes)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSquare)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxMean)->Arg(1)->Arg(50)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DilateOctagon)
    ->Args({25, 1})
    ->Args({50, 1})
    ->Args({100, 1})
    ->Args({50, 4})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DilateSquareThreads)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceErodeSquare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceBoxMean)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
