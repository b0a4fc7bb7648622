// What the syncs around a replacing write cost: the classified LAS and the DTM text of a synthetic
// 10-million-point scene written to a folder beside the build, with the data and folder syncs (the
// default) and with the sync seam replaced by a no-op (the writes as they were before the syncs).
// Run: build/<dir>/bench/bench_durable_write
//
// Counters: items_per_second is points (or cells) per second; MB is the size of the file written.
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "SyntheticScene.h"

#include "grid/ReplacingFile.h"
#include "model/CLidarModel.h"
#include "model/CoreOperations.h"
#include "model/ModelOutputs.h"

namespace {

using plenmark::model::CLidarModel;

constexpr std::uint64_t kPoints = 10'000'000;

// The scene, loaded and gridded once (the DTM text needs the grid).
CLidarModel& Scene()
{
    static CLidarModel& scene = []() -> CLidarModel& {
        CLidarModel& model = plenmark::bench::SyntheticScene(kPoints);
        plenmark::model::BuildGrids(model);
        return model;
    }();
    return scene;
}

int NoSync(int) { return 0; }

std::string OutputPath(const char* name)
{
    const std::filesystem::path folder = std::filesystem::current_path() / "bench-durable-write";
    std::filesystem::create_directories(folder);
    return (folder / name).string();
}

template <typename Write> void RunWrite(benchmark::State& state, const char* name, Write&& write)
{
    CLidarModel& model = Scene();
    const bool synced = state.range(0) != 0;
    const plenmark::grid::FileSync previous = plenmark::grid::SetFileSync(&NoSync);
    plenmark::grid::SetFileSync(synced ? previous : &NoSync);
    const std::string path = OutputPath(name);
    for (auto _ : state) {
        write(model, path);
    }
    plenmark::grid::SetFileSync(previous);
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    state.SetLabel(synced ? "synced" : "no sync");
    std::filesystem::remove(path);
}

void BM_WriteClassifiedLas(benchmark::State& state)
{
    RunWrite(state, "classified.las", [](CLidarModel& model, const std::string& path) {
        plenmark::model::WriteClassifiedLas(model, path);
    });
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}
BENCHMARK(BM_WriteClassifiedLas)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WriteDtmText(benchmark::State& state)
{
    RunWrite(state, "dtm.txt",
             [](CLidarModel& model, const std::string& path) { plenmark::model::WriteDtmText(model, path); });
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Scene().m_xyzGrid.size()));
}
BENCHMARK(BM_WriteDtmText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
