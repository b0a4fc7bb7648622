#include "view/RasterView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "grid/CCoreException.h"
#include "support/GridTestSupport.h"
#include "view/CBitmapEx.h"
#include "view/Relief.h"

namespace plenmark::view {
namespace {

using grid::DoubleGrid;
using grid::IntGrid;
using grid::Point3DGrid;

constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kOrange = 0xFFBF00; // hue 45 at value 1
constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kYellow = 0xFFFF00;
constexpr std::uint32_t kWhite = 0xFFFFFF;

// Screen rows, top first, one hex pixel per cell.
std::string Picture(const std::vector<std::vector<std::uint32_t>>& screenRows)
{
    std::string out;
    for (const auto& row : screenRows) {
        for (const std::uint32_t pixel : row) {
            char text[16];
            std::snprintf(text, sizeof text, " %06X", static_cast<unsigned>(pixel));
            out += text;
        }
        out += '\n';
    }
    return out;
}

// The bitmap as seen on screen.
std::string Picture(const CBitmapEx& bitmap)
{
    std::vector<std::vector<std::uint32_t>> screenRows;
    for (int row = bitmap.GetHeight() - 1; row >= 0; --row) {
        std::vector<std::uint32_t>& screenRow = screenRows.emplace_back();
        for (int column = 0; column < bitmap.GetWidth(); ++column) {
            screenRow.push_back(bitmap.GetPixel(row, column));
        }
    }
    return Picture(screenRows);
}

using test::MakeGrid;

CBitmapEx MakeBitmap(int width, int height)
{
    CBitmapEx bitmap;
    bitmap.Create(width, height);
    return bitmap;
}

TEST(CBitmapExTest, HeadersDescribeA32BitBottomUpImage)
{
    CBitmapEx bitmap;
    bitmap.Create(3, 2);
    EXPECT_EQ(bitmap.GetPitch(), 12);
    EXPECT_EQ(bitmap.GetBytesPerPixel(), 4);
    EXPECT_EQ(bitmap.GetImageSize(), 24);
    EXPECT_EQ(bitmap.GetFileHeader().type, 0x4D42);
    EXPECT_EQ(bitmap.GetFileHeader().size, 24u + 54u);
    EXPECT_EQ(bitmap.GetFileHeader().offBits, 54u);
    const BitmapInfoHeader& info = bitmap.GetInfoHeader();
    EXPECT_EQ(info.size, 40u);
    EXPECT_EQ(info.width, 3);
    EXPECT_EQ(info.height, 2);
    EXPECT_EQ(info.planes, 1);
    EXPECT_EQ(info.bitCount, 32);
    EXPECT_EQ(info.compression, 0u);
    EXPECT_EQ(info.sizeImage, 0u);
    EXPECT_EQ(bitmap.GetColourTableEntry(), 0u);

    bitmap.SetPixel(1, 2, 0x123456);
    EXPECT_EQ(bitmap.GetPixel(1, 2), 0x123456u);
    // In memory as B, G, R, 0 at row 1, column 2.
    const std::uint8_t* p = bitmap.GetPixels() + 12 + 8;
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{0x56, 0x34, 0x12, 0}));

    bitmap.Create(-5, 4);
    EXPECT_EQ(bitmap.GetWidth(), 0);
    EXPECT_EQ(bitmap.GetHeight(), 4);
    EXPECT_EQ(bitmap.GetImageSize(), 0);
    EXPECT_THROW(bitmap.Create(40000, 40000), grid::CCoreException);
}

// Each label drawn at full value in a 1-pixel column of its own: a grid of N rows and 1 column.
TEST(RasterViewTest, LabelsGiveTheirHues)
{
    struct Case {
        const char* name;
        int label;
        std::uint32_t pixel;
    };
    const std::vector<Case> cases = {
        {"ground 2 orange", 2, kOrange},
        {"non-ground 1 red", 1, kRed},
        {"unlabelled 0 grey", 0, kWhite},
        {"-1 yellow", -1, kYellow},
        {"3 hue 90", 3, 0x80FF00},
        {"4 hue 135", 4, 0x00FF40},
        {"8 hue 315", 8, 0xFF00BF},
        {"9 like 1", 9, kRed},
        {"16 like 8", 16, 0xFF00BF},
        {"-8 remainder 0", -8, 0xFF00BF},
        {"-2 negative remainder grey", -2, kWhite},
        {"-9 remainder -1 grey, not yellow", -9, kWhite},
    };
    const int n = static_cast<int>(cases.size());
    DoubleGrid shade(n, 1, 1.0);
    IntGrid labels(n, 1);
    std::vector<std::uint32_t> expected;
    for (int i = 0; i < n; ++i) {
        labels[i][0] = cases[i].label;
        expected.push_back(cases[i].pixel);
    }
    CBitmapEx bitmap = MakeBitmap(n, 1);
    DrawShadeView(shade, labels, bitmap);
    EXPECT_EQ(Picture(bitmap), Picture({expected}));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(bitmap.GetPixel(0, i), cases[i].pixel) << cases[i].name;
    }
}

