// The 5 x 5 height estimate of every cell of a gridded terrain, at the point classification's power
// (0.25, weights from the cache) and at the DTM LAS output's (1), and the bound of the estimate that the
// point classification takes first. Positions are single-precision world
// coordinates, as gridding stores them.

#include <benchmark/benchmark.h>

#include <random>

#include "filter/CellHeight.h"
#include "grid/GridGeometry.h"

namespace {

using plenmark::grid::DoubleGrid;
using plenmark::grid::Point3DGrid;

constexpr int kSide = 2000;

const Point3DGrid& Terrain()
{
    static const Point3DGrid terrain = [] {
        std::mt19937 rng(2718);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        Point3DGrid g(kSide, kSide);
        for (int r = 0; r < kSide; ++r) {
            for (int c = 0; c < kSide; ++c) {
                g[r][c] = {plenmark::grid::ToSingle(512000.0 + 0.6 * (r + unit(rng))),
                           plenmark::grid::ToSingle(6100000.0 + 0.6 * (c + unit(rng))),
                           100.0 + 0.05 * r + 3.0 * unit(rng)};
            }
        }
        return g;
    }();
    return terrain;
}

// The terrain's z as a grid of its own, as the DTM passes it.
const DoubleGrid& Heights()
{
    static const DoubleGrid heights = [] {
        const Point3DGrid& g = Terrain();
        DoubleGrid h(kSide, kSide);
        for (std::size_t i = 0; i < g.size(); ++i) {
            h.data()[i] = g.data()[i].z;
        }
        return h;
    }();
    return heights;
}

// Every cell's estimate at the benchmark's power (0 for 0.25, else 1): rowSum(r, weights) adds up the
// estimates of row r.
template <typename RowSum> void TimeEstimates(benchmark::State& state, const RowSum& rowSum)
{
    const double power = state.range(0) == 0 ? 0.25 : 1.0;
    for (auto _ : state) {
        plenmark::filter::CWeightCache weights(power);
        double sum = 0.0;
        for (int r = 0; r < kSide; ++r) {
            sum += rowSum(r, weights);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(Terrain().size()));
    state.SetLabel(state.range(0) == 0 ? "power 0.25" : "power 1");
}

void BM_EstimateCellHeight(benchmark::State& state)
{
    TimeEstimates(state, [](int r, plenmark::filter::CWeightCache& weights) {
        double sum = 0.0;
        for (int c = 0; c < kSide; ++c) {
            sum += plenmark::filter::EstimateCellHeight(Terrain(), Heights(), r, c, weights);
        }
        return sum;
    });
}

// The same estimates two cells at a time.
void BM_EstimateCellHeightPair(benchmark::State& state)
{
    TimeEstimates(state, [](int r, plenmark::filter::CWeightCache& weights) {
        double sum = 0.0;
        for (int c = 0; c + 1 < kSide; c += 2) {
            double pair[2];
            plenmark::filter::EstimateCellHeightPair(Terrain(), Heights(), r, c, weights, pair);
            sum += pair[0] + pair[1];
        }
        return sum;
    });
}

// The bound of every cell's estimate from its own height, as the point classification asks it first.
void BM_EstimateDeviationBound(benchmark::State& state)
{
    for (auto _ : state) {
        double sum = 0.0;
        for (int r = 0; r < kSide; ++r) {
            for (int c = 0; c < kSide; ++c) {
                sum += plenmark::filter::EstimateDeviationBound(Terrain(), Heights(), r, c, 0.25);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(Terrain().size()));
}

// The same bounds two cells at a time.
void BM_EstimateDeviationBoundPair(benchmark::State& state)
{
    for (auto _ : state) {
        double sum = 0.0;
        for (int r = 0; r < kSide; ++r) {
            for (int c = 0; c + 1 < kSide; c += 2) {
                double pair[2];
                plenmark::filter::EstimateDeviationBoundPair(Terrain(), Heights(), r, c, 0.25, pair);
                sum += pair[0] + pair[1];
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(Terrain().size()));
}

} // namespace

BENCHMARK(BM_EstimateDeviationBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimateDeviationBoundPair)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimateCellHeight)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimateCellHeightPair)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
