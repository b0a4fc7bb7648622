// What the syncs around a replacing write cost: the classified LAS, the DTM LAS and the DTM text of a
// synthetic 10-million-point scene written to a folder beside the build, with the data and folder syncs
// (the default) and with the sync seam replaced by a no-op (the writes as they were before the syncs),
// on one thread and on all cores.
// Run: build/<dir>/bench/bench_durable_write
//
// Counters: items_per_second is points (or cells) per second; MB is the size of the file written.
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "SyntheticScene.h"

#include "grid/ParallelFor.h"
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

// The second argument is the thread count of the records or lines.
const std::vector<std::vector<std::int64_t>> kSyncAndThreads = {{0, 1},
                                                                {1, plenmark::grid::HardwareThreads()}};

void BM_WriteClassifiedLas(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(1));
    RunWrite(state, "classified.las", [threads](CLidarModel& model, const std::string& path) {
        model.SetThreadCount(threads);
        plenmark::model::WriteClassifiedLas(model, path);
        model.SetThreadCount(1);
    });
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}
BENCHMARK(BM_WriteClassifiedLas)->ArgsProduct(kSyncAndThreads)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WriteDtmLas(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(1));
    RunWrite(state, "dtm.las", [threads](CLidarModel& model, const std::string& path) {
        plenmark::model::WriteDtmLas(model, path, plenmark::grid::OnThreads(threads));
    });
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Scene().m_xyzGrid.size()));
}
BENCHMARK(BM_WriteDtmLas)->ArgsProduct(kSyncAndThreads)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WriteDtmText(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(1));
    RunWrite(state, "dtm.txt", [threads](CLidarModel& model, const std::string& path) {
        plenmark::model::WriteDtmText(model, path, plenmark::grid::OnThreads(threads));
    });
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Scene().m_xyzGrid.size()));
}
BENCHMARK(BM_WriteDtmText)->ArgsProduct(kSyncAndThreads)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
