#include "filter/GapInterpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "grid/GridGeometry.h"
#include "reference/GapInterpolationReference.h"

#include "support/GridTestSupport.h"

namespace plenmark::filter {
namespace {

using grid::Point3D;

constexpr double kEmpty = std::numeric_limits<double>::quiet_NaN();

template <typename T> using Rows = std::vector<std::vector<T>>;

using test::MakeGrid;
using test::Picture;
using test::PointsAtCentres;

std::string PictureZ(const Point3DGrid& g)
{
    return Picture(g, [](const Point3D& p) { return p.z; });
}

::testing::AssertionResult HeightsNear(const Point3DGrid& got, const Rows<double>& expected)
{
    const Point3DGrid want = PointsAtCentres(expected);
    bool same = got.rows() == want.rows() && got.cols() == want.cols();
    for (std::size_t i = 0; same && i < got.size(); ++i) {
        const double a = got.data()[i].z;
        const double b = want.data()[i].z;
        same = (std::isnan(a) && std::isnan(b)) || std::abs(a - b) <= 1e-12 * std::max(1.0, std::abs(b));
    }
    if (same) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "expected:\n" << PictureZ(want) << "got:\n" << PictureZ(got);
}

struct DistanceCase {
    std::string name;
    Rows<int> mask;
    Rows<int> expected;
};

void PrintTo(const DistanceCase& c, std::ostream* os) { *os << c.name; }

class ChessboardDistanceTable : public testing::TestWithParam<DistanceCase> {};

TEST_P(ChessboardDistanceTable, GivesTheDrawnDistances)
{
    const DistanceCase& c = GetParam();
    const IntGrid d = ChessboardDistance(MakeGrid(c.mask));
    const IntGrid expected = MakeGrid(c.expected);
    EXPECT_EQ(d, expected) << "mask:\n"
                           << Picture(MakeGrid(c.mask)) << "expected:\n"
                           << Picture(expected) << "got:\n"
                           << Picture(d);
}

INSTANTIATE_TEST_SUITE_P(
    Drawn, ChessboardDistanceTable,
    testing::Values(DistanceCase{"TwoZeros",
                                 {{0, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 0}},
                                 {{0, 1, 2, 2, 2}, {1, 1, 2, 1, 1}, {2, 2, 2, 1, 0}}},
                    DistanceCase{"NoZeroIsUnreachable", {{1, 1, 1}, {1, 1, 1}}, {{0, 0, 0}, {0, 0, 0}}},
                    DistanceCase{"OneRow", {{1, 1, 0, 1, 1, 7}}, {{2, 1, 0, 1, 2, 3}}},
                    DistanceCase{
                        "OneColumn", {{1}, {1}, {0}, {1}, {1}, {7}}, {{2}, {1}, {0}, {1}, {2}, {3}}}));

TEST(ChessboardDistance, EmptyMaskGivesEmptyGrid) { EXPECT_TRUE(ChessboardDistance(IntGrid()).empty()); }

// The sweeps along columns and rows give the rings of the search on every thread count: masks from
// empty to full, with wide holes, on grids down to one row or column.
TEST(ChessboardDistance, SweepsEqualTheSearchOnEveryThreadCount)
{
    std::mt19937 rng(1999);
    for (const auto& [rows, cols] :
         std::vector<std::pair<int, int>>{{1, 1}, {1, 40}, {40, 1}, {2, 3}, {61, 97}}) {
        for (const double holes : {0.0, 0.3, 0.9, 0.995, 1.0}) {
            IntGrid mask(rows, cols, 0);
            std::bernoulli_distribution hole(holes);
            for (int& v : mask) {
                v = hole(rng) ? 1 + static_cast<int>(rng() % 3) : 0;
            }
            const IntGrid expected = reference::ChessboardDistance(mask);
            for (const int threads : {1, 2, 7}) {
                EXPECT_EQ(ChessboardDistance(mask, grid::OnThreads(threads)), expected)
                    << rows << " x " << cols << ", " << holes << " holes, " << threads << " threads, mask:\n"
                    << Picture(mask);
            }
        }
    }
}

TEST(EstimateFromKnown, WeighsTheSquaredDistanceRaisedToThePower)
{
    // Known cells at distances 1 and 2 with power 2.0: weights 1 and 1/16.
    Point3DGrid p = PointsAtCentres({{kEmpty, 0.0, 17.0}});
    const IntGrid known = MakeGrid<int>({{0, 1, 1}});
    reference::EstimateFromKnown(p, known, 0, 0, 2, 2.0);
    EXPECT_EQ(p[0][0].z, 1.0);
    EXPECT_EQ(p[0][0].x, 0.5);
    EXPECT_EQ(p[0][0].y, 0.5);
}

TEST(EstimateFromKnown, CellAtTheSamePositionDominates)
{
    Point3DGrid p = PointsAtCentres({{kEmpty, 4.0, 1000.0}});
    p[0][1].x = p[0][0].x;
    p[0][1].y = p[0][0].y;
    const IntGrid known = MakeGrid<int>({{0, 1, 1}});
    reference::EstimateFromKnown(p, known, 0, 0, 2, 2.0);
    // Weights 1e11 and 1/16.
    EXPECT_NEAR(p[0][0].z, 4.0, 1e-8);
}

TEST(EstimateFromKnown, OnlyMaskValueOneCounts)
{
    Point3DGrid p = PointsAtCentres({{kEmpty, 6.0, 100.0, 200.0}});
    const IntGrid known = MakeGrid<int>({{0, 1, 2, 0}});
    reference::EstimateFromKnown(p, known, 0, 0, 3, 0.25);
    EXPECT_EQ(p[0][0].z, 6.0);
}

struct FillGapsCase {
    std::string name;
    // kEmpty marks a cell without data; every other cell holds a point at its centre.
    Rows<double> z;
    Rows<double> expected;
};

void PrintTo(const FillGapsCase& c, std::ostream* os) { *os << c.name; }

class FillGapsTable : public testing::TestWithParam<FillGapsCase> {};

TEST_P(FillGapsTable, FillsTheDrawnHeights)
{
    const FillGapsCase& c = GetParam();
    Point3DGrid p = PointsAtCentres(c.z);
    IntGrid occupancy(p.rows(), p.cols(), 1);
    bool anyData = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (std::isnan(p.data()[i].z)) {
            occupancy.data()[i] = 0;
        } else {
            anyData = true;
        }
    }
    FillGaps(p, occupancy, 0.0, 0.0, 1.0, 2.0);
    EXPECT_TRUE(HeightsNear(p, c.expected));
    EXPECT_EQ(occupancy, IntGrid(p.rows(), p.cols(), anyData ? 1 : 0)) << Picture(occupancy);
}

// In a gap 10 cells wide between 0 and 100, the cells at distance 4 use a window of radius 3: cell 4
// sees only 1 ... 3 (cell 7 waits in the queue), cell 7 sees 4 and 8 ... 10 but not the data at 11.
// Weights 1 / d^4: z7 = 100 (1 + 1/16 + 1/81) / (1 + 1/16 + 2/81); z5 from cells 2 ... 4, 7 and 8;
// z6 from cells 3 ... 5 and 7 ... 9.
constexpr double kZ5 = 6.448335484731424;
constexpr double kZ6 = 52.471414481051355;
constexpr double kZ7 = 98.86444286728175;

INSTANTIATE_TEST_SUITE_P(
    Drawn, FillGapsTable,
    testing::Values(
        FillGapsCase{"EveryCellHasData", {{1, 2, 3}, {4, 5, 6}}, {{1, 2, 3}, {4, 5, 6}}},
        FillGapsCase{"NoCellHasData", {{kEmpty, kEmpty, kEmpty}}, {{kEmpty, kEmpty, kEmpty}}},
        // 1 / d^4 weights: 1 for the four edge neighbours (10), 1/4 for the four diagonal ones (35).
        FillGapsCase{"SingleHole",
                     {{35, 10, 35, 0}, {10, kEmpty, 10, 0}, {35, 10, 35, 0}},
                     {{35, 10, 35, 0}, {10, 15, 10, 0}, {35, 10, 35, 0}}},
        FillGapsCase{
            "TenCellGapInARow",
            {{0, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, 100}},
            {{0, 0, 0, 0, 0, kZ5, kZ6, kZ7, 100, 100, 100, 100}}},
        FillGapsCase{"TenCellGapInAColumn",
                     {{0},
                      {kEmpty},
                      {kEmpty},
                      {kEmpty},
                      {kEmpty},
                      {kEmpty},
                      {kEmpty},
                      {kEmpty},
                      {kEmpty},
                      {kEmpty},
                      {kEmpty},
                      {100}},
                     {{0}, {0}, {0}, {0}, {0}, {kZ5}, {kZ6}, {kZ7}, {100}, {100}, {100}, {100}}}));

TEST(FillGaps, UsesTheNeighboursStoredPositions)
{
    // The point of cell (0, 0) lies at distance 1 from the hole's centre instead of sqrt(2): weights
    // 1 (four edges, z 0), 1 (that point, z 23) and 1/4 (three diagonals, z 0): z = 23 / 5.75.
    Point3DGrid p = PointsAtCentres({{23, 0, 0}, {0, kEmpty, 0}, {0, 0, 0}});
    p[0][0].x = 1.5;
    p[0][0].y = 0.5;
    IntGrid occupancy = MakeGrid<int>({{1, 1, 1}, {1, 0, 1}, {1, 1, 1}});
    FillGaps(p, occupancy, 0.0, 0.0, 1.0, 2.0);
    EXPECT_EQ(p[1][1].z, 4.0);
}

TEST(FillGaps, PutsFilledCellsAtTheirCentreInSinglePrecision)
{
    const double minX = 500000.3;
    const double minY = 6100000.7;
    const double cs = 0.7;
    Point3DGrid p(2, 3, Point3D{minX, minY, 1.0});
    IntGrid occupancy = MakeGrid<int>({{1, 0, 0}, {0, 0, 0}});
    FillGaps(p, occupancy, minX, minY, cs, 2.0);
    const double x1 = minX + 1 * cs + cs * 0.5;
    const double y2 = minY + 2 * cs + cs * 0.5;
    EXPECT_EQ(p[1][2].x, static_cast<double>(static_cast<float>(x1)));
    EXPECT_EQ(p[1][2].y, static_cast<double>(static_cast<float>(y2)));
    EXPECT_NE(p[1][2].x, x1);
    EXPECT_EQ(p[1][2].z, 1.0);
    EXPECT_EQ(p[0][0], (Point3D{minX, minY, 1.0}));
}

TEST(FillGaps, ReportsProgressAndFinishes)
{
    Point3DGrid p = PointsAtCentres({{1, kEmpty, kEmpty}});
    IntGrid occupancy = MakeGrid<int>({{1, 0, 0}});
    double last = -1.0;
    const grid::Progress progress([&](std::string_view, double fraction) {
        last = fraction;
        return true;
    });
    FillGaps(p, occupancy, 0.0, 0.0, 1.0, 2.0, grid::WorkOptions{.threads = 1, .progress = progress});
    EXPECT_EQ(last, 1.0);
}

// Random gaps of every density, and a void wider than the window, on shapes with one row, one column and
// neither: the cells estimated wave by wave on several threads are those of the plain queue, bit for bit.
TEST(FillGaps, EqualsTheQueueOnRandomGridsWithManyGaps)
{
    std::mt19937 random(4711u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::vector<std::pair<int, int>> shapes = {{1, 40}, {37, 1}, {5, 7}, {60, 45}, {300, 170}};
    for (const auto& [rows, cols] : shapes) {
        for (const double share : {0.05, 0.35, 0.6, 0.9, 1.0}) {
            for (const bool withVoid : {false, true}) {
                Point3DGrid points(rows, cols);
                IntGrid occupancy(rows, cols, 1);
                for (int r = 0; r < rows; ++r) {
                    for (int c = 0; c < cols; ++c) {
                        points[r][c] = {10.0 + 0.5 * (r + unit(random)), 20.0 + 0.5 * (c + unit(random)),
                                        100.0 + 30.0 * unit(random)};
                        const bool inVoid =
                            withVoid && r >= rows / 4 && r <= rows / 2 && c >= cols / 3 && c <= 2 * cols / 3;
                        if (inVoid || unit(random) < share) {
                            occupancy[r][c] = 0;
                        }
                    }
                }
                Point3DGrid expected = points;
                IntGrid expectedOccupancy = occupancy;
                reference::FillGaps(expected, expectedOccupancy, 10.0, 20.0, 0.5, 2.0);
                for (const int threads : {1, 2, 7}) {
                    SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols) + ", share " +
                                 std::to_string(share) + (withVoid ? ", void" : "") + ", " +
                                 std::to_string(threads) + " threads");
                    Point3DGrid got = points;
                    IntGrid gotOccupancy = occupancy;
                    FillGaps(got, gotOccupancy, 10.0, 20.0, 0.5, 2.0, grid::OnThreads(threads));
                    ASSERT_TRUE(gotOccupancy == expectedOccupancy);
                    for (std::size_t i = 0; i < got.size(); ++i) {
                        ASSERT_TRUE(std::memcmp(&got.data()[i], &expected.data()[i], sizeof(Point3D)) == 0)
                            << "cell " << i / cols << ", " << i % cols << "\nexpected\n"
                            << PictureZ(expected) << "got\n"
                            << PictureZ(got);
                    }
                }
            }
        }
    }
}