// Shade values either side of the black threshold, negative ones and values above 1, all on ground
// cells (orange hue): a grid of 1 row and N columns, drawn upwards.
TEST(RasterViewTest, ShadeValuesAtAndBelowOneHundredthAreBlack)
{
    const DoubleGrid shade = MakeGrid<double>({{-0.5, 0.0, 0.01, 0.0101, 0.5, 1.0, 1.5}});
    const IntGrid labels(1, 7, 2);
    CBitmapEx bitmap = MakeBitmap(1, 7);
    DrawShadeView(shade, labels, bitmap);
    EXPECT_EQ(Picture(bitmap),
              Picture({{kOrange}, {kOrange}, {0x806000}, {0x030200}, {kBlack}, {kBlack}, {kBlack}}));
}

TEST(RasterViewTest, ColourViewNormalisesHeightsWithNorthUp)
{
    // Two rows along X, three columns along Y: X runs to the right, Y upwards.
    Point3DGrid grid(2, 3);
    const double heights[2][3] = {{100.0, 101.0, 102.0}, {103.0, 104.0, 110.0}};
    for (int ix = 0; ix < 2; ++ix) {
        for (int iy = 0; iy < 3; ++iy) {
            grid[ix][iy].z = heights[ix][iy];
        }
    }
    IntGrid labels(2, 3, 0);
    labels[1][2] = 2;
    CBitmapEx bitmap = MakeBitmap(2, 3);
    DrawColourView(grid, labels, FindHeightRange(grid), bitmap);
    // v = (z - 100) / 10; the lowest cell is black, the highest full orange.
    EXPECT_EQ(Picture(bitmap), Picture({{0x333333, kOrange}, {0x1A1A1A, 0x666666}, {kBlack, 0x4D4D4D}}));

    // A flat grid has no range: every cell draws the value 0.
    Point3DGrid flat(2, 3);
    for (auto& cell : flat) {
        cell.z = 7.0;
    }
    DrawColourView(flat, labels, FindHeightRange(flat), bitmap);
    EXPECT_EQ(Picture(bitmap), Picture({{kBlack, kBlack}, {kBlack, kBlack}, {kBlack, kBlack}}));
}

TEST(RasterViewTest, PixelsSampleTheNearestCell)
{
    struct Case {
        const char* name;
        int rows, cols, width, height;
        // Expected cell per screen pixel, top row first, as labels 1 + ix * cols + iy.
        std::vector<std::vector<int>> screen;
    };
    const std::vector<Case> cases = {
        {"2 x 3 grid enlarged to 5 x 7 pixels",
         2,
         3,
         5,
         7,
         {{3, 3, 3, 6, 6},
          {3, 3, 3, 6, 6},
          {2, 2, 2, 5, 5},
          {2, 2, 2, 5, 5},
          {1, 1, 1, 4, 4},
          {1, 1, 1, 4, 4},
          {1, 1, 1, 4, 4}}},
        {"7 x 5 grid sampled into 3 x 2 pixels", 7, 5, 3, 2, {{3, 13, 23}, {1, 11, 21}}},
        {"1 x 1 grid fills the picture", 1, 1, 2, 2, {{1, 1}, {1, 1}}},
    };
    for (const Case& c : cases) {
        IntGrid labels(c.rows, c.cols);
        for (int ix = 0; ix < c.rows; ++ix) {
            for (int iy = 0; iy < c.cols; ++iy) {
                labels[ix][iy] = 1 + ix * c.cols + iy;
            }
        }
        // Each label's pixel at full value identifies the cell.
        const DoubleGrid shade(c.rows, c.cols, 1.0);
        CBitmapEx bitmap = MakeBitmap(c.width, c.height);
        DrawShadeView(shade, labels, bitmap);
        CBitmapEx single = MakeBitmap(1, 1);
        std::vector<std::vector<std::uint32_t>> expected;
        for (const auto& screenRow : c.screen) {
            expected.emplace_back();
            for (const int label : screenRow) {
                DrawShadeView(DoubleGrid(1, 1, 1.0), IntGrid(1, 1, label), single);
                expected.back().push_back(single.GetPixel(0, 0));
            }
        }
        EXPECT_EQ(Picture(bitmap), Picture(expected)) << c.name;
    }
}

