// The point refinement on a synthetic 10-million-point scene, classified once against its DTM: each
// iteration refines the same classes again, with 1 thread and with all cores (the argument).

#include <benchmark/benchmark.h>

#include "SyntheticScene.h"

#include <cstdint>
#include <vector>

#include "filter/PointRefinement.h"
#include "grid/ParallelFor.h"
#include "model/CLidarModel.h"
#include "model/CoreOperations.h"

namespace {

using plenmark::model::CLidarModel;

constexpr std::uint64_t kPoints = 10'000'000;

// The scene with its DTM and its points classified against it, and those classes.
struct ClassifiedScene {
    CLidarModel& model;
    std::vector<std::uint8_t> classes;
};

ClassifiedScene& Scene()
{
    static ClassifiedScene scene = [] {
        CLidarModel& model = plenmark::bench::SyntheticScene(kPoints);
        const auto all = plenmark::grid::OnThreads(plenmark::grid::HardwareThreads());
        plenmark::model::BuildGrids(model, {}, all);
        plenmark::model::FilterSurfaceLean(model, 50.0, 0.05, 0.15, all);
        plenmark::model::GenerateDtmFromClasses(model, all);
        plenmark::model::ClassifyPointsAgainstDtm(model, 0.25, all);
        std::vector<std::uint8_t> classes;
        for (const auto* point : model.GetPointList()) {
            classes.push_back(point->GetClassification());
        }
        return ClassifiedScene{model, std::move(classes)};
    }();
    return scene;
}

void BM_RefinePoints(benchmark::State& state)
{
    ClassifiedScene& scene = Scene();
    const plenmark::filter::RefineParameters parameters;
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < scene.classes.size(); ++i) {
            scene.model.GetPointList()[i]->SetClassification(scene.classes[i]);
        }
        state.ResumeTiming();
        const auto counts = plenmark::model::RefinePoints(
            scene.model, parameters, 0.25, plenmark::grid::OnThreads(static_cast<int>(state.range(0))));
        benchmark::DoNotOptimize(counts.added);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
    state.counters["ns_per_point"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kPoints),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RefinePoints)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Arg(1)
    ->Arg(plenmark::grid::HardwareThreads());

} // namespace