struct FillHolesCase {
    std::string name;
    Rows<int> known;
    Rows<double> z;
    Rows<double> expected;
};

void PrintTo(const FillHolesCase& c, std::ostream* os) { *os << c.name; }

class FillHolesTable : public testing::TestWithParam<FillHolesCase> {};

TEST_P(FillHolesTable, FillsTheDrawnHeights)
{
    const FillHolesCase& c = GetParam();
    IntGrid known = MakeGrid(c.known);
    Point3DGrid p = PointsAtCentres(c.z);
    FillHoles(known, p, 0.25);
    EXPECT_TRUE(HeightsNear(p, c.expected));
    // Positions never change.
    const Point3DGrid before = PointsAtCentres(c.z);
    for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p.data()[i].x, before.data()[i].x);
        EXPECT_EQ(p.data()[i].y, before.data()[i].y);
    }
}

// 1 / sqrt(d) weights: 1 for the edge neighbours (3 and 5), 2^-1/4 for the diagonal one (7).
const double kCornerHole = (3.0 + 5.0 + std::pow(2.0, -0.25) * 7.0) / (2.0 + std::pow(2.0, -0.25));

INSTANTIATE_TEST_SUITE_P(Drawn, FillHolesTable,
                         testing::Values(FillHolesCase{"NoGroundChangesNothing",
                                                       {{0, 0, 0}, {0, 0, 0}},
                                                       {{1, 2, 3}, {4, 5, 6}},
                                                       {{1, 2, 3}, {4, 5, 6}}},
                                         FillHolesCase{"SingleHoleInACorner",
                                                       {{0, 1, 1}, {1, 1, 1}},
                                                       {{99, 3, 40}, {5, 7, 50}},
                                                       {{kCornerHole, 3, 40}, {5, 7, 50}}},
                                         FillHolesCase{"AllGround",
                                                       {{1, 1}, {1, 1}, {1, 1}},
                                                       {{1, 2}, {3, 4}, {5, 6}},
                                                       {{1, 2}, {3, 4}, {5, 6}}}));

