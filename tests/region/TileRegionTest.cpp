#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "grid/CCoreException.h"
#include "las/CLasFile.h"
#include "model/CLidarModel.h"
#include "model/CoreOperations.h"
#include "model/Gridding.h"
#include "region/CellOwnership.h"
#include "region/Neighbours.h"
#include "region/RegionPlan.h"
#include "region/SplitTiles.h"
#include "support/LasTestSupport.h"
#include "support/ModelTestSupport.h"
#include "support/RealData.h"

namespace plenmark::region {
namespace {

namespace fs = std::filesystem;
using grid::Point3D;
using las::test::CTempDir;
using Cloud = test::CloudSpec;
using grid::Extent;
using model::CLidarModel;
using model::GridLattice;
using model::LoadLas;
using test::MakeCloud;

// A cloud of one point per unit square cell centre over [x0, x1] x [y0, y1], heights from a plane.
Cloud Bounds(double x0, double y0, double x1, double y1)
{
    Cloud cloud;
    cloud.minX = x0;
    cloud.maxX = x1;
    cloud.minY = y0;
    cloud.maxY = y1;
    return cloud;
}

Cloud Square(double x0, double y0, double x1, double y1)
{
    Cloud cloud = Bounds(x0, y0, x1, y1);
    for (double x = x0; x <= x1; x += 1.0) {
        for (double y = y0; y <= y1; y += 1.0) {
            cloud.points.push_back({x, y, 100.0 + 0.01 * x});
        }
    }
    return cloud;
}

std::string WriteCloud(const Cloud& cloud, const std::filesystem::path& path)
{
    std::unique_ptr<CLidarModel> model = MakeCloud(cloud);
    model->Write(path.string());
    return path.string();
}

struct LatticeCase {
    const char* name;
    double minX;
    double cellSize;
    bool align;
    double originX;
    int rows;
};

TEST(GridLattice, FixedAndAlignedCellSizes)
{
    // The cloud spans X from minX to 20.5 and Y from 3.25 to 9.25.
    const LatticeCase cases[] = {
        {"fixed size keeps the header's origin", 0.3, 2.0, false, 0.3, 11},
        {"aligned origin snaps down to a multiple", 0.3, 2.0, true, 0.0, 11},
        {"aligned origin below zero snaps down, not to zero", -3.1, 2.0, true, -4.0, 13},
        {"an origin on the lattice stays", 4.0, 0.5, true, 4.0, 34},
    };
    for (const LatticeCase& c : cases) {
        Cloud cloud = Bounds(c.minX, 3.25, 20.5, 9.25);
        cloud.points = {{c.minX, 3.25, 1.0}, {20.5, 9.25, 2.0}, {10.0, 5.0, 0.5}};
        std::unique_ptr<CLidarModel> model = MakeCloud(cloud);
        GridLattice lattice;
        lattice.cellSize = c.cellSize;
        lattice.align = c.align;
        GridLowestPoints(*model, lattice);
        const grid::GridGeometry geometry = model->Geometry();
        EXPECT_EQ(model->m_cellSize, c.cellSize) << c.name;
        EXPECT_EQ(geometry.minX, c.originX) << c.name;
        EXPECT_EQ(geometry.minY, c.align ? std::floor(3.25 / c.cellSize) * c.cellSize : 3.25) << c.name;
        EXPECT_EQ(geometry.rows, c.rows) << c.name;
        // The lowest point lies in the cell of its coordinates on the new lattice.
        EXPECT_EQ(model->m_xyzGrid[geometry.Row(10.0)][geometry.Col(5.0)].z, 0.5) << c.name;
    }
}

struct RegionLatticeCase {
    const char* name;
    double minX; // the box gridded along X; along Y it spans the region
    double maxX;
    bool align;
    double originX;
    int rows;
};

TEST(GridLattice, ATileGridsItsPartOfTheRegionsGridOutToTheRegionsEdge)
{
    // The region spans X from 0.3 to 20.5 and Y from 3.25 to 9.25; cells of 2 lay 11 rows from 0 aligned,
    // from 0.3 not.
    const Extent region{0.3, 3.25, 20.5, 9.25};
    const RegionLatticeCase cases[] = {
        {"inside: the cells from the one holding Min X to the one holding Max X", 6.1, 13.9, true, 6.0, 4},
        {"at the region's edge: out to its last row", 14.0, 20.5, true, 14.0, 4},
        {"short of the edge: up to the cell of Max X", 14.0, 19.2, true, 14.0, 3},
        {"below the region: from its first row", -3.0, 5.0, true, 0.0, 3},
        {"not aligned: the region's own origin", 6.1, 13.9, false, 4.3, 5},
        {"not aligned, at the edge", 14.0, 20.5, false, 12.3, 5},
    };
    for (const RegionLatticeCase& c : cases) {
        Cloud cloud = Bounds(std::max(c.minX, region.minX), region.minY, c.maxX, region.maxY);
        cloud.points = {{cloud.minX, 4.0, 1.0}, {cloud.maxX, 9.0, 2.0}};
        std::unique_ptr<CLidarModel> model = MakeCloud(cloud);
        GridLattice lattice;
        lattice.cellSize = 2.0;
        lattice.align = c.align;
        lattice.extent = Extent{c.minX, region.minY, c.maxX, region.maxY};
        lattice.region = region;
        GridLowestPoints(*model, lattice);
        const grid::GridGeometry geometry = model->Geometry();
        EXPECT_DOUBLE_EQ(geometry.minX, c.originX) << c.name;
        EXPECT_EQ(geometry.rows, c.rows) << c.name;
        EXPECT_DOUBLE_EQ(geometry.minY, c.align ? 2.0 : 3.25) << c.name;
        EXPECT_EQ(geometry.cols, 4) << c.name;
    }
}

TEST(GridLattice, NoOptionsIsLoadsLattice)
{
    const Cloud cloud = Square(0.5, 0.5, 9.5, 5.5);
    std::unique_ptr<CLidarModel> plain = MakeCloud(cloud);
    std::unique_ptr<CLidarModel> viaLattice = MakeCloud(cloud);
    GridLowestPoints(*plain, 0.0);
    GridLowestPoints(*viaLattice, GridLattice{});
    EXPECT_FALSE(viaLattice->m_gridOrigin);
    EXPECT_EQ(plain->m_cellSize, viaLattice->m_cellSize);
    EXPECT_EQ(plain->m_surface, viaLattice->m_surface);
}

TEST(GridLattice, RefusesACellSizeThatIsNotPositive)
{
    std::unique_ptr<CLidarModel> model = MakeCloud(Square(0.5, 0.5, 4.5, 4.5));
    GridLattice lattice;
    lattice.cellSize = -1.0;
    EXPECT_THROW(GridLowestPoints(*model, lattice), grid::CCoreException);
}

class NeighbourPoints : public ::testing::Test {
protected:
    CTempDir m_dir;
    std::string m_tile = WriteCloud(Square(0.5, 0.5, 9.5, 9.5), m_dir.path() / "tile.las");
    std::string m_east = WriteCloud(Square(10.5, 0.5, 19.5, 9.5), m_dir.path() / "east.las");
    std::string m_far = WriteCloud(Square(40.5, 0.5, 49.5, 9.5), m_dir.path() / "far.las");
};

TEST_F(NeighbourPoints, TakesOnlyTheRecordsInsideTheBufferedBoxAfterTheTilesOwn)
{
    CLidarModel model;
    ReadLas(model, m_tile);
    const std::vector<las::LASPoint*> own = model.GetPointList();
    const TileNeighbourhood neighbourhood = AddNeighbourPoints(model, {m_east, m_far}, 3.0);
    // East: the columns x = 10.5, 11.5 and 12.5 lie within 3 of the tile's Max X 9.5; far is not read.
    EXPECT_EQ(neighbourhood.bufferPoints, 3u * 10u);
    EXPECT_EQ(neighbourhood.filesRead, 1u);
    ASSERT_EQ(neighbourhood.neighbours.size(), 1u);
    EXPECT_EQ(neighbourhood.neighbours[0].minX, 10.5);
    EXPECT_EQ(model.GetPointList(), own);
    for (std::size_t i = 0; i < model.m_bufferPoints.size(); ++i) {
        const double x = model.m_bufferPoints.GetPoint(i)->GetX() * 0.01;
        EXPECT_TRUE(x >= 10.5 && x <= 12.5) << x;
    }
}

TEST_F(NeighbourPoints, MovesCoordinatesIntoTheTilesOffset)
{
    Cloud shifted = Square(10.5, 0.5, 12.5, 2.5);
    shifted.offsetX = 10.0;
    shifted.offsetZ = -5.0;
    const std::string path = WriteCloud(shifted, m_dir.path() / "shifted.las");
    CLidarModel model;
    ReadLas(model, m_tile);
    AddNeighbourPoints(model, {path}, 5.0);
    ASSERT_EQ(model.m_bufferPoints.size(), 9u);
    const las::LASPoint* first = model.m_bufferPoints.GetPoint(0);
    EXPECT_EQ(first->GetX(), 1050);
    EXPECT_EQ(first->GetY(), 50);
    EXPECT_NEAR(first->GetZ() * 0.01, 100.105, 0.006);
}

TEST_F(NeighbourPoints, RefusesWhatCantBeTakenExactly)
{
    struct Case {
        const char* name;
        double scale;
        double offsetX;
        int format;
        const char* expected;
    };
    const Case cases[] = {
        {"another scale", 0.001, 0.0, 0, "scale factor"},
        {"an offset between scale steps", 0.01, 0.005, 0, "whole number of scale steps"},
        {"another point format", 0.01, 0.0, 1, "point format 1"},
    };
    for (const Case& c : cases) {
        Cloud cloud = Square(10.5, 0.5, 11.5, 1.5);
        cloud.scale = c.scale;
        cloud.offsetX = c.offsetX;
        cloud.format = c.format;
        const std::string path = WriteCloud(cloud, m_dir.path() / "other.las");
        CLidarModel model;
        ReadLas(model, m_tile);
        try {
            AddNeighbourPoints(model, {path}, 5.0);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const grid::CCoreException& error) {
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos)
                << c.name << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << c.name;
        }
    }
}

TEST_F(NeighbourPoints, ListsAFolderOrAListWithoutTheTile)
{
    EXPECT_EQ(ListNeighbours(m_dir.path().string(), m_tile).files, (std::vector<std::string>{m_east, m_far}));
    const auto list = m_dir.path() / "list.txt";
    las::test::WriteFileBytes(list, las::test::AsBytes("east.las\n\n" + m_far + "\r\ntile.las\n"));
    EXPECT_EQ(ListNeighbours(list.string(), m_tile).files, (std::vector<std::string>{m_east, m_far}));
    EXPECT_THROW(ListNeighbours((m_dir.path() / "missing.txt").string(), m_tile), grid::CCoreException);
}

// Names of the files beside the tile: links to it and to east, a copy of it and a copy one byte off.
class NeighbourNames : public NeighbourPoints {
protected:
    void SetUp() override
    {
        const fs::path more = m_dir.path() / "more";
        fs::create_directory(more);
        fs::create_symlink("../east.las", more / "east-link.las");
        fs::create_hard_link(m_east, more / "east-hard.las");
        fs::create_symlink("../tile.las", more / "tile-link.las");
        fs::copy_file(m_tile, more / "tile-copy.las");
        las::test::Bytes changed = las::test::ReadFileBytes(m_tile);
        changed.back() ^= 1;
        las::test::WriteFileBytes(more / "tile-changed.las", changed);
    }
    std::string Path(const std::string& name) const { return (m_dir.path() / name).string(); }
};

TEST_F(NeighbourNames, EachFileOnceWhateverItsNameAndNoCopyOfTheTile)
{
    struct Case {
        const char* name;
        const char* list;
        std::vector<std::string> files;
        std::vector<std::pair<std::string, std::string>> repeated;
        std::vector<std::string> copies;
    };
    const Case cases[] = {
        {"a name twice",
         "east.las\neast.las\n",
         {Path("east.las")},
         {{Path("east.las"), Path("east.las")}},
         {}},
        {"another spelling",
         "east.las\n./east.las\n",
         {Path("east.las")},
         {{Path("./east.las"), Path("east.las")}},
         {}},
        {"a symbolic link",
         "more/east-link.las\neast.las\n",
         {Path("more/east-link.las")},
         {{Path("east.las"), Path("more/east-link.las")}},
         {}},
        {"a hard link",
         "east.las\nmore/east-hard.las\n",
         {Path("east.las")},
         {{Path("more/east-hard.las"), Path("east.las")}},
         {}},
        {"the tile through a link", "more/tile-link.las\nfar.las\n", {Path("far.las")}, {}, {}},
        {"a copy of the tile",
         "more/tile-copy.las\nfar.las\n",
         {Path("far.las")},
         {},
         {Path("more/tile-copy.las")}},
        {"a copy one byte off is a neighbour",
         "more/tile-changed.las\n",
         {Path("more/tile-changed.las")},
         {},
         {}},
        {"a missing file, left to its read",
         "gone.las\ngone.las\n",
         {Path("gone.las")},
         {{Path("gone.las"), Path("gone.las")}},
         {}},
    };
    for (const Case& c : cases) {
        const fs::path list = m_dir.path() / "list.txt";
        las::test::WriteFileBytes(list, las::test::AsBytes(c.list));
        const NeighbourList listed = ListNeighbours(list.string(), m_tile);
        EXPECT_EQ(listed.files, c.files) << c.name;
        EXPECT_EQ(listed.repeated, c.repeated) << c.name;
        EXPECT_EQ(listed.copiesOfTile, c.copies) << c.name;
    }
    // A folder: in name order, the first name of each file kept.
    const NeighbourList folder = ListNeighbours(Path("more"), m_tile);
    EXPECT_EQ(folder.files,
              (std::vector<std::string>{Path("more/east-hard.las"), Path("more/tile-changed.las")}));
    EXPECT_EQ(folder.repeated, (std::vector<std::pair<std::string, std::string>>{
                                   {Path("more/east-link.las"), Path("more/east-hard.las")}}));
    EXPECT_EQ(folder.copiesOfTile, std::vector<std::string>{Path("more/tile-copy.las")});
    // Without a tile, as plan lists its tiles: only the repeated names go.
    const NeighbourList tiles = ListNeighbours(Path("more"), "");
    EXPECT_EQ(tiles.files.size(), 4u);
    EXPECT_EQ(tiles.repeated.size(), 1u);
}

TEST_F(NeighbourPoints, AGriddedTileWithItsBufferMatchesTheGridOfBothFiles)
{
    // Both files at once, in one model, against the tile with the east file as its neighbour: on the one
    // lattice the cells of the tile's box agree.
    Cloud both = Square(0.5, 0.5, 19.5, 9.5);
    std::unique_ptr<CLidarModel> whole = MakeCloud(both);
    GridLattice lattice;
    lattice.cellSize = 1.0;
    lattice.align = true;
    BuildGrids(*whole, lattice);

    CLidarModel tile;
    TileNeighbourhood neighbourhood;
    LoadTile(tile, m_tile, {m_east}, 20.0, lattice, neighbourhood);
    EXPECT_EQ(tile.Geometry().minX, whole->Geometry().minX);
    EXPECT_EQ(tile.Geometry().rows, whole->Geometry().rows);
    EXPECT_EQ(tile.m_surface, whole->m_surface);
    // The tile's own records are first in the gridding order, the neighbour's after them (no times).
    ASSERT_EQ(tile.m_griddingOrder.size(), 200u);
    EXPECT_EQ(tile.m_griddingOrder[0], 0u);
    EXPECT_EQ(tile.m_griddingOrder[100], 100u);
    EXPECT_EQ(tile.GetPointList().size(), 100u);
}

TEST_F(NeighbourPoints, GridsInTimeOrderWhenTheRecordsHaveTimes)
{
    Cloud tileCloudLayout = Square(0.5, 0.5, 1.5, 0.5);
    tileCloudLayout.format = 1;
    Cloud eastCloudLayout = Square(2.5, 0.5, 3.5, 0.5);
    eastCloudLayout.format = 1;
    std::unique_ptr<CLidarModel> tileCloud = MakeCloud(tileCloudLayout);
    std::unique_ptr<CLidarModel> eastCloud = MakeCloud(eastCloudLayout);
    // Acquisition interleaves the files: tile 1, 4; east 2, 3.
    tileCloud->GetPointList()[0]->SetGpsTime(1.0);
    tileCloud->GetPointList()[1]->SetGpsTime(4.0);
    eastCloud->GetPointList()[0]->SetGpsTime(2.0);
    eastCloud->GetPointList()[1]->SetGpsTime(3.0);
    const std::string tilePath = (m_dir.path() / "t.las").string();
    const std::string eastPath = (m_dir.path() / "e.las").string();
    tileCloud->Write(tilePath);
    eastCloud->Write(eastPath);

    CLidarModel model;
    ReadLas(model, tilePath);
    AddNeighbourPoints(model, {eastPath}, 5.0);
    std::vector<double> times;
    const std::size_t own = model.GetPointList().size();
    for (const std::uint32_t index : model.m_griddingOrder) {
        const las::LASPoint* point =
            index < own ? model.GetPointList()[index] : model.m_bufferPoints.GetPoint(index - own);
        times.push_back(point->GetGpsTime());
    }
    EXPECT_EQ(times, (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
    // The records written stay the tile's, in their order.
    EXPECT_EQ(model.GetPointList()[1]->GetGpsTime(), 4.0);
}

// Every cell of a lattice over two tiles with a gap between their bounds is owned by exactly one.
// A DTM of 80 x 60 cells of 0.5 from (-10, -10), all ground, as KeepOwnCells meets it.
void GridAround(CLidarModel& model)
{
    model.m_cellSize = 0.5;
    model.m_gridOrigin = std::pair{-10.0, -10.0};
    model.m_xyzGrid.assign(80, 60, Point3D{});
    model.m_surface.assign(80, 60, 1.0);
    model.m_labels.assign(80, 60, 2);
    model.m_cellPoints.assign(80, 60, las::kNoPoint);
}

TEST(KeepOwnCells, TwoTilesShareTheirSeamWithoutGapOrDouble)
{
    const Extent west{0.2, 0.2, 9.7, 7.8};
    const Extent east{10.4, 0.1, 19.8, 7.9};
    const Extent north{0.3, 8.3, 19.6, 15.0};
    struct Tile {
        Extent own;
        std::vector<Extent> neighbours;
    };
    const Tile tiles[] = {{west, {east, north}}, {east, {west, north}}, {north, {west, east}}};
    std::map<std::pair<long, long>, int> owners;
    for (const Tile& tile : tiles) {
        CLidarModel model;
        GridAround(model);
        TileNeighbourhood neighbourhood{tile.own, tile.neighbours, 4.0};
        const std::size_t own = KeepOwnCells(model, neighbourhood);
        const grid::GridGeometry geometry = model.Geometry();
        std::size_t counted = 0;
        for (int r = 0; r < geometry.rows; ++r) {
            for (int c = 0; c < geometry.cols; ++c) {
                if (!std::isnan(model.m_surface[r][c])) {
                    ++owners[{std::lround(geometry.CentreX(r) * 4), std::lround(geometry.CentreY(c) * 4)}];
                    ++counted;
                }
            }
        }
        EXPECT_EQ(counted, own);
        EXPECT_TRUE(model.m_filter.m_maxDiff.empty());
    }
    // Every centre inside the region's box (0.2 ... 19.8, 0.1 ... 15.0) is owned once.
    for (double x = 0.25; x < 19.8; x += 0.5) {
        for (double y = 0.25; y < 15.0; y += 0.5) {
            EXPECT_EQ((owners[{std::lround(x * 4), std::lround(y * 4)}]), 1) << x << ", " << y;
        }
    }
    for (const auto& [cell, count] : owners) {
        EXPECT_EQ(count, 1) << cell.first / 4.0 << ", " << cell.second / 4.0;
    }
}

TEST(KeepOwnCells, RefusesATileThatOwnsNothing)
{
    CLidarModel model;
    model.m_cellSize = 1.0;
    model.m_gridOrigin = std::pair{100.0, 100.0};
    model.m_xyzGrid.assign(4, 4, Point3D{});
    model.m_surface.assign(4, 4, 1.0);
    model.m_labels.assign(4, 4, 2);
    model.m_cellPoints.assign(4, 4, las::kNoPoint);
    EXPECT_THROW(KeepOwnCells(model, TileNeighbourhood{Extent{0, 0, 1, 1}, {}, 2.0}), grid::CCoreException);
}

// Which cells are the tile's follows from the grid alone: a run asks before the DTM exists.
TEST(KeepOwnCells, TheCheckBeforeTheDtmAgreesWithTheCropAfterIt)
{
    struct Case {
        const char* name;
        Extent own;
        std::vector<Extent> neighbours;
        bool ownsCells;
    };
    const Extent west{0.2, 0.2, 9.7, 7.8};
    const Case cases[] = {
        {"a tile beside its neighbour", west, {{10.4, 0.1, 19.8, 7.9}}, true},
        {"a tile far from the grid", {500, 500, 501, 501}, {}, false},
        {"bounds equal to a neighbour's: the tie goes to neither", west, {west}, false},
        {"bounds inside a neighbour's larger ones", {2, 2, 3, 3}, {{0.2, 0.2, 9.7, 7.8}}, false},
    };
    for (const Case& c : cases) {
        CLidarModel model;
        GridAround(model);
        const TileNeighbourhood neighbourhood{c.own, c.neighbours, 4.0};
        if (c.ownsCells) {
            EXPECT_NO_THROW(CheckOwnsCells(model, neighbourhood)) << c.name;
            EXPECT_EQ(model.m_surface.rows(), 80) << c.name;
            EXPECT_GT(KeepOwnCells(model, neighbourhood), 0u) << c.name;
            continue;
        }
        try {
            CheckOwnsCells(model, neighbourhood);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const grid::CCoreException& error) {
            EXPECT_NE(std::string(error.what()).find("No DTM cell lies within the tile's own bounds (X "),
                      std::string::npos)
                << c.name << ": " << error.what();
        }
        EXPECT_THROW(KeepOwnCells(model, neighbourhood), grid::CCoreException) << c.name;
    }
}

TEST(SplitIntoTiles, RealTileIntoSquaresWithRecordsUnchangedAndHeadersCorrect)
{
    PLENMARK_REQUIRE_REAL_DATA();
    CTempDir dir;
    const std::string input = test::DataDir() + "/las12_fmt1_Topography.las";
    las::CLasFile cloud;
    test::ReadLas(cloud, input);
    const SplitStats stats = SplitIntoTiles(cloud, 300.0, dir.path().string(), "topo", ".las");
    EXPECT_EQ(stats.files.size(), 4u);
    EXPECT_EQ(stats.points, 73403u);
    // The cloud is as it was.
    EXPECT_EQ(cloud.GetHeader()->numberOfPointRecords, 73403u);
    EXPECT_EQ(cloud.GetPointList().size(), 73403u);

    const las::test::Bytes original = las::test::ReadFileBytes(input);
    const std::size_t recordLength = las::test::GetU16(original, las::test::kRecordLengthAt);
    const std::size_t offset = las::test::GetU32(original, las::test::kOffsetToPointsAt);
    // Records as text keys: the same bytes either way.
    std::multiset<std::string> expected;
    for (std::size_t at = offset; at + recordLength <= original.size(); at += recordLength) {
        expected.insert(std::string(original.begin() + at, original.begin() + at + recordLength));
    }
    std::multiset<std::string> written;
    for (const std::string& file : stats.files) {
        las::CLasFile tile;
        test::ReadLas(tile, file);
        const las::LASHeader& header = *tile.GetHeader();
        EXPECT_EQ(header.numberOfPointRecords, tile.GetPointList().size()) << file;
        std::array<std::uint32_t, 5> byReturn{};
        double minX = 1e300;
        double maxX = -1e300;
        for (const las::LASPoint* point : tile.GetPointList()) {
            const double x = point->GetX() * header.xScaleFactor + header.xOffset;
            const double y = point->GetY() * header.yScaleFactor + header.yOffset;
            if (point->GetReturnNumber() >= 1 && point->GetReturnNumber() <= 5) {
                ++byReturn[point->GetReturnNumber() - 1];
            }
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            EXPECT_TRUE(x >= header.minX && x <= header.maxX && y >= header.minY && y <= header.maxY) << file;
            written.insert(std::string(point->GetRecordBytes(), point->GetRecordBytes() + recordLength));
        }
        EXPECT_EQ(byReturn, header.numberOfPointsByReturn) << file;
        EXPECT_EQ(minX, header.minX) << file;
        EXPECT_EQ(maxX, header.maxX) << file;
        // Every record lies in the square of its name's indices, or is a later return of a pulse whose
        // first record of the file does.
        const std::string name = fs::path(file).stem().string();
        const std::size_t at = name.find('_');
        const std::size_t second = name.find('_', at + 1);
        const double squareX = std::stod(name.substr(at + 1, second - at - 1));
        const double squareY = std::stod(name.substr(second + 1));
        const std::vector<las::LASPoint*>& records = tile.GetPointList();
        for (std::size_t i = 0; i < records.size(); ++i) {
            const double x = records[i]->GetX() * header.xScaleFactor + header.xOffset;
            const double y = records[i]->GetY() * header.yScaleFactor + header.yOffset;
            if (std::floor(x / 300.0) != squareX || std::floor(y / 300.0) != squareY) {
                ASSERT_GT(i, 0u) << file;
                EXPECT_EQ(records[i]->GetGpsTimeBits(), records[i - 1]->GetGpsTimeBits()) << file << " " << i;
                EXPECT_GT(records[i]->GetNumberOfReturns(), 1) << file << " " << i;
            }
        }
    }
    EXPECT_TRUE(written == expected);
    EXPECT_THROW(SplitIntoTiles(cloud, 0.0, dir.path().string(), "topo", ".las"), grid::CCoreException);
    EXPECT_EQ(CountTiles(cloud, 300.0), stats.files.size());
    EXPECT_THROW(CountTiles(cloud, 0.0), grid::CCoreException);
}

// The returns of one pulse, consecutive records of one GPS time and number of returns, stay in the tile
// of the first, at most as many records as the pulse has returns; without times every record goes by
// its own coordinates. Tiles of 4: x 3.5 in the first, 4.5 in the second.
TEST(SplitIntoTiles, KeepsAPulsesReturnsInTheTileOfItsFirst)
{
    struct Record {
        double x;
        double time;
        int returns;
    };
    const std::vector<Record> records = {
        {3.5, 1.0, 2}, {4.5, 1.0, 2},                // a pulse across the seam
        {4.5, 2.0, 1}, {3.5, 2.0, 1},                // single returns of one time
        {3.5, 3.0, 2}, {4.5, 3.0, 2}, {4.5, 3.0, 2}, // more records than returns: a new pulse
        {3.5, 4.0, 2}, {4.5, 4.0, 3},                // other numbers of returns
    };
    struct Case {
        int format;
        std::set<int> first; // the records of the tile at x 3.5
    };
    for (const Case& c : {Case{1, {0, 1, 3, 4, 5, 7}}, Case{0, {0, 3, 4, 7}}}) {
        CTempDir dir;
        Cloud spec = Bounds(3.5, 0.5, 4.5, 0.5);
        spec.format = c.format;
        for (const Record& record : records) {
            spec.points.push_back({record.x, 0.5, 10.0});
        }
        std::unique_ptr<CLidarModel> cloud = MakeCloud(spec);
        for (std::size_t i = 0; i < records.size(); ++i) {
            las::LASPoint& point = *cloud->GetPointList()[i];
            point.SetIntensity(static_cast<std::uint16_t>(i));
            point.SetGpsTime(records[i].time);
            point.SetNumberOfReturns(static_cast<std::uint8_t>(records[i].returns));
        }
        SplitIntoTiles(*cloud, 4.0, dir.path().string(), "p", ".las");
        las::CLasFile first;
        test::ReadLas(first, (dir.path() / "p_0_0.las").string());
        std::set<int> held;
        for (const las::LASPoint* point : first.GetPointList()) {
            held.insert(point->GetIntensity());
        }
        EXPECT_EQ(held, c.first) << "format " << c.format;
        EXPECT_EQ(CountTiles(*cloud, 4.0), 2u);
    }
}

TEST(SplitIntoTiles, TheLatticeStartsAtTheOriginGiven)
{
    CTempDir dir;
    std::unique_ptr<CLidarModel> cloud = MakeCloud(Square(0.5, 0.5, 9.5, 3.5));
    // Squares of 4 from x = 1.5: [-2.5, 1.5), [1.5, 5.5), [5.5, 9.5), [9.5, 13.5); one row.
    EXPECT_EQ(CountTiles(*cloud, 4.0, 1.5, 0.0), 4u);
    EXPECT_TRUE(dir.Files().empty());
    const SplitStats stats = SplitIntoTiles(*cloud, 4.0, dir.path().string(), "c", ".las", 1.5, 0.0);
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"c_-1_0.las", "c_0_0.las", "c_1_0.las", "c_2_0.las"}));
    las::CLasFile first;
    test::ReadLas(first, (dir.path() / "c_-1_0.las").string());
    EXPECT_EQ(first.GetPointList().size(), 4u);
    EXPECT_EQ(first.GetHeader()->maxX, 0.5);
    EXPECT_EQ(stats.points, 40u);
}

