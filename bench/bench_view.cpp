#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "grid/Grid.h"
#include "view/CBitmapEx.h"
#include "view/PngEncoder.h"
#include "view/PreviewImage.h"
#include "view/RasterView.h"

namespace {

using plenmark::grid::DoubleGrid;
using plenmark::grid::IntGrid;
using plenmark::grid::Point3DGrid;
namespace view = plenmark::view;

// A rolling terrain of side x (side * 3 / 2) cells, labelled in patches as a filter labels it: ground
// (2) in the hollows, non-ground (1) on the rises, with a scatter of single non-ground cells.
struct Scene {
    Point3DGrid grid;
    DoubleGrid surface;
    IntGrid labels;
};

Scene MakeScene(int side)
{
    const int cols = side * 3 / 2;
    Scene scene{Point3DGrid(side, cols), DoubleGrid(side, cols), IntGrid(side, cols)};
    std::mt19937 rng(777);
    std::uniform_int_distribution<int> scatter(0, 15);
    std::uniform_real_distribution<double> noise(0.0, 0.5);
    for (int ix = 0; ix < side; ++ix) {
        for (int iy = 0; iy < cols; ++iy) {
            const double z = 100.0 + 20.0 * std::sin(ix * 0.01) * std::cos(iy * 0.013) + noise(rng);
            scene.grid[ix][iy].z = z;
            scene.surface[ix][iy] = z;
            scene.labels[ix][iy] = z < 105.0 && scatter(rng) != 0 ? 2 : 1;
        }
    }
    return scene;
}

view::CBitmapEx DefaultPicture()
{
    view::CBitmapEx bitmap;
    bitmap.Create(view::kDefaultPictureWidth, view::kDefaultPictureHeight);
    return bitmap;
}

constexpr long long kPixels =
    static_cast<long long>(view::kDefaultPictureWidth) * view::kDefaultPictureHeight;

// One paint of the colour view; the height range is found once per change of the model, not per paint.
void BM_DrawColourView(benchmark::State& state)
{
    const Scene scene = MakeScene(static_cast<int>(state.range(0)));
    const view::HeightRange range = view::FindHeightRange(scene.grid);
    view::CBitmapEx bitmap = DefaultPicture();
    for (auto _ : state) {
        view::DrawColourView(scene.grid, scene.labels, range, bitmap);
        benchmark::DoNotOptimize(bitmap.GetPixels());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

// One paint of the hill-shade view from its cache.
void BM_DrawHillShadeView(benchmark::State& state)
{
    const Scene scene = MakeScene(static_cast<int>(state.range(0)));
    DoubleGrid shade;
    view::BuildHillShade(scene.surface, 1.0, shade);
    view::CBitmapEx bitmap = DefaultPicture();
    for (auto _ : state) {
        view::DrawShadeView(shade, scene.labels, bitmap);
        benchmark::DoNotOptimize(bitmap.GetPixels());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

// The per-change work, proportional to the grid: the shade cache and the colour view's range.
void BM_BuildHillShade(benchmark::State& state)
{
    const Scene scene = MakeScene(static_cast<int>(state.range(0)));
    DoubleGrid shade;
    for (auto _ : state) {
        view::BuildHillShade(scene.surface, 1.0, shade);
        benchmark::DoNotOptimize(shade.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(scene.surface.size()));
}

void BM_FindHeightRange(benchmark::State& state)
{
    const Scene scene = MakeScene(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(view::FindHeightRange(scene.grid));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(scene.grid.size()));
}

// The preview drawn from a 1000-cell scene encoded as PNG (rows filtered on the argument's threads,
// deflated in one stream), pixels per second.
void BM_EncodePng(benchmark::State& state)
{
    const Scene scene = MakeScene(1000);
    DoubleGrid shade;
    view::BuildHillShade(scene.surface, 1.0, shade);
    view::CBitmapEx bitmap = DefaultPicture();
    view::DrawShadeView(shade, scene.labels, bitmap);
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(view::EncodePng(bitmap, threads).data());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

} // namespace

BENCHMARK(BM_DrawColourView)->Arg(200)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawHillShadeView)->Arg(200)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildHillShade)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindHeightRange)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePng)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
