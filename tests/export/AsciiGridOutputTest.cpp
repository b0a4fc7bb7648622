/*
 * Pins the text WriteDtmAsciiGrid produces and the pixel order it shares with NorthUpTransform and
 * PixelValue. Grid rows run along X from the west and columns along Y from the south, while the
 * output starts with the north line, so most grids here have unequal sides to expose a swap or a
 * missing flip. The stream overload is held against literal text, and the file overload against
 * the stream's result. Bad layouts and failed writes must end in a CCoreException.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "export/AsciiGridOutput.h"
#include "export/RasterLayout.h"
#include "grid/CCoreException.h"
#include "support/GridTestSupport.h"
#include "support/LasTestSupport.h"

namespace plenmark::output {
namespace {

using grid::DoubleGrid;
using grid::GridGeometry;
using las::test::CTempDir;
using test::MakeGrid;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Takes the cell counts from the grid itself, rows along X first, so the geometry fits it. The
// refusal test writes its geometries by hand to get a mismatch.
GridGeometry GeometryOf(const DoubleGrid& dtm, double minX, double minY, double cellSize)
{
    return {minX, minY, cellSize, dtm.rows(), dtm.cols()};
}

std::string AsciiOf(const DoubleGrid& dtm, const GridGeometry& geometry)
{
    std::ostringstream out;
    WriteDtmAsciiGrid(dtm, geometry, out);
    return out.str();
}

TEST(WriteDtmAsciiGrid, HeaderThenLinesNorthToSouth)
{
    struct Case {
        const char* name;
        std::vector<std::vector<double>> rows; // grid rows run along X
        double minX, minY, cellSize;
        // The complete text, down to the last line break. Numbers carry just the digits they need:
        // 100 has no decimals, but 848935.2000000001 keeps all sixteen digits, as 848935.2 is
        // another double.
        std::string expected;
    };
    const Case cases[] = {
        {"3 rows along X, 2 columns along Y: 3 columns and 2 lines, the north line (iy = 1) first",
         {{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}},
         100.0,
         200.5,
         2.0,
         "ncols 3\nnrows 2\nxllcorner 100\nyllcorner 200.5\ncellsize 2\nNODATA_value -9999\n"
         "2 4 6\n1 3 5\n"},
        {"1 x 1",
         {{406.95013991846565}},
         636001.76,
         848935.2000000001,
         2.45422963658473,
         "ncols 1\nnrows 1\nxllcorner 636001.76\nyllcorner 848935.2000000001\ncellsize 2.45422963658473\n"
         "NODATA_value -9999\n406.95013991846565\n"},
        {"1 x 3: one column",
         {{1.5, -2.25, 0.1}},
         0.0,
         0.0,
         0.5,
         "ncols 1\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 0.5\nNODATA_value -9999\n0.1\n-2.25\n1.5\n"},
        {"not finite heights are NODATA",
         {{kNaN, kInf}, {-kInf, 7.0}},
         -10.0,
         -20.0,
         1.0,
         "ncols 2\nnrows 2\nxllcorner -10\nyllcorner -20\ncellsize 1\nNODATA_value -9999\n"
         "-9999 7\n-9999 -9999\n"},
    };
    for (const Case& c : cases) {
        const DoubleGrid dtm = MakeGrid(c.rows);
        // In the last case the north line takes the second value of each row, infinity and 7, and
        // so reads "-9999 7".
        EXPECT_EQ(AsciiOf(dtm, GeometryOf(dtm, c.minX, c.minY, c.cellSize)), c.expected) << c.name;
    }
}

TEST(WriteDtmAsciiGrid, EveryValueReadsBackAsTheSameDouble)
{
    // The fixed seed repeats the same heights on each run, and 5 by 8 cells keep the two
    // directions apart.
    std::mt19937 random(7);
    const DoubleGrid dtm = test::RandomGrid(5, 8, random, -50.0, 3000.0);
    std::istringstream in(AsciiOf(dtm, GeometryOf(dtm, 1.0, 2.0, 0.3)));
    std::string key;
    double value = 0.0;
    // Skips the six header pairs of key and number, from ncols to NODATA_value.
    for (int i = 0; i < 6; ++i) {
        in >> key >> value;
    }
    for (int py = 0; py < dtm.cols(); ++py) {
        for (int px = 0; px < dtm.rows(); ++px) {
            ASSERT_TRUE(in >> value);
            // Lines count from the north, so py = 0 is column 7 of the grid and py = 7 is column
            // 0. Exact equality requires enough digits for a lossless round trip.
            EXPECT_EQ(value, dtm[px][dtm.cols() - 1 - py]) << px << ", " << py;
        }
    }
    // After the 40 heights nothing readable may follow.
    EXPECT_FALSE(in >> value);
}

TEST(WriteDtmAsciiGrid, InvalidLayoutsAreRefused)
{
    const DoubleGrid dtm(3, 2, 1.0);
    struct Case {
        const char* name;
        DoubleGrid grid;
        GridGeometry geometry;
    };
    // Each case after the first spoils one property of an otherwise valid 3 by 2 layout. NaN has
    // its own case because a plain test for cellSize <= 0 is false for it.
    const Case cases[] = {
        {"empty grid", DoubleGrid(), {0.0, 0.0, 1.0, 0, 0}},
        {"geometry transposed", dtm, {0.0, 0.0, 1.0, 2, 3}},
        {"cell size 0", dtm, {0.0, 0.0, 0.0, 3, 2}},
        {"cell size NaN", dtm, {0.0, 0.0, kNaN, 3, 2}},
        {"cell size negative", dtm, {0.0, 0.0, -1.0, 3, 2}},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        EXPECT_THROW(WriteDtmAsciiGrid(c.grid, c.geometry, out), grid::CCoreException) << c.name;
        // The refusal has to come before the first header character, so that a caller's stream
        // stays untouched.
        EXPECT_TRUE(out.str().empty()) << c.name;
    }
}

TEST(WriteDtmAsciiGrid, FailingStreamThrows)
{
    // 1600 values of seven characters each, separator included, make about 11200 characters, far
    // beyond the 300 given to the buffer.
    const DoubleGrid dtm(40, 40, 123.25);
    las::test::CFailingStreamBuf buffer(300);
    std::ostream out(&buffer);
    // A standard stream only sets its error state by default, so the writer has to look at that
    // state and throw.
    EXPECT_THROW(WriteDtmAsciiGrid(dtm, GeometryOf(dtm, 0.0, 0.0, 1.0), out), grid::CCoreException);
}

TEST(WriteDtmAsciiGrid, FileReplacesTargetOnlyWhenComplete)
{
    CTempDir dir;
    const std::string path = (dir.path() / "dtm.asc").string();
    {
        // The temporary stream closes at the end of the statement, so the old content is on disk
        // before the grid is written.
        std::ofstream(path) << "old";
    }
    const DoubleGrid dtm = MakeGrid<double>({{1.0, 2.0}, {3.0, 4.0}});
    WriteDtmAsciiGrid(dtm, GeometryOf(dtm, 0.0, 0.0, 1.0), path);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, AsciiOf(dtm, GeometryOf(dtm, 0.0, 0.0, 1.0)));
    // The directory listing also proves that no intermediate file stays behind.
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"dtm.asc"});

    // A refused layout leaves the target as it was and nothing beside it.
    EXPECT_THROW(WriteDtmAsciiGrid(DoubleGrid(), GridGeometry{}, path), grid::CCoreException);
    std::ifstream again(path);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), text);
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"dtm.asc"});
}

TEST(NorthUpTransform, OriginAtTheUpperLeftCornerAndPixelsOfTheCellSize)
{
    // The top edge lies 3 cells of 2.5 above minY: 20 + 7.5 = 27.5. Y falls by 2.5 per pixel line,
    // hence the negative last entry.
    const GridGeometry geometry{10.0, 20.0, 2.5, 4, 3};
    const std::array<double, 6> expected = {10.0, 2.5, 0.0, 27.5, 0.0, -2.5};
    EXPECT_EQ(NorthUpTransform(geometry), expected);
    // PixelValue takes the column from the west, then the line from the north: (0, 0) is dtm[0][2]
    // and (1, 2) is dtm[1][0].
    const DoubleGrid dtm = MakeGrid<double>({{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}});
    EXPECT_EQ(PixelValue(dtm, 0, 0), 3.0); // west, north
    EXPECT_EQ(PixelValue(dtm, 1, 2), 4.0); // east, south
}

} // namespace
} // namespace plenmark::output