TEST(FillHoles, FillsFarthestFirstAndEqualDistancesInRowMajorOrder)
{
    const IntGrid mask = MakeGrid<int>({{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}});
    const Point3DGrid start = PointsAtCentres({{2, 0, 0, 0}, {11, 0, 0, 0}, {5, 0, 0, 0}});

    IntGrid known = mask;
    Point3DGrid p = start;
    FillHoles(known, p, 0.25);

    // The same estimates, one by one: distance 3 (column 3), then 2, then 1, each top to bottom.
    IntGrid expectedKnown = mask;
    Point3DGrid expected = start;
    for (int c = 3; c >= 1; --c) {
        for (int r = 0; r < 3; ++r) {
            reference::EstimateFromKnown(expected, expectedKnown, r, c, c, 0.25);
            expectedKnown[r][c] = 1;
        }
    }
    EXPECT_EQ(p, expected) << "expected:\n" << PictureZ(expected) << "got:\n" << PictureZ(p);
    EXPECT_EQ(known, IntGrid(3, 4, 1));
}

// What FillHoles must give: EstimateFromKnown cell by cell, farthest first, equal distances in row-major
// order.
Point3DGrid FillHolesOneByOne(const IntGrid& mask, const Point3DGrid& start)
{
    IntGrid holes(mask.rows(), mask.cols());
    for (std::size_t i = 0; i < mask.size(); ++i) {
        holes.data()[i] = mask.data()[i] == 0 ? 1 : 0;
    }
    const IntGrid dist = ChessboardDistance(holes);
    int maxDist = 0;
    for (const int d : dist) {
        maxDist = std::max(maxDist, d);
    }
    IntGrid known = mask;
    Point3DGrid expected = start;
    for (int d = maxDist; d >= 1; --d) {
        for (int r = 0; r < mask.rows(); ++r) {
            for (int c = 0; c < mask.cols(); ++c) {
                if (dist[r][c] == d) {
                    reference::EstimateFromKnown(expected, known, r, c, d, 0.25);
                    known[r][c] = 1;
                }
            }
        }
    }
    return expected;
}

