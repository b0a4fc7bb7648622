#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "grid/CCoreException.h"
#include "grid/GridGeometry.h"
#include "las/CLasException.h"
#include "model/CoreOperations.h"
#include "model/Gridding.h"
#include "support/ModelTestSupport.h"
#include "support/RealData.h"

namespace plenmark::model {
namespace {

using namespace grid;

std::string Name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Reads a file the way Load does; false when the LAS layer refuses it (its own tests cover that).
bool ReadCloud(CLidarModel& model, const std::string& path)
{
    try {
        test::ReadLas(model, path);
        return true;
    } catch (const las::CLasException&) {
        return false;
    }
}

bool HasNoDefinedCellSize(const las::LASHeader& header)
{
    // The comparisons are negated so that a NaN bound also counts as no extent; written as maxX <=
    // minX, NaN would slip through.
    return header.numberOfPointRecords == 0 || !(header.maxX > header.minX) || !(header.maxY > header.minY);
}

TEST(RealFiles, EveryReadableFileGridsOrIsRefusedWithItsReason)
{
    PLENMARK_REQUIRE_REAL_DATA();
    int gridded = 0;
    for (const std::string& path : test::RealLasFiles()) {
        CLidarModel model;
        if (!ReadCloud(model, path)) {
            continue;
        }
        const las::LASHeader header = *model.GetHeader();
        GriddingStats stats;
        try {
            stats = GridLowestPoints(model, 0.0);
        } catch (const CCoreException& error) {
            const std::string text = error.what();
            EXPECT_TRUE(HasNoDefinedCellSize(header)) << Name(path) << ": " << text;
            EXPECT_TRUE(text.find("no points") != std::string::npos ||
                        text.find("no extent") != std::string::npos)
                << Name(path) << ": " << text;
            continue;
        }
        ++gridded;
        const double cs = model.m_cellSize;
        // Over the header's box, or where points lie outside it over the union of both.
        const grid::Extent& box = stats.gridBox;
        if (stats.pointsOutside == 0) {
            EXPECT_EQ(box.minX, header.minX);
            EXPECT_EQ(box.maxX, header.maxX);
            EXPECT_EQ(box.minY, header.minY);
            EXPECT_EQ(box.maxY, header.maxY);
        } else {
            EXPECT_TRUE(box.minX <= header.minX && box.maxX >= header.maxX) << Name(path);
        }
        ASSERT_EQ(model.m_xyzGrid.rows(), static_cast<int>(CellCount(box.maxX - box.minX, cs))) << Name(path);
        ASSERT_EQ(model.m_xyzGrid.cols(), static_cast<int>(CellCount(box.maxY - box.minY, cs))) << Name(path);
        // A grid is 8-connected as a whole, so every cell without a point of its own has been filled.
        for (int r = 0; r < model.m_xyzGrid.rows(); ++r) {
            for (int c = 0; c < model.m_xyzGrid.cols(); ++c) {
                if (model.m_cellPoints[r][c] == las::kNoPoint) {
                    ASSERT_EQ(model.m_xyzGrid[r][c].x, ToSingle(CellCentre(box.minX, r, cs))) << Name(path);
                    ASSERT_EQ(model.m_xyzGrid[r][c].y, ToSingle(CellCentre(box.minY, c, cs))) << Name(path);
                }
                ASSERT_TRUE(std::isfinite(model.m_surface[r][c])) << Name(path);
                ASSERT_EQ(model.m_labels[r][c], 0) << Name(path);
            }
        }
    }
    EXPECT_GE(gridded, 20);
}

// What the tests need from one finished run: the fraction of points classified as ground, and the
// lowest and highest point in world heights.
struct ChainResult {
    double groundShare = 0.0;
    double lowestPoint = 0.0;
    double highestPoint = 0.0;
};

// The whole job with the page's defaults: load, filter, classify the points, generate the DTM.
ChainResult RunChain(CLidarModel& model, const std::string& path)
{
    LoadLas(model, path);
    for (int label : model.m_labels) {
        EXPECT_TRUE(label == 0 || label == 1) << Name(path);
    }
    for (std::size_t i = 0; i < model.m_surface.size(); ++i) {
        EXPECT_EQ(model.m_xyzGrid.data()[i].z, model.m_surface.data()[i]) << Name(path);
    }
    EXPECT_NO_THROW(FilterSurface(model, 50.0, 0.05, 0.15));
    EXPECT_NO_THROW(ClassifyPoints(model, 0.25));
    EXPECT_NO_THROW(GenerateDtm(model, 0.05, 0.15));

    ChainResult result;
    result.lowestPoint = std::numeric_limits<double>::infinity();
    result.highestPoint = -result.lowestPoint;
    const las::LASHeader& header = *model.GetHeader();
    std::size_t ground = 0;
    for (const las::LASPoint* point : model.GetPointList()) {
        const std::uint8_t code = point->GetClassification();
        EXPECT_TRUE(code == 1 || code == 2);
        ground += code == 2;
        const double z = WorldCoordinate(point->GetZ(), header.zScaleFactor, header.zOffset);
        result.lowestPoint = std::min(result.lowestPoint, z);
        result.highestPoint = std::max(result.highestPoint, z);
    }
    result.groundShare = static_cast<double>(ground) / model.GetPointList().size();
    return result;
}

TEST(RealFiles, TheWholeChainRunsOnEveryFileThatGrids)
{
    PLENMARK_REQUIRE_REAL_DATA();
    int ran = 0;
    for (const std::string& path : test::RealLasFiles()) {
        CLidarModel probe;
        if (!ReadCloud(probe, path) || HasNoDefinedCellSize(*probe.GetHeader())) {
            continue;
        }
        CLidarModel model;
        const ChainResult result = RunChain(model, path);
        ++ran;
        // The DTM interpolates between point heights; it never leaves their range but for the rounding of
        // a weighted mean.
        const double slack =
            1e-9 * std::max(1.0, std::fabs(result.highestPoint) + std::fabs(result.lowestPoint));
        for (const double z : model.m_surface) {
            ASSERT_GE(z, result.lowestPoint - slack) << Name(path);
            ASSERT_LE(z, result.highestPoint + slack) << Name(path);
        }
    }
    EXPECT_GE(ran, 20);
}

TEST(RealFiles, AerialTilesGetAPlausibleShareOfGround)
{
    PLENMARK_REQUIRE_REAL_DATA();
    // Real airborne tiles of open terrain, town and forest. hexbin-crop's own classification has 92 %
    // ground, so the upper bound leaves room for bare terrain.
    const char* tiles[] = {"las12_fmt1_Topography.las", "las12_fmt3_autzen_trim.las",
                           "las12_fmt1_MixedConifer_rl36.las", "las12_fmt1_hexbin-crop.las",
                           "las12_fmt3_autzen-thin_novlr_gap108.las"};
    for (const char* tile : tiles) {
        CLidarModel model;
        const ChainResult result = RunChain(model, test::DataDir() + "/" + tile);
        EXPECT_GE(result.groundShare, 0.20) << tile;
        EXPECT_LE(result.groundShare, 0.95) << tile;
    }
}

TEST(LoadLas, AFailedLoadLeavesTheModelEmpty)
{
    PLENMARK_REQUIRE_REAL_DATA();
    CLidarModel model;
    LoadLas(model, test::DataDir() + "/las12_fmt1_Topography.las");
    ASSERT_FALSE(model.m_xyzGrid.empty());
    for (const char* broken : {"las12_fmt3_no-points.las", "las12_fmt3_bad_vlr_count.las", "missing.las"}) {
        EXPECT_ANY_THROW(LoadLas(model, test::DataDir() + "/" + broken)) << broken;
        EXPECT_EQ(model.GetHeader(), nullptr) << broken;
        EXPECT_TRUE(model.GetPointList().empty()) << broken;
        EXPECT_TRUE(model.m_xyzGrid.empty() && model.m_surface.empty() && model.m_labels.empty()) << broken;
        EXPECT_TRUE(model.m_cellPoints.empty()) << broken;
    }
}

} // namespace
} // namespace plenmark::model
