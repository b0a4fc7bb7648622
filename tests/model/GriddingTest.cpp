#include <gtest/gtest.h>

#include <cmath>

#include "grid/CCoreException.h"
#include "model/Gridding.h"
#include "model/MemoryBudget.h"
#include "support/ModelTestSupport.h"

namespace plenmark::model {
namespace {

using namespace grid;

using test::CloudSpec;
using test::MakeCloud;

// Points on the integer positions of a 5 x 4 field (rows along X), one per cell with a cell size of 1.
CloudSpec Field(double height)
{
    CloudSpec spec;
    spec.maxX = 4.0;
    spec.maxY = 3.0;
    for (int x = 0; x <= 4; ++x) {
        for (int y = 0; y <= 3; ++y) {
            spec.points.push_back({static_cast<double>(x), static_cast<double>(y), height});
        }
    }
    return spec;
}

TEST(Gridding, CellSizeIsTheMeanSpacingUnlessTheMinimumIsLarger)
{
    // 4 points over 8 x 2 units: density 0.25, spacing exactly 2.
    CloudSpec spec;
    spec.maxX = 8.0;
    spec.maxY = 2.0;
    spec.points = {{0, 0, 1}, {8, 2, 1}, {3, 1, 1}, {5, 1, 1}};
    struct Case {
        double minCellSize;
        double cellSize;
        int rows;
        int cols;
    };
    for (const Case c :
         {Case{0.0, 2.0, 5, 2}, Case{1.0, 2.0, 5, 2}, Case{2.0, 2.0, 5, 2}, Case{3.0, 3.0, 3, 1}}) {
        auto model = MakeCloud(spec);
        GridLowestPoints(*model, c.minCellSize);
        EXPECT_EQ(model->m_cellSize, c.cellSize) << c.minCellSize;
        EXPECT_EQ(model->m_xyzGrid.rows(), c.rows) << c.minCellSize;
        EXPECT_EQ(model->m_xyzGrid.cols(), c.cols) << c.minCellSize;
        EXPECT_EQ(model->m_surface.rows(), c.rows);
        EXPECT_EQ(model->m_labels.cols(), c.cols);
    }
}

TEST(Gridding, KeepsTheLowestPointWithTheFirstPointsPosition)
{
    CloudSpec spec = Field(10.0);
    const std::size_t first = spec.points.size();
    // Cell (2, 1): a higher point, then a lower one, then one of equal height; cell (3, 2): a tie.
    spec.points.push_back({2.25, 1.25, 4.0});
    spec.points.push_back({2.5, 1.5, 4.0});
    spec.points.push_back({3.5, 2.5, 10.0});
    // On Max X and Max Y and just below them: in the edge cells, as low points that win them.
    spec.points.push_back({4.0, 3.0, 1.0});
    spec.points.push_back({0.0, 0.0, 1.0});
    auto model = MakeCloud(spec);
    GridLowestPoints(*model, 1.0);

    const auto& points = model->GetPointList();
    EXPECT_EQ(model->m_xyzGrid[2][1], (Point3D{2.0, 1.0, 4.0}));
    EXPECT_EQ(points[model->m_cellPoints[2][1]], points[first]);
    EXPECT_EQ(model->m_xyzGrid[3][2], (Point3D{3.0, 2.0, 10.0}));
    EXPECT_EQ(points[model->m_cellPoints[3][2]], points[3 * 4 + 2]);
    EXPECT_EQ(points[model->m_cellPoints[4][3]], points[first + 3]);
    EXPECT_EQ(points[model->m_cellPoints[0][0]], points[first + 4]);
    for (int label : model->m_labels) {
        EXPECT_EQ(label, 0);
    }
}

TEST(Gridding, FillsEmptyCellsAtTheirCentres)
{
    CloudSpec spec = Field(10.0);
    // Leave cell (1, 2) empty.
    spec.points.erase(spec.points.begin() + 1 * 4 + 2);
    auto model = MakeCloud(spec);
    GridLowestPoints(*model, 1.0);
    EXPECT_EQ(model->m_cellPoints[1][2], las::kNoPoint);
    EXPECT_EQ(model->m_xyzGrid[1][2], (Point3D{1.5, 2.5, 10.0}));
    EXPECT_EQ(model->m_surface[1][2], 10.0);
}

TEST(Gridding, ClipsOnlySpikesMoreThanThirtyAboveTheirOpening)
{
    for (const auto& [spike, clipped] : {std::pair{130.0, false}, std::pair{130.01, true}}) {
        CloudSpec spec = Field(100.0);
        spec.points[2 * 4 + 1].z = spike;
        auto model = MakeCloud(spec);
        GridLowestPoints(*model, 1.0);
        EXPECT_EQ(model->m_surface[2][1], clipped ? 100.0 : spike) << spike;
        // The point grid keeps the spike until surface preparation writes the surface back.
        EXPECT_EQ(model->m_xyzGrid[2][1].z, static_cast<float>(spike));
    }
}

TEST(Gridding, CoordinatesAreSinglePrecision)
{
    CloudSpec spec;
    spec.scale = 0.001;
    spec.offsetX = 500000.0;
    spec.offsetY = 5000000.0;
    spec.minX = 500000.0;
    spec.maxX = 500010.0;
    spec.minY = 5000000.0;
    spec.maxY = 5000010.0;
    spec.points = {{500000.123, 5000000.3, 200.001}, {500010.0, 5000010.0, 200.0}};
    auto model = MakeCloud(spec);
    GridLowestPoints(*model, 0.0);
    const Point3D& cell = model->m_xyzGrid[0][0];
    // Floats near 500000 step by 1/32, near 5000000 by 1/2.
    EXPECT_EQ(cell.x, 500000.125);
    EXPECT_EQ(cell.y, 5000000.5);
    EXPECT_EQ(cell.z, static_cast<double>(200.001f));
}

// Points outside the header's box widen the grid to the union of both and are counted; a sound header
// keeps its box, also for points that single precision rounds a little past Min or Max.
TEST(Gridding, PointsOutsideTheHeadersBoxWidenTheGrid)
{
    struct Case {
        const char* name;
        double minX, maxX, minY, maxY; // the header's box
        std::size_t outside;
        grid::Extent grid; // Min X, Min Y, Max X, Max Y
    };
    // The field's points span 0 ... 4 x 0 ... 3.
    const Case cases[] = {
        {"sound", 0, 4, 0, 3, 0, {0, 0, 4, 3}},
        {"wider than the points", -1, 5, -2, 3, 0, {-1, -2, 5, 3}},
        {"a fifth of the points", 0, 0.4, 0, 3, 16, {0, 0, 4, 3}},
        {"beyond in Y only", -1, 4, 1, 2, 10, {-1, 0, 4, 3}},
        {"no extent at all", 2, 2, 1, 1, 19, {0, 0, 4, 3}},
        {"inverted", 0, -4, 0, 3, 20, {0, 0, 4, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudSpec spec = Field(10.0);
        spec.minX = c.minX;
        spec.maxX = c.maxX;
        spec.minY = c.minY;
        spec.maxY = c.maxY;
        auto model = MakeCloud(spec);
        const GriddingStats stats = GridLowestPoints(*model, 1.0);
        EXPECT_EQ(stats.pointsOutside, c.outside);
        EXPECT_EQ(stats.points, 20u);
        EXPECT_EQ(stats.headerBox.minX, c.minX);
        EXPECT_EQ(stats.headerBox.maxX, c.maxX);
        EXPECT_EQ(stats.gridBox.minX, c.grid.minX);
        EXPECT_EQ(stats.gridBox.maxX, c.grid.maxX);
        EXPECT_EQ(stats.gridBox.minY, c.grid.minY);
        EXPECT_EQ(stats.gridBox.maxY, c.grid.maxY);
        // The header stays as read; the grid's geometry has the union's origin.
        EXPECT_EQ(model->GetHeader()->minX, c.minX);
        EXPECT_EQ(model->Geometry().minX, c.grid.minX);
        EXPECT_EQ(model->Geometry().minY, c.grid.minY);
        const double cs = model->m_cellSize;
        EXPECT_EQ(model->m_xyzGrid.rows(), static_cast<int>(CellCount(c.grid.maxX - c.grid.minX, cs)));
        EXPECT_EQ(model->m_xyzGrid.cols(), static_cast<int>(CellCount(c.grid.maxY - c.grid.minY, cs)));
        EXPECT_EQ(stats.cells, model->m_xyzGrid.size());
        // Every point has a cell of its own again: none was clamped onto another.
        EXPECT_EQ(stats.occupiedCells, 20u);
    }
}

// A few points far outside the header's box widen the grid but keep the cells of the points inside it;
// a header that misses most points leaves the density to the box they span.
TEST(Gridding, StraysKeepTheCellSizeOfThePointsInTheHeadersBox)
{
    const double sound = [] {
        auto model = MakeCloud(Field(10.0));
        GridLowestPoints(*model, 0.0);
        return model->m_cellSize;
    }();
    struct Case {
        const char* name;
        std::vector<Point3D> strays;
    };
    const Case cases[] = {
        {"one stray 1 km east", {{1000.0, 1.0, 10.0}}},
        {"one stray 200 m south", {{2.0, -200.0, 10.0}}},
        {"two strays on either side", {{-500.0, 1.0, 10.0}, {800.0, 2.0, 10.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudSpec spec = Field(10.0);
        spec.points.insert(spec.points.end(), c.strays.begin(), c.strays.end());
        auto model = MakeCloud(spec);
        const GriddingStats stats = GridLowestPoints(*model, 0.0);
        EXPECT_EQ(stats.pointsOutside, c.strays.size());
        EXPECT_EQ(model->m_cellSize, sound);
        // The strays still have cells of their own.
        EXPECT_EQ(stats.occupiedCells, 20u + c.strays.size());
    }

    // Most points outside: the header's box is no measure of them.
    CloudSpec spec = Field(10.0);
    spec.maxX = 0.4;
    auto model = MakeCloud(spec);
    GridLowestPoints(*model, 0.0);
    const double dx = 4.0;
    const double dy = 3.0;
    EXPECT_EQ(model->m_cellSize, 1.0 / std::sqrt(20.0 / (dx * dy)));
}

// A coordinate beyond the single-precision range is refused naming the axis and the value, before the
// grid exists.
TEST(Gridding, RefusesCoordinatesBeyondSinglePrecision)
{
    for (const char* axis : {"X", "Y"}) {
        SCOPED_TRACE(axis);
        CloudSpec spec = Field(10.0);
        auto model = MakeCloud(spec);
        las::LASHeader& header = *model->GetHeader();
        (axis[0] == 'X' ? header.xScaleFactor : header.yScaleFactor) = 1e38;
        try {
            GridLowestPoints(*model, 1.0);
            FAIL() << "not refused";
        } catch (const CCoreException& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(std::string("the ") + axis + " coordinate inf"), std::string::npos) << text;
        }
        EXPECT_TRUE(model->m_xyzGrid.empty());
    }
}

// The grid's memory is weighed before anything is allocated.
TEST(Gridding, RefusesAGridBeyondTheMemoryBound)
{
    auto model = MakeCloud(Field(10.0));
    GridLimits limits;
    limits.memoryBytes = 20 * kJobBytesPerCell - 1;
    try {
        GridLowestPoints(*model, 1.0, limits);
        FAIL() << "not refused";
    } catch (const CCoreException& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("The grid of 5 x 4 cells"), std::string::npos) << text;
        EXPECT_NE(text.find("needs about 1.6 KiB"), std::string::npos) << text;
        EXPECT_NE(text.find("only 1.6 KiB are available"), std::string::npos) << text;
    }
    EXPECT_TRUE(model->m_xyzGrid.empty());
    limits.memoryBytes = 20 * kJobBytesPerCell;
    EXPECT_NO_THROW(GridLowestPoints(*model, 1.0, limits));
    limits.maxCells = 19;
    EXPECT_THROW(GridLowestPoints(*model, 1.0, limits), CCoreException);
}

TEST(Gridding, RefusesCloudsWithoutADefinedCellSize)
{
    const double nan = std::nan("");
    struct Case {
        const char* name;
        void (*change)(CloudSpec&);
        const char* message;
    };
    const Case cases[] = {
        {"no points", [](CloudSpec& s) { s.points.clear(); }, "The point cloud has no points."},
        // Neither the header nor the points have an extent.
        {"no X extent",
         [](CloudSpec& s) {
             s.maxX = s.minX;
             for (Point3D& p : s.points) {
                 p.x = s.minX;
             }
         },
         "no extent in X"},
        {"no Y extent",
         [](CloudSpec& s) {
             s.maxY = s.minY;
             for (Point3D& p : s.points) {
                 p.y = s.minY;
             }
         },
         "no extent in Y"},
        {"inverted X with the points on Min X",
         [](CloudSpec& s) {
             s.maxX = -4.0;
             for (Point3D& p : s.points) {
                 p.x = s.minX;
             }
         },
         "no extent in X"},
        {"infinite Y", [](CloudSpec& s) { s.maxY = INFINITY; }, "no extent in Y"},
        {"huge Y extent", [](CloudSpec& s) { s.maxY = 1e300; }, "too large"},
    };
    for (const Case& c : cases) {
        CloudSpec spec = Field(10.0);
        c.change(spec);
        auto model = MakeCloud(spec);
        try {
            GridLowestPoints(*model, 0.0);
            ADD_FAILURE() << c.name << ": not refused";
        } catch (const CCoreException& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.name << ": " << error.what();
        }
        EXPECT_TRUE(model->m_xyzGrid.empty()) << c.name;
    }
    // A zero or NaN scale factor has no world coordinates.
    for (double scale : {0.0, nan}) {
        auto model = MakeCloud(Field(10.0));
        model->GetHeader()->zScaleFactor = scale;
        EXPECT_THROW(GridLowestPoints(*model, 0.0), CCoreException) << scale;
    }
}

} // namespace
} // namespace plenmark::model
