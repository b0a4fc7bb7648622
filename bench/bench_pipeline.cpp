// The per-point stages of the pipeline on a synthetic 10-million-point scene: gridding, the
// classification of every point against the DTM and the DTM outputs, each with 1 thread and with all
// cores (the argument).

#include <benchmark/benchmark.h>

#include "SyntheticScene.h"

#include <filesystem>
#include <string>

#include "grid/ParallelFor.h"
#include "model/CLidarModel.h"
#include "model/CoreOperations.h"
#include "model/Gridding.h"
#include "model/ModelOutputs.h"

namespace {

using plenmark::model::CLidarModel;

constexpr std::uint64_t kPoints = 10'000'000;

CLidarModel& Scene() { return plenmark::bench::SyntheticScene(kPoints); }

void BM_GridLowestPoints(benchmark::State& state)
{
    CLidarModel& model = Scene();
    for (auto _ : state) {
        plenmark::model::GridLowestPoints(model, 0.0,
                                          plenmark::grid::OnThreads(static_cast<int>(state.range(0))));
        benchmark::DoNotOptimize(model.m_surface.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
    state.counters["ns_per_point"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kPoints),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GridLowestPoints)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Arg(1)
    ->Arg(plenmark::grid::HardwareThreads());

// The scene loaded and filtered, once for the benchmarks after gridding.
CLidarModel& FilteredScene()
{
    static CLidarModel& model = []() -> CLidarModel& {
        CLidarModel& scene = Scene();
        plenmark::model::BuildGrids(scene, {}, plenmark::grid::OnThreads(plenmark::grid::HardwareThreads()));
        // A small structure size keeps the set-up short; the later stages' cost does not depend on it.
        plenmark::model::FilterSurface(scene, 10.0, 0.05, 0.15);
        return scene;
    }();
    return model;
}

void BM_ClassifyPoints(benchmark::State& state)
{
    CLidarModel& model = FilteredScene();
    for (auto _ : state) {
        plenmark::model::ClassifyPoints(model, 0.25,
                                        plenmark::grid::OnThreads(static_cast<int>(state.range(0))));
        benchmark::DoNotOptimize(model.GetPointList().front()->GetClassification());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
    state.counters["ns_per_point"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kPoints),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClassifyPoints)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Arg(1)
    ->Arg(plenmark::grid::HardwareThreads());

// The DTM outputs of the DTM of the filtered scene, into files that are removed afterwards.
void BM_WriteDtm(benchmark::State& state, bool las)
{
    CLidarModel& model = FilteredScene();
    static const bool generated = [&] {
        plenmark::model::GenerateDtm(model, 0.05, 0.15);
        return true;
    }();
    benchmark::DoNotOptimize(generated);
    const std::string path = (std::filesystem::temp_directory_path() / "bench_pipeline_dtm.out").string();
    for (auto _ : state) {
        if (las) {
            plenmark::model::WriteDtmLas(model, path,
                                         plenmark::grid::OnThreads(static_cast<int>(state.range(0))));
        } else {
            plenmark::model::WriteDtmText(model, path,
                                          plenmark::grid::OnThreads(static_cast<int>(state.range(0))));
        }
    }
    std::filesystem::remove(path);
    state.counters["ns_per_cell"] =
        benchmark::Counter(static_cast<double>(state.iterations() * model.m_xyzGrid.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_WriteDtm, las, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Arg(1)
    ->Arg(plenmark::grid::HardwareThreads());
BENCHMARK_CAPTURE(BM_WriteDtm, text, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Arg(1)
    ->Arg(plenmark::grid::HardwareThreads());

} // namespace
