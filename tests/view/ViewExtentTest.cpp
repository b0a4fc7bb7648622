#include "view/ViewExtent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "view/CBitmapEx.h"
#include "view/RasterView.h"

namespace plenmark::view {
namespace {

using grid::DoubleGrid;
using grid::IntGrid;

// A shade grid of rows x cols whose every cell has its own value and a label that varies too.
struct Scene {
    DoubleGrid shade;
    IntGrid labels;
};

Scene MakeScene(int rows, int cols)
{
    Scene scene{DoubleGrid(rows, cols), IntGrid(rows, cols)};
    for (int ix = 0; ix < rows; ++ix) {
        for (int iy = 0; iy < cols; ++iy) {
            scene.shade[ix][iy] = 0.05 + 0.9 * (ix * cols + iy) / (rows * cols);
            scene.labels[ix][iy] = (ix + 2 * iy) % 3;
        }
    }
    return scene;
}

std::vector<std::uint8_t> Pixels(const CBitmapEx& bitmap)
{
    return {bitmap.GetPixels(), bitmap.GetPixels() + bitmap.GetImageSize()};
}

CBitmapEx Draw(const Scene& scene, int width, int height, const std::optional<ViewExtent>& extent)
{
    CBitmapEx bitmap;
    bitmap.Create(width, height);
    DrawShadeView(scene.shade, scene.labels, bitmap, extent);
    return bitmap;
}

// The whole tile is the plain pixel loop, bit for bit, for grids smaller and larger than the picture and
// not square, so that the preview and the unzoomed window stay what they were.
TEST(ViewExtent, WholeTileIsThePlainPixelLoop)
{
    struct Case {
        int rows;
        int cols;
        int width;
        int height;
    };
    for (const Case& c : std::vector<Case>{{3, 5, 17, 11}, {40, 23, 7, 13}, {1, 9, 5, 5}, {9, 1, 4, 6}}) {
        SCOPED_TRACE(testing::Message()
                     << c.rows << " x " << c.cols << " on " << c.width << " x " << c.height);
        const Scene scene = MakeScene(c.rows, c.cols);
        const CBitmapEx plain = Draw(scene, c.width, c.height, std::nullopt);
        const CBitmapEx whole = Draw(scene, c.width, c.height, WholeTile(c.rows, c.cols));
        EXPECT_TRUE(Pixels(plain) == Pixels(whole));
        // The cell of every pixel, by the formula of the plain loop.
        const ViewExtent extent = WholeTile(c.rows, c.cols);
        for (int px = 0; px < c.width; ++px) {
            for (int py = 0; py < c.height; ++py) {
                const double sx = static_cast<double>(c.rows) / c.width;
                const double sy = static_cast<double>(c.cols) / c.height;
                EXPECT_EQ(CellAtPixel(extent, c.rows, c.cols, c.width, c.height, px, py),
                          (ViewCell{static_cast<int>(px * sx), static_cast<int>(py * sy)}));
            }
        }
    }
}

// An extent on whole cells, one cell per pixel, shows exactly that part of the grid.
TEST(ViewExtent, ZoomedExtentShowsItsCells)
{
    const Scene scene = MakeScene(8, 6);
    const ViewExtent extent{2.0, 1.0, 4.0, 3.0};
    const CBitmapEx zoomed = Draw(scene, 4, 3, extent);
    Scene part{DoubleGrid(4, 3), IntGrid(4, 3)};
    for (int ix = 0; ix < 4; ++ix) {
        for (int iy = 0; iy < 3; ++iy) {
            part.shade[ix][iy] = scene.shade[ix + 2][iy + 1];
            part.labels[ix][iy] = scene.labels[ix + 2][iy + 1];
            EXPECT_EQ(CellAtPixel(extent, 8, 6, 4, 3, ix, iy), (ViewCell{ix + 2, iy + 1}));
        }
    }
    EXPECT_TRUE(Pixels(zoomed) == Pixels(Draw(part, 4, 3, std::nullopt)));
    EXPECT_FALSE(Pixels(zoomed) == Pixels(Draw(scene, 4, 3, std::nullopt)));
}

TEST(ViewExtent, ZoomKeepsThePointUnderThePointerAndStaysInsideTheTile)
{
    constexpr int kRows = 200;
    constexpr int kCols = 120;
    constexpr int kWidth = 400;
    constexpr int kHeight = 300;
    const ViewExtent whole = WholeTile(kRows, kCols);
    struct Case {
        const char* name;
        ViewExtent from;
        double px;
        double py;
        double factor;
        ViewExtent expected;
    };
    const std::vector<Case> cases = {
        // The pointer at a quarter of the picture: a quarter of the extent stays left of it.
        {"in by 2 at a quarter", whole, 100.0, 75.0, 2.0, {25.0, 15.0, 100.0, 60.0}},
        {"in by 2 in the middle", whole, 200.0, 150.0, 2.0, {50.0, 30.0, 100.0, 60.0}},
        {"out again", {50.0, 30.0, 100.0, 60.0}, 200.0, 150.0, 0.5, whole},
        {"out beyond the tile ends at the tile", {50.0, 30.0, 100.0, 60.0}, 10.0, 290.0, 0.1, whole},
        // At the lower-left corner the corner stays, at the upper right the extent is pushed inside.
        {"in at the corner", whole, 0.0, 0.0, 4.0, {0.0, 0.0, 50.0, 30.0}},
        // Out at the lower-left corner would run past the far edges: pushed back inside.
        {"out near the far edges is kept inside",
         {140.0, 80.0, 50.0, 30.0},
         0.0,
         0.0,
         0.5,
         {100.0, 60.0, 100.0, 60.0}},
        {"out at the far corner keeps it",
         {140.0, 80.0, 50.0, 30.0},
         400.0,
         300.0,
         0.5,
         {90.0, 50.0, 100.0, 60.0}},
        {"in stops at the fewest cells",
         whole,
         200.0,
         150.0,
         1000.0,
         {100.0 - kMinimumViewCells / 2, 60.0 - kMinimumViewCells / 2, kMinimumViewCells, kMinimumViewCells}},
        {"no factor, no change", {50.0, 30.0, 100.0, 60.0}, 200.0, 150.0, 0.0, {50.0, 30.0, 100.0, 60.0}},
    };
    for (const Case& c : cases) {
        const ViewExtent zoomed = ZoomAround(c.from, kRows, kCols, kWidth, kHeight, c.px, c.py, c.factor);
        EXPECT_DOUBLE_EQ(zoomed.x0, c.expected.x0) << c.name;
        EXPECT_DOUBLE_EQ(zoomed.y0, c.expected.y0) << c.name;
        EXPECT_DOUBLE_EQ(zoomed.width, c.expected.width) << c.name;
        EXPECT_DOUBLE_EQ(zoomed.height, c.expected.height) << c.name;
    }
    // Back out to the whole tile is the whole tile exactly, so that the picture is the plain one again.
    EXPECT_EQ(ZoomAround({13.7, 2.1, 31.0, 17.0}, kRows, kCols, kWidth, kHeight, 77.0, 21.0, 0.01), whole);
    // A grid narrower than the fewest cells is shown whole along that axis.
    EXPECT_EQ(ZoomAround(WholeTile(2, 50), 2, 50, 10, 10, 5.0, 5.0, 100.0).width, 2.0);
}

TEST(ViewExtent, PanFollowsThePointerAndStopsAtTheEdges)
{
    constexpr int kRows = 200;
    constexpr int kCols = 120;
    const ViewExtent zoomed{50.0, 30.0, 100.0, 60.0};
    struct Case {
        const char* name;
        ViewExtent from;
        double dx;
        double dy;
        ViewExtent expected;
    };
    const std::vector<Case> cases = {
        // 400 x 300 pixels show 100 x 60 cells: 4 and 5 pixels a cell.
        {"content right and up: extent left and down", zoomed, 40.0, 50.0, {40.0, 20.0, 100.0, 60.0}},
        {"content left and down", zoomed, -40.0, -50.0, {60.0, 40.0, 100.0, 60.0}},
        {"stops at the low edges", zoomed, 1000.0, 1000.0, {0.0, 0.0, 100.0, 60.0}},
        {"stops at the high edges", zoomed, -1000.0, -1000.0, {100.0, 60.0, 100.0, 60.0}},
        {"the whole tile does not move", WholeTile(kRows, kCols), 40.0, -30.0, WholeTile(kRows, kCols)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Pan(c.from, kRows, kCols, 400, 300, c.dx, c.dy), c.expected) << c.name;
    }
}

// Square cells: the extent's shape decides the drawn rectangle, centred, whatever the picture's shape; a
// transposed grid gives the transposed rectangle.
TEST(ViewExtent, SquareCellAreaIsTheExtentsShapeCentred)
{
    struct Case {
        const char* name;
        ViewExtent extent;
        int width;
        int height;
        PictureArea expected;
    };
    const std::vector<Case> cases = {
        {"wide tile, tall picture: bands above and below", WholeTile(200, 100), 400, 400, {0, 100, 400, 200}},
        {"tall tile, wide picture: bands left and right", WholeTile(100, 200), 400, 300, {125, 0, 150, 300}},
        {"same shape fills the picture", WholeTile(40, 30), 400, 300, {0, 0, 400, 300}},
        {"odd room splits with the extra pixel after", WholeTile(10, 10), 7, 4, {1, 0, 4, 4}},
        {"a zoomed extent", {10.0, 20.0, 30.0, 60.0}, 900, 900, {225, 0, 450, 900}},
        {"one cell wide keeps a pixel", WholeTile(1, 5000), 300, 200, {149, 0, 1, 200}},
        {"an empty extent fills the picture", {0.0, 0.0, 0.0, 0.0}, 30, 20, {0, 0, 30, 20}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SquareCellArea(c.extent, c.width, c.height), c.expected) << c.name;
    }
    // A real tile's shape (195 m by 293 m at 1 m) in the window's picture: pixels per cell agree.
    const ViewExtent tile = WholeTile(195, 293);
    const PictureArea area = SquareCellArea(tile, 908, 558);
    EXPECT_NEAR(area.width / tile.width, area.height / tile.height, 1.0 / tile.height);
}

TEST(ViewExtent, FitToPictureWidensTheShortAxisWithinTheTile)
{
    constexpr int kRows = 200;
    constexpr int kCols = 120;
    struct Case {
        const char* name;
        ViewExtent from;
        int width;
        int height;
        ViewExtent expected;
    };
    const std::vector<Case> cases = {
        {"the whole tile stays", WholeTile(kRows, kCols), 300, 300, WholeTile(kRows, kCols)},
        {"square picture: Y widened around the centre",
         {50.0, 40.0, 40.0, 20.0},
         300,
         300,
         {50.0, 30.0, 40.0, 40.0}},
        {"wide picture: X widened", {50.0, 40.0, 40.0, 40.0}, 400, 200, {30.0, 40.0, 80.0, 40.0}},
        {"widened past the edge: pushed inside", {0.0, 100.0, 40.0, 20.0}, 300, 300, {0.0, 80.0, 40.0, 40.0}},
        {"widened beyond the tile: the whole axis",
         {10.0, 10.0, 100.0, 100.0},
         400,
         100,
         {0.0, 10.0, 200.0, 100.0}},
        {"the picture's shape already: unchanged",
         {10.0, 10.0, 80.0, 40.0},
         400,
         200,
         {10.0, 10.0, 80.0, 40.0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FitToPicture(c.from, kRows, kCols, c.width, c.height), c.expected) << c.name;
    }
}

} // namespace
} // namespace plenmark::view
