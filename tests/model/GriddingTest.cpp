#include <gtest/gtest.h>

#include <cmath>

#include "grid/CCoreException.h"
#include "model/Gridding.h"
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
    // Outside the header's bounds: clamped into the edge cells, as low points that win them.
    spec.points.push_back({5.7, 3.9, 1.0});
    spec.points.push_back({-0.5, -2.0, 1.0});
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
        {"no X extent", [](CloudSpec& s) { s.maxX = s.minX; }, "no extent in X"},
        {"no Y extent", [](CloudSpec& s) { s.maxY = s.minY; }, "no extent in Y"},
        {"inverted X", [](CloudSpec& s) { s.maxX = -4.0; }, "no extent in X"},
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