TEST(RegionHeights, ACellOnTwoTilesTakesTheLowestPointOfBoth)
{
    // Cells of 1 from 0: the cell 5 <= x < 6, 2 <= y < 3 holds a roof point of the west tile (50) and a
    // ground point of the east tile (12), so its lowest is 12, the highest of all cells; a pit at 3.
    CTempDir dir;
    Cloud west = Square(0.5, 0.5, 4.5, 4.5);
    for (Point3D& point : west.points) {
        point.z = 10.0;
    }
    west.points.push_back({5.2, 2.5, 50.0});
    west.maxX = 5.2;
    Cloud east = Square(5.5, 0.5, 9.5, 4.5);
    for (Point3D& point : east.points) {
        point.z = point.x == 5.5 && point.y == 2.5 ? 12.0 : point.x == 8.5 && point.y == 1.5 ? 3.0 : 10.0;
    }
    WriteCloud(west, dir.path() / "west.las");
    WriteCloud(east, dir.path() / "east.las");
    const std::vector<PlannedTile> tiles = ScanTiles(dir.path().string());
    const RegionHeightsFound found = RegionHeights(tiles, 1.0);
    EXPECT_TRUE(found.unreadTiles.empty());
    const std::optional<surface::LevelRange>& heights = found.heights;
    ASSERT_TRUE(heights);
    EXPECT_EQ(heights->lowest, 3.0);
    EXPECT_EQ(heights->highest, 12.0);
    const Extent region = RegionExtent(tiles);
    EXPECT_EQ(region.minX, 0.5);
    EXPECT_EQ(region.maxX, 9.5);
}