TEST(RasterViewTest, EmptyGridOrBitmapDrawsNothing)
{
    CBitmapEx bitmap = MakeBitmap(2, 2);
    bitmap.SetPixel(0, 0, 0xABCDEF);
    DrawShadeView(DoubleGrid(), IntGrid(), bitmap);
    DrawColourView(Point3DGrid(), IntGrid(), HeightRange{0.0, 1.0}, bitmap);
    EXPECT_EQ(bitmap.GetPixel(0, 0), 0xABCDEFu);
    CBitmapEx empty;
    empty.Create(0, 0);
    DrawShadeView(DoubleGrid(3, 2, 1.0), IntGrid(3, 2), empty);
}

TEST(SlopeAspectTest, TiltedPlanesOfANonSquareGrid)
{
    const double quarter = std::atan(1.0);
    const double pi = std::atan2(0.0, -1.0);
    struct Case {
        const char* name;
        DoubleGrid z;
        // Expected at the interior cells (1, 1) and (1, 2) of the 3 x 4 grid.
        double slope;
        double aspect;
    };
    const std::vector<Case> cases = {
        {"flat", DoubleGrid(3, 4, 5.0), 0.0, 0.0},
        {"rising along X", MakeGrid<double>({{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}}), quarter, pi / 2},
        {"rising along Y", MakeGrid<double>({{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}}), quarter, pi},
        // atan2(-1, 0) is negative: the single-precision 2 pi is added.
        {"falling along X", MakeGrid<double>({{0, 0, 0, 0}, {-1, -1, -1, -1}, {-2, -2, -2, -2}}), quarter,
         -pi / 2 + 6.2831854820251465},
        {"falling along Y", MakeGrid<double>({{3, 2, 1, 0}, {3, 2, 1, 0}, {3, 2, 1, 0}}), quarter, 0.0},
    };
    for (const Case& c : cases) {
        const SlopeAspect result = ComputeSlopeAspect(c.z, 1.0);
        for (const int j : {1, 2}) {
            EXPECT_DOUBLE_EQ(result.slope[1][j], c.slope) << c.name << " at 1, " << j;
            EXPECT_DOUBLE_EQ(result.aspect[1][j], c.aspect) << c.name << " at 1, " << j;
        }
    }

    // Neighbours outside the grid count as the centre cell. On z = ix, cell (0, 1) sees half the
    // gradient; the corner (0, 0) has dX = 3/8 and dY = 1/8.
    const SlopeAspect border = ComputeSlopeAspect(cases[1].z, 1.0);
    EXPECT_DOUBLE_EQ(border.slope[0][1], std::atan(0.5));
    EXPECT_DOUBLE_EQ(border.slope[0][0], std::atan(std::sqrt(10.0) / 8.0));
    EXPECT_DOUBLE_EQ(border.aspect[0][0], std::atan2(3.0 / 8.0, -1.0 / 8.0));

    // The cell size divides the differences.
    EXPECT_DOUBLE_EQ(ComputeSlopeAspect(cases[1].z, 2.0).slope[1][1], std::atan(0.5));
}

TEST(HillShadeTest, FacesTurnedAwayFromTheSunAreBlack)
{
    // A steep wall falling along Y faces away from the sun (azimuth term 115 degrees): negative shade.
    const DoubleGrid wall = MakeGrid<double>({{0, -100, -200}, {0, -100, -200}});
    DoubleGrid shade;
    BuildHillShade(wall, 1.0, shade);
    EXPECT_LT(shade[0][1], 0.0);
    CBitmapEx bitmap = MakeBitmap(2, 3);
    DrawShadeView(shade, IntGrid(2, 3, 2), bitmap);
    EXPECT_EQ(bitmap.GetPixel(1, 0), kBlack);
    EXPECT_EQ(bitmap.GetPixel(1, 1), kBlack);

    // A flat surface is lit with cos(zenith) everywhere.
    BuildHillShade(DoubleGrid(2, 3, 4.0), 1.0, shade);
    EXPECT_EQ(shade, DoubleGrid(2, 3, std::cos(kZenith)));
}

} // namespace
} // namespace plenmark::view