// Positions jittered around the cell centres, rounded to single precision or not, heights at random;
// mask 0 where hole(r, c) or, at random, in a tenth of the cells.
template <typename Hole>
void MakeHoles(int rows, int cols, bool single, const Hole& hole, Point3DGrid& start, IntGrid& mask)
{
    std::mt19937 random(99);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    start.assign(rows, cols);
    mask.assign(rows, cols, 1);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const double x = 512000.0 + 0.7 * (r + unit(random));
            const double y = 6100000.0 + 0.7 * (c + unit(random));
            start[r][c] = {single ? grid::ToSingle(x) : x, single ? grid::ToSingle(y) : y,
                           100.0 + 5.0 * unit(random)};
            if (hole(r, c) || unit(random) < 0.1) {
                mask[r][c] = 0;
            }
        }
    }
}

// The weights come from a cache: on positions in single precision (few distinct distances, the cache hits)
// and anywhere (it misses), with holes up to 9 cells from the ground, the result equals the plain
// estimates in the plain order exactly.
TEST(FillHoles, EqualsThePlainEstimatesInThePlainOrder)
{
    for (const bool single : {true, false}) {
        Point3DGrid start;
        IntGrid mask;
        // A block 19 cells wide and a strip.
        MakeHoles(
            47, 61, single,
            [](int r, int c) { return (r >= 5 && r < 24 && c >= 8 && c < 27) || (c >= 40 && c < 44); }, start,
            mask);
        IntGrid known = mask;
        Point3DGrid p = start;
        FillHoles(known, p, 0.25);
        EXPECT_EQ(p, FillHolesOneByOne(mask, start)) << (single ? "single precision" : "double precision");
        EXPECT_EQ(known, IntGrid(47, 61, 1));
    }
}