// A region of two tiles, gridded, filtered and made into a DTM once as one cloud and once as the west
// tile with the east one as its neighbour, on the region's lattice and pit levels: the tile's own cells
// are the whole's, bit for bit. The east tile holds a tower beyond the buffer, the region's highest
// point, so the tile's own heights span less than the region's; a building, pits and a gap lie at the
// seam. The ground is level but for a patch. The whole cloud is run with the region's context too, as
// the plan tells a run over the whole region: pits raised to their rim, on the region's levels.
Cloud RegionPart(double x0, double x1)
{
    Cloud cloud = Bounds(x0, 0.5, x1, 19.5);
    for (double x = x0; x <= x1; x += 1.0) {
        for (double y = 0.5; y <= 19.5; y += 1.0) {
            const bool gap = x > 26.0 && x < 33.0 && y > 12.0 && y < 16.0;
            if (gap) {
                continue;
            }
            // A patch 2 cm below the ground around the first pit: one level with the ground on the
            // region's levels, its own on the narrower ones of the tile alone.
            double z = x > 10.0 && x < 15.0 && y > 4.0 && y < 9.0 ? 100.01 : 100.03;
            if (x > 22.0 && x < 28.0 && y > 3.0 && y < 9.0) {
                z += 8.0; // a building at the seam
            }
            if (x > 50.0 && y > 14.0) {
                z += 46.0; // the tower
            }
            if ((x == 12.5 && y == 6.5) || (x == 30.5 && y == 2.5) || (x == 33.5 && y == 18.5)) {
                z -= 7.0; // pits
            }
            cloud.points.push_back({x, y, z});
        }
    }
    return cloud;
}

