/*
 * Draws a small labelled surface three times into one bitmap to pin down when the hill shade cache
 * is rebuilt. The model's changed flag alone decides that: a draw that rebuilds clears the flag
 * and returns true, while one that reuses the cache returns false but still repaints the pixels
 * from the current labels.
 */
#include "model/ModelOutputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "model/CLidarModel.h"
#include "support/GridTestSupport.h"
#include "view/CBitmapEx.h"
#include "view/RasterView.h"

namespace plenmark::view {
namespace {

using grid::DoubleGrid;
using grid::IntGrid;
using grid::Point3DGrid;
using test::MakeGrid;

CBitmapEx MakeBitmap(int width, int height)
{
    CBitmapEx bitmap;
    bitmap.Create(width, height);
    return bitmap;
}

// Every pixel, row after row.
std::vector<std::uint32_t> Picture(const CBitmapEx& bitmap)
{
    std::vector<std::uint32_t> pixels;
    for (int row = 0; row < bitmap.GetHeight(); ++row) {
        for (int column = 0; column < bitmap.GetWidth(); ++column) {
            pixels.push_back(bitmap.GetPixel(row, column));
        }
    }
    return pixels;
}

TEST(HillShadeTest, CacheIsRebuiltOnlyWhenTheSurfaceChanged)
{
    model::CLidarModel model;
    model.m_cellSize = 1.0;
    model.m_xyzGrid = Point3DGrid(2, 3);
    model.m_surface = MakeGrid<double>({{0, 1, 2}, {0, 1, 2}});
    model.m_labels = IntGrid(2, 3, 0);
    model.m_surfaceChanged = true;
    DoubleGrid cache;
    // The width is the grid's 2 rows and the height its 3 columns, because grid rows run along X.
    CBitmapEx bitmap = MakeBitmap(2, 3);

    EXPECT_TRUE(model::DrawHillShadeView(model, cache, bitmap));
    EXPECT_FALSE(model.m_surfaceChanged);
    const DoubleGrid built = cache;
    const std::vector<std::uint32_t> first = Picture(bitmap);

    // Labels change the hues only; a surface changed without the flag is not looked at.
    model.m_labels[0][0] = 1;
    model.m_surface = DoubleGrid(2, 3, 0.0);
    EXPECT_FALSE(model::DrawHillShadeView(model, cache, bitmap));
    EXPECT_EQ(cache, built);
    EXPECT_NE(Picture(bitmap), first);

    model.m_surfaceChanged = true;
    EXPECT_TRUE(model::DrawHillShadeView(model, cache, bitmap));
    // A level surface has no slope, so its shade is the cosine of the light's zenith angle in each
    // cell.
    EXPECT_EQ(cache, DoubleGrid(2, 3, std::cos(kZenith)));
}

} // namespace
} // namespace plenmark::view
