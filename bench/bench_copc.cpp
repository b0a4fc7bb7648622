// COPC of the 10 M-point synthetic scene (format 6, seed 7): reading a box of 1 % of its area through the
// hierarchy against reading the whole file, and writing COPC against writing plain LAZ, in points per
// second on 1 thread and on every CPU. The box read reports the share of the chunks it decoded
// (chunk_share); that it reads the same records as the whole read is a test (tests/las/CopcTest.cpp).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "grid/CpuAllocation.h"
#include "las/CLasFile.h"
#include "synth/SyntheticLas.h"

namespace {

using namespace plenmark;
namespace fs = std::filesystem;

constexpr std::uint64_t kPoints = 10'000'000;

struct Scene {
    las::CLasFile cloud;
    fs::path folder;
    std::string copc;
    grid::Extent box;
};

// The scene made once, written as COPC into a folder of this process, removed at exit.
Scene& TheScene()
{
    static Scene* scene = [] {
        auto* made = new Scene;
        synth::SyntheticLasOptions options;
        options.scene.points = kPoints;
        options.scene.seed = 7;
        options.format = 6;
        options.versionMinor = 4;
        synth::BuildSyntheticCloud(options, made->cloud);
        made->folder = fs::temp_directory_path() / ("plenmark-bench-copc-" + std::to_string(::getpid()));
        fs::create_directories(made->folder);
        made->copc = (made->folder / "scene.copc.laz").string();
        made->cloud.SetThreadCount(grid::HardwareThreads());
        made->cloud.Write(made->copc);
        // A tenth of each side, away from the middle lines where the octree's first splits lie.
        const las::LASHeader& h = *made->cloud.GetHeader();
        const double w = h.maxX - h.minX;
        const double d = h.maxY - h.minY;
        made->box = {h.minX + 0.2 * w, h.minY + 0.6 * d, h.minX + 0.3 * w, h.minY + 0.7 * d};
        std::atexit([] { fs::remove_all(TheScene().folder); });
        return made;
    }();
    return *scene;
}

int Threads(const benchmark::State& state)
{
    return state.range(0) == 0 ? grid::HardwareThreads() : static_cast<int>(state.range(0));
}

void OpenCopc(las::CLasFile& file, int threads)
{
    file.SetFileName(TheScene().copc);
    file.SetThreadCount(threads);
    file.ReadHeader();
    file.ReadVLRs();
}

void BM_CopcWholeRead(benchmark::State& state)
{
    TheScene();
    for (auto _ : state) {
        las::CLasFile file;
        OpenCopc(file, Threads(state));
        file.ReadPoints();
        benchmark::DoNotOptimize(file.GetPointList().data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

void BM_CopcBoxRead(benchmark::State& state)
{
    const Scene& scene = TheScene();
    double share = 0.0;
    std::size_t points = 0;
    for (auto _ : state) {
        las::CLasFile file;
        OpenCopc(file, Threads(state));
        file.ReadPointsInBox(scene.box);
        benchmark::DoNotOptimize(file.GetPointList().data());
        share =
            static_cast<double>(file.GetCopcNodesDecoded()) / static_cast<double>(file.GetLazChunkCount());
        points = file.GetPointList().size();
    }
    state.counters["chunk_share"] = share;
    state.counters["box_points"] = static_cast<double>(points);
    // Points per second of the whole file: comparable with the whole read.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

void Write(benchmark::State& state, const char* name)
{
    Scene& scene = TheScene();
    scene.cloud.SetThreadCount(Threads(state));
    const std::string path = (scene.folder / name).string();
    for (auto _ : state) {
        scene.cloud.Write(path);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

void BM_CopcWrite(benchmark::State& state) { Write(state, "out.copc.laz"); }
void BM_LazWrite(benchmark::State& state) { Write(state, "out.laz"); }

// 1 thread and every CPU (0).
BENCHMARK(BM_CopcWholeRead)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopcBoxRead)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopcWrite)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LazWrite)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
