// The per-point stages of the pipeline on a synthetic 10-million-point scene: gridding and the
// classification of every point against the DTM.

#include <benchmark/benchmark.h>

#include "model/CLidarModel.h"
#include "model/CoreOperations.h"
#include "model/Gridding.h"
#include "synth/SyntheticLas.h"

namespace {

using plenmark::model::CLidarModel;

constexpr std::uint64_t kPoints = 10'000'000;

// One scene for every benchmark of this program; generating it takes seconds.
CLidarModel& Scene()
{
    static CLidarModel* model = [] {
        auto* scene = new CLidarModel;
        plenmark::synth::SyntheticLasOptions options;
        options.scene.points = kPoints;
        options.scene.seed = 7;
        plenmark::synth::BuildSyntheticCloud(options, *scene);
        return scene;
    }();
    return *model;
}

void BM_GridLowestPoints(benchmark::State& state)
{
    CLidarModel& model = Scene();
    for (auto _ : state) {
        plenmark::model::GridLowestPoints(model, 0.0);
        benchmark::DoNotOptimize(model.m_surface.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
    state.counters["ns_per_point"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kPoints),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GridLowestPoints)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ClassifyPoints(benchmark::State& state)
{
    CLidarModel& model = Scene();
    plenmark::model::BuildGrids(model);
    // A small structure size keeps the set-up short; the classification's cost does not depend on it.
    plenmark::model::FilterSurface(model, 10.0, 0.05, 0.15);
    for (auto _ : state) {
        plenmark::model::ClassifyPoints(model, 0.25);
        benchmark::DoNotOptimize(model.GetPointList().front()->GetClassification());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
    state.counters["ns_per_point"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kPoints),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClassifyPoints)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