// Cells of one distance are filled in groups at the same time: with every thread count, on a grid of many
// blocks and on a narrow one, the result is that of the one-thread order. Blocks of 12 cells give
// distances up to 6, each with thousands of cells.
TEST(FillHoles, ThreadsGiveTheOneThreadOrder)
{
    struct Case {
        const char* name;
        int rows;
        int cols;
        bool (*hole)(int r, int c);
    };
    const auto blocks = [](int r, int c) { return r % 16 < 12 && c % 14 < 12 && c % 14 > 0; };
    // One known cell: as many distances as cells, which the bands of rows must not each count in full.
    const auto allButOne = [](int r, int c) { return r != 0 || c != 0; };
    for (const Case& grid : {Case{"wide", 300, 400, blocks}, Case{"narrow", 2000, 42, blocks},
                             Case{"one known cell, strip", 3000, 1, allButOne},
                             Case{"one known cell, three columns", 2000, 3, allButOne}}) {
        Point3DGrid start;
        IntGrid mask;
        MakeHoles(grid.rows, grid.cols, true, grid.hole, start, mask);
        const Point3DGrid expected = FillHolesOneByOne(mask, start);
        for (const int threads : {1, 2, 7, 15}) {
            IntGrid known = mask;
            Point3DGrid p = start;
            FillHoles(known, p, 0.25, grid::OnThreads(threads));
            EXPECT_EQ(p, expected) << grid.name << ", " << threads << " threads";
        }
    }
}

} // namespace
} // namespace plenmark::filter
