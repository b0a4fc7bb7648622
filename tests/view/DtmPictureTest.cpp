#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "grid/CCoreException.h"
#include "support/GridTestSupport.h"
#include "support/LasTestSupport.h"
#include "view/BitmapFont.h"
#include "view/DtmPicture.h"
#include "view/PngEncoder.h"

namespace plenmark::view {
namespace {

using grid::DoubleGrid;
using grid::GridGeometry;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint32_t kNoDataColour = 0xD8D8D8;
constexpr int kMargin = 12;

// Takes rows and columns from the grid itself, because DrawDtmPicture throws when the two
// disagree.
GridGeometry GeometryOf(const DoubleGrid& dtm, double cellSize = 1.0)
{
    return {0.0, 0.0, cellSize, dtm.rows(), dtm.cols()};
}

// Pixel at (x, y) counted from the picture's upper-left corner.
std::uint32_t ScreenPixel(const CBitmapEx& bitmap, int x, int y)
{
    // Row 0 of the bitmap is its bottom row, so y = 0 reads row height - 1.
    return bitmap.GetPixel(bitmap.GetHeight() - 1 - y, x);
}

// A tilted plane that rises along both axes. Slope(3, 2) runs from 100.0 at (0, 0) to 101.25 at
// (2, 1).
DoubleGrid Slope(int rows, int cols)
{
    DoubleGrid dtm(rows, cols);
    for (int ix = 0; ix < rows; ++ix) {
        for (int iy = 0; iy < cols; ++iy) {
            dtm[ix][iy] = 100.0 + ix * 0.5 + iy * 0.25;
        }
    }
    return dtm;
}

TEST(DrawDtmPicture, MapSizeFollowsTheGrid)
{
    struct Case {
        const char* name;
        int rows, cols;
        int mapWidth, mapHeight;
    };
    // Small grids get 256 / longer side whole pixels per cell: 10 x 4 gives 25, so 250 x 100. The
    // 4096 x 1024 grid is halved to 2048 x 512.
    const Case cases[] = {
        {"small grid enlarged by whole pixels per cell", 10, 4, 250, 100},
        {"1 x 1", 1, 1, 256, 256},
        {"one pixel per cell", 300, 260, 300, 260},
        {"large grid sampled", 4096, 1024, 2048, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DoubleGrid dtm = Slope(c.rows, c.cols);
        const CBitmapEx bitmap = DrawDtmPicture(dtm, GeometryOf(dtm));
        // Only lower bounds, which leave the legend free to take more room than this.
        EXPECT_GE(bitmap.GetWidth(), kMargin + c.mapWidth + kMargin + 20);
        EXPECT_GE(bitmap.GetHeight(), kMargin + c.mapHeight + kMargin + kGlyphHeight * 2);
        // The map ends where the margin before the legend begins.
        EXPECT_NE(ScreenPixel(bitmap, kMargin + c.mapWidth - 1, kMargin), 0xFFFFFFu);
        EXPECT_EQ(ScreenPixel(bitmap, kMargin + c.mapWidth, kMargin), 0xFFFFFFu);
        EXPECT_NE(ScreenPixel(bitmap, kMargin, kMargin + c.mapHeight - 1), 0xFFFFFFu);
    }
}

TEST(DrawDtmPicture, NorthUpAndGapsInGrey)
{
    // 3 rows along X, 2 columns along Y: the gap at (0, 1) is the west of the north line, the gap at
    // (2, 0) the east of the south line.
    DoubleGrid dtm = Slope(3, 2);
    dtm[0][1] = kNaN;
    dtm[2][0] = kNaN;
    const CBitmapEx bitmap = DrawDtmPicture(dtm, GeometryOf(dtm));
    const int cell = 256 / 3; // pixels per cell
    auto at = [&](int ix, int line) {
        return ScreenPixel(bitmap, kMargin + ix * cell + cell / 2, kMargin + line * cell + cell / 2);
    };
    EXPECT_EQ(at(0, 0), kNoDataColour);
    EXPECT_EQ(at(2, 1), kNoDataColour);
    EXPECT_NE(at(0, 1), kNoDataColour);
    EXPECT_NE(at(2, 0), kNoDataColour);
    EXPECT_NE(at(1, 0), kNoDataColour);
}

TEST(DrawDtmPicture, DifferentDtmsDifferentPictures)
{
    const DoubleGrid a = Slope(40, 30);
    DoubleGrid b = a;
    // Raises 113.75 to 118.75, still inside the grid's range of 100 to 126.75. The lowest and
    // highest heights stay the same, so the pictures must differ through the changed cell.
    b[20][15] += 5.0;
    const CBitmapEx pa = DrawDtmPicture(a, GeometryOf(a));
    const CBitmapEx pb = DrawDtmPicture(b, GeometryOf(b));
    const CBitmapEx again = DrawDtmPicture(a, GeometryOf(a));
    EXPECT_EQ(EncodePng(pa), EncodePng(again));
    EXPECT_NE(EncodePng(pa), EncodePng(pb));
    // A flat DTM and one of all gaps still draw (one colour, no legend numbers).
    const DoubleGrid flat(5, 5, 7.0);
    const DoubleGrid gaps(5, 5, kNaN);
    EXPECT_NE(EncodePng(DrawDtmPicture(flat, GeometryOf(flat))),
              EncodePng(DrawDtmPicture(gaps, GeometryOf(gaps))));
}

// Every label names the file's unit: the heights the vertical one (the picture widens by the glyphs
// of a longer unit), the scale bar the horizontal one; an unknown unit keeps the metres it is taken as.
TEST(DrawDtmPicture, LabelsSayTheUnits)
{
    using las::FileUnits;
    using las::LengthUnit;
    const DoubleGrid dtm = Slope(6, 4);
    const CBitmapEx metres =
        DrawDtmPicture(dtm, GeometryOf(dtm), FileUnits{LengthUnit::Metre, LengthUnit::Metre});
    const int glyph = (kGlyphWidth + kGlyphSpacing) * 2;
    struct Case {
        const char* name;
        FileUnits units;
        int extraWidth; // of the legend's labels, beside " m"
        bool sameAsMetres;
    };
    const Case cases[] = {
        {"unknown", FileUnits{}, 0, true},
        {"feet", FileUnits{LengthUnit::Foot, LengthUnit::Foot}, glyph, false},
        {"US survey feet", FileUnits{LengthUnit::UsSurveyFoot, LengthUnit::UsSurveyFoot}, 4 * glyph, false},
        {"metres over US feet", FileUnits{LengthUnit::Metre, LengthUnit::UsSurveyFoot}, 4 * glyph, false},
        {"feet over metres: only the scale bar changes", FileUnits{LengthUnit::Foot, LengthUnit::Metre}, 0,
         false},
        {"geographic: the bar in degrees", FileUnits{LengthUnit::Unknown, LengthUnit::Unknown, true}, 0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CBitmapEx picture = DrawDtmPicture(dtm, GeometryOf(dtm), c.units);
        EXPECT_EQ(picture.GetWidth(), metres.GetWidth() + c.extraWidth);
        EXPECT_EQ(picture.GetHeight(), metres.GetHeight());
        EXPECT_EQ(EncodePng(picture) == EncodePng(metres), c.sameAsMetres);
    }
}

TEST(DrawDtmPicture, InvalidLayoutsAreRefused)
{
    const DoubleGrid dtm(3, 2, 1.0);
    EXPECT_THROW(DrawDtmPicture(DoubleGrid(), GridGeometry{}), grid::CCoreException);
    // Rows and columns swapped: the cell count matches, the shape does not.
    EXPECT_THROW(DrawDtmPicture(dtm, GridGeometry{0.0, 0.0, 1.0, 2, 3}), grid::CCoreException);
    EXPECT_THROW(DrawDtmPicture(dtm, GridGeometry{0.0, 0.0, 0.0, 3, 2}), grid::CCoreException);
}

TEST(WriteDtmPicture, PngOfThePictureSize)
{
    las::test::CTempDir dir;
    const std::string path = (dir.path() / "dtm.png").string();
    const DoubleGrid dtm = Slope(12, 7);
    WriteDtmPicture(dtm, GeometryOf(dtm, 0.5), path);
    const las::test::Bytes png = las::test::ReadFileBytes(path);
    const CBitmapEx bitmap = DrawDtmPicture(dtm, GeometryOf(dtm, 0.5));
    // The reads below reach byte 23, the end of the height field, so a shorter file must stop the
    // test here.
    ASSERT_GT(png.size(), 24u);
    // After the 8-byte signature and the 4-byte chunk length comes the chunk type, then width at
    // 16 and height at 20.
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    auto big = [&](std::size_t at) {
        return static_cast<std::uint32_t>(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    };
    EXPECT_EQ(big(16), static_cast<std::uint32_t>(bitmap.GetWidth()));
    EXPECT_EQ(big(20), static_cast<std::uint32_t>(bitmap.GetHeight()));
    EXPECT_EQ(png, EncodePng(bitmap));
    // The picture must be the only file in the folder, with nothing else left beside it.
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"dtm.png"});
}

TEST(BitmapFont, WidthsAndInk)
{
    EXPECT_EQ(TextWidth("", 2), 0);
    EXPECT_EQ(TextWidth("1", 1), 5);
    // Six characters: five advances of 6 pixels plus a last glyph of 5 without a gap make 35,
    // doubled by the scale to 70.
    EXPECT_EQ(TextWidth("-1.5 m", 2), (6 * 5 + 5) * 2);
    CBitmapEx bitmap;
    bitmap.Create(40, 10);
    // Thirteen characters need 77 pixels but the bitmap has 40, so this also runs past the right
    // edge.
    DrawText(bitmap, 0, 0, "0123456789.-m", 0xFFFFFF, 1);
    DrawText(bitmap, 100, 100, "1", 0xFFFFFF, 3); // outside: skipped
    int lit = 0;
    for (int c = 0; c < 6; ++c) {
        for (int r = 0; r < 10; ++r) {
            lit += bitmap.GetPixel(r, c) != 0;
        }
    }
    EXPECT_GT(lit, 10); // the 0 and the start of the 1
    EXPECT_EQ(bitmap.GetPixel(0, 0),
              0u); // below the glyphs (rows 0 to 2 of the bitmap are screen rows 7 to 9)
}

} // namespace
} // namespace plenmark::view