TEST(RegionTile, ItsOwnDtmCellsAreTheWholeRegionsWithTheRegionsContext)
{
    CTempDir dir;
    const std::string west = WriteCloud(RegionPart(0.5, 29.5), dir.path() / "west.las");
    const std::string east = WriteCloud(RegionPart(30.5, 59.5), dir.path() / "east.las");
    constexpr double kMaxSize = 6.0;
    constexpr double kBuffer = 2.0 * kMaxSize;
    GridLattice lattice;
    lattice.cellSize = 1.0;
    lattice.align = true;

    // The region's context as a plan finds it.
    const std::vector<PlannedTile> planned = ScanTiles(dir.path().string());
    GridLattice tileLattice = lattice;
    tileLattice.region = RegionExtent(planned);
    tileLattice.pitLevels = RegionHeights(planned, lattice.cellSize).heights;
    ASSERT_TRUE(tileLattice.pitLevels);
    EXPECT_EQ(tileLattice.pitLevels->lowest, static_cast<float>(93.01));
    EXPECT_EQ(tileLattice.pitLevels->highest, static_cast<float>(146.03));
    EXPECT_TRUE(tileLattice.pitLevels->spillAtRim);

    std::unique_ptr<CLidarModel> whole = MakeCloud(RegionPart(0.5, 59.5));
    BuildGrids(*whole, tileLattice);
    model::FilterSurface(*whole, kMaxSize, 0.05, 0.15);
    model::GenerateDtm(*whole, 0.05, 0.15);
    CLidarModel tile;
    TileNeighbourhood neighbourhood;
    LoadTile(tile, west, {east}, kBuffer, tileLattice, neighbourhood);
    model::FilterSurface(tile, kMaxSize, 0.05, 0.15);
    model::GenerateDtm(tile, 0.05, 0.15);
    // The west tile's own cells: X below 30, every Y.
    const auto differing = [&](const CLidarModel& tile) {
        const grid::GridGeometry g = tile.Geometry();
        const grid::GridGeometry w = whole->Geometry();
        std::size_t cells = 0;
        for (int r = 0; r < g.rows; ++r) {
            for (int c = 0; c < g.cols && g.CentreX(r) < 30.0; ++c) {
                const double height = whole->m_surface[w.Row(g.CentreX(r))][w.Col(g.CentreY(c))];
                cells += tile.m_surface[r][c] != height ? 1 : 0;
            }
        }
        return cells;
    };
    EXPECT_LT(tile.Geometry().rows, whole->Geometry().rows);
    EXPECT_EQ(tile.Geometry().minX, whole->Geometry().minX);
    EXPECT_EQ(tile.Geometry().cols, whole->Geometry().cols);
    EXPECT_EQ(differing(tile), 0u);
}

} // namespace
} // namespace plenmark::region
