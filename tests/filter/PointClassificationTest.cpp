#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <filesystem>
#include <string>

#include "filter/CellHeight.h"
#include "filter/Morphology.h"
#include "filter/PointClassification.h"
#include "grid/GridUtilities.h"
#include "las/ClassCodes.h"
#include "model/CLidarModel.h"
#include "model/CoreOperations.h"
#include "model/Gridding.h"
#include "reference/CellHeightReference.h"
#include "support/ModelTestSupport.h"
#include "support/RealData.h"

namespace plenmark::filter {
namespace {

using test::CloudSpec;

// The classification of a working model's cloud against its own grids.
bool ClassifyModelPoints(model::CLidarModel& model, double b)
{
    return ClassifyPoints(model, model.m_filter, model.m_xyzGrid, model.Geometry(), b);
}

// A flat field of 6 x 4 cells of size 1 at height 100, every cell ground, with the record of cell
// (ix, iy) at index ix * 4 + iy.
std::unique_ptr<model::CLidarModel> FlatGround(double raisedNeighbour = 0.0)
{
    CloudSpec spec;
    spec.maxX = 5.0;
    spec.maxY = 3.0;
    for (int x = 0; x <= 5; ++x) {
        for (int y = 0; y <= 3; ++y) {
            spec.points.push_back({static_cast<double>(x), static_cast<double>(y), 100.0});
        }
    }
    spec.points[3 * 4 + 1].z += raisedNeighbour;
    auto model = test::MakeCloud(spec);
    model::GridLowestPoints(*model, 1.0);
    model->m_filter.m_classes.assign(model->m_xyzGrid.rows(), model->m_xyzGrid.cols(), 2);
    return model;
}

// Moves the record of cell (2, 1) to height z after gridding, so that the DTM stays as it was.
las::LASPoint& ProbePoint(model::CLidarModel& model, double z)
{
    las::LASPoint& point = *model.GetPointList()[2 * 4 + 1];
    point.SetZ(static_cast<std::int32_t>(std::lround(z / model.GetHeader()->zScaleFactor)));
    return point;
}

TEST(ClassifyPoints, JudgesTheHeightAboveOrBelowTheDtmAgainstTheTolerance)
{
    struct Case {
        const char* name;
        double raisedNeighbour;
        double z;
        double b;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {"on the DTM", 0.0, 100.0, 0.25, 2},
        {"0.5 above, b 0.25", 0.0, 100.5, 0.25, 1},
        {"exactly b above", 0.0, 100.25, 0.25, 2},
        {"a hundredth more than b above", 0.0, 100.26, 0.25, 1},
        {"0.5 above, b 0.75", 0.0, 100.5, 0.75, 2},
        {"0.3 below, b 0.25", 0.0, 99.7, 0.25, 1},
        {"0.6 above on a slope rising 0.5", 0.5, 100.6, 0.25, 2},
        {"0.8 above on a slope rising 0.5", 0.5, 100.8, 0.25, 1},
    };
    for (const Case& c : cases) {
        auto model = FlatGround(c.raisedNeighbour);
        las::LASPoint& probe = ProbePoint(*model, c.z);
        // A withheld point of class 9: the whole byte is replaced.
        probe.SetClassification(0x89);
        const grid::DoubleGrid surface = model->m_surface;
        ASSERT_TRUE(ClassifyModelPoints(*model, c.b));
        EXPECT_EQ(probe.GetClassification(), c.expected) << c.name;
        // Every other point lies on its cell's DTM height.
        EXPECT_EQ(model->GetPointList()[0]->GetClassification(), 2) << c.name;
        EXPECT_EQ(model->m_surface, surface) << c.name;
        EXPECT_EQ(model->m_filter.m_dtmWork.rows(), 6) << c.name;
    }
}

TEST(ClassifyPoints, WithoutCellClassesNothingChanges)
{
    auto model = FlatGround();
    model->m_filter.m_classes.clear();
    model->GetPointList()[0]->SetClassification(0x89);
    EXPECT_FALSE(ClassifyModelPoints(*model, 0.25));
    EXPECT_EQ(model->GetPointList()[0]->GetClassification(), 0x89);
    EXPECT_TRUE(model->m_filter.m_dtmWork.empty());
}

TEST(ClassifyPoints, RunningTwiceGivesTheSameClasses)
{
    auto model = FlatGround(0.5);
    ProbePoint(*model, 100.7);
    model->m_filter.m_classes[4][2] = 1;
    ASSERT_TRUE(ClassifyModelPoints(*model, 0.25));
    std::vector<std::uint8_t> first;
    for (const las::LASPoint* point : model->GetPointList()) {
        first.push_back(point->GetClassification());
    }
    ASSERT_TRUE(ClassifyModelPoints(*model, 0.25));
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(model->GetPointList()[i]->GetClassification(), first[i]) << i;
    }
}

// Points are judged on their cell's DTM height and a bound of the estimate's distance from it wherever
// that decides, else on the estimate: on real files, at two tolerances (one near many points), every
// point gets the class of the plain estimate of its cell, computed one point at a time.
TEST(ClassifyPoints, RealFilesGetTheClassesOfThePlainEstimate)
{
    PLENMARK_REQUIRE_REAL_DATA();
    int compared = 0;
    for (const std::string& path : test::RealLasFiles()) {
        for (const double b : {0.25, 0.0}) {
            model::CLidarModel model;
            try {
                model::LoadLas(model, path);
            } catch (const std::exception&) {
                continue; // files the pipeline refuses are tested elsewhere
            }
            model::FilterSurface(model, 20.0, 0.05, 0.15);
            model::ClassifyPoints(model, b);
            const grid::DoubleGrid& dtm = model.m_filter.m_dtmWork;
            grid::Point3DGrid withDtm = model.m_xyzGrid;
            grid::CopyGridToZ(dtm, withDtm);
            grid::DoubleGrid tolerance = dtm;
            DilateSquare(tolerance);
            const las::LASHeader& header = *model.GetHeader();
            const grid::GridGeometry geometry = model.Geometry();
            for (const las::LASPoint* point : model.GetPointList()) {
                const double x = grid::WorldCoordinate(point->GetX(), header.xScaleFactor, header.xOffset);
                const double y = grid::WorldCoordinate(point->GetY(), header.yScaleFactor, header.yOffset);
                const double z = grid::WorldCoordinate(point->GetZ(), header.zScaleFactor, header.zOffset);
                const int r = geometry.Row(x);
                const int c = geometry.Col(y);
                grid::Point3D estimate;
                reference::EstimateCellHeight(withDtm, r, c, estimate, 0.25);
                const double t = tolerance[r][c] - dtm[r][c] + b;
                const std::uint8_t expected =
                    std::fabs(z - estimate.z) > t ? las::kNonGroundClass : las::kGroundClass;
                ASSERT_EQ(point->GetClassification(), expected)
                    << std::filesystem::path(path).filename().string() << ", b " << b << ", cell " << r
                    << ", " << c;
            }
            ++compared;
        }
    }
    EXPECT_GE(compared, 20);
}

} // namespace
} // namespace plenmark::filter
