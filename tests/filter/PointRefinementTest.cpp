#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "filter/PointRefinement.h"
#include "filter/refine/CDelaunay.h"
#include "las/CPointBlock.h"
#include "las/ClassCodes.h"
#include "las/LASHeader.h"
#include "las/LASPoint.h"

namespace plenmark::filter {
namespace {

using refine::CDelaunay;

// The sorted neighbour ids of every vertex: the triangulation's edges.
std::vector<std::vector<std::uint32_t>> Edges(const CDelaunay& triangulation, std::uint32_t ids)
{
    std::vector<std::vector<std::uint32_t>> edges(ids);
    for (std::uint32_t id = 0; id < ids; ++id) {
        if (triangulation.OwnerOf(id) == id) {
            triangulation.Neighbours(id, edges[id]);
            std::sort(edges[id].begin(), edges[id].end());
        }
    }
    return edges;
}

TEST(Delaunay, TheOrderOfInsertionChangesNothingOnCocircularPoints)
{
    // A square lattice: every square's four corners lie on one circle, so either diagonal is Delaunay.
    CDelaunay::Vertices lattice;
    for (std::uint32_t i = 0; i < 25; ++i) {
        lattice.push_back({static_cast<double>(i % 5), static_cast<double>(i / 5), i});
    }
    CDelaunay forward;
    forward.InsertSorted(lattice, 25);
    CDelaunay::Vertices reversed(lattice.rbegin(), lattice.rend());
    std::rotate(reversed.begin(), reversed.begin() + 7, reversed.end());
    CDelaunay shuffled;
    shuffled.InsertSorted(reversed, 25);
    EXPECT_EQ(Edges(forward, 25), Edges(shuffled, 25));
    EXPECT_EQ(forward.VertexCount(), 25u);
}

TEST(Delaunay, PointsAtOneXyAreOneVertexOwnedByTheLowestId)
{
    CDelaunay triangulation;
    triangulation.InsertSorted({{0, 0, 4}, {1, 0, 1}, {0, 1, 2}, {0, 0, 3}, {1, 1, 0}}, 6);
    EXPECT_EQ(triangulation.VertexCount(), 4u);
    EXPECT_EQ(triangulation.OwnerOf(4), 3u);
    EXPECT_EQ(triangulation.OwnerOf(3), 3u);
    EXPECT_EQ(triangulation.OwnerOf(5), CDelaunay::kNone);
    // A later insertion at a vertex's XY keeps the vertex as it is, even with a lower id.
    CDelaunay later;
    later.InsertSorted({{0, 0, 4}, {1, 0, 1}, {0, 1, 2}}, 6);
    later.InsertSorted({{0, 0, 0}}, 6);
    EXPECT_EQ(later.OwnerOf(0), 4u);
}

TEST(Delaunay, CollinearPointsHaveNoFacetButNeighbours)
{
    CDelaunay triangulation;
    triangulation.InsertSorted({{0, 0, 0}, {2, 2, 2}, {1, 1, 1}, {3, 3, 3}}, 4);
    std::array<std::uint32_t, 3> corners{};
    EXPECT_FALSE(triangulation.Facet(1.5, 1.5, corners));
    std::vector<std::uint32_t> neighbours;
    triangulation.Neighbours(1, neighbours);
    std::sort(neighbours.begin(), neighbours.end());
    EXPECT_EQ(neighbours, (std::vector<std::uint32_t>{0, 2}));
    // One point off the line makes facets of them all.
    triangulation.InsertSorted({{0, 3, 4}}, 5);
    EXPECT_TRUE(triangulation.Facet(1.0, 1.5, corners));
}

TEST(Delaunay, AllNeighboursAtOnceAreEachVertexsNeighbours)
{
    // Cocircular lattice points, a hull with collinear points on it, points at one XY (ids 5 and 12
    // fall on vertices 3 and 6) and a far point; then the degenerate triangulations.
    CDelaunay::Vertices lattice;
    for (std::uint32_t i = 0; i < 16; ++i) {
        lattice.push_back({static_cast<double>(i % 4), static_cast<double>(i / 4), i + 20});
    }
    lattice.push_back({1.5, 1.5, 3});
    lattice.push_back({1.5, 1.5, 5});
    lattice.push_back({-4.0, 9.0, 6});
    lattice.push_back({-4.0, 9.0, 12});
    lattice.push_back({1.5, -0.0, 1});
    const std::vector<CDelaunay::Vertices> cases = {
        lattice,
        {{0, 0, 0}, {2, 2, 2}, {1, 1, 1}, {3, 3, 3}},
        {{5, 5, 4}},
        {},
    };
    for (const CDelaunay::Vertices& vertices : cases) {
        CDelaunay triangulation;
        triangulation.InsertSorted(vertices, 40);
        CDelaunay::NeighbourLists lists;
        triangulation.AllNeighbours(lists);
        ASSERT_EQ(lists.first.size(), 41u);
        std::vector<std::uint32_t> neighbours;
        for (std::uint32_t id = 0; id < 40; ++id) {
            neighbours.clear();
            if (triangulation.OwnerOf(id) == id) {
                triangulation.Neighbours(id, neighbours);
            }
            const std::vector<std::uint32_t> listed(lists.ids.begin() + lists.first[id],
                                                    lists.ids.begin() + lists.first[id + 1]);
            EXPECT_EQ(listed, neighbours) << "vertex " << id << " of " << vertices.size();
        }
    }
}

TEST(Delaunay, TheCircleTestsQuickBoundAgreesWithTheExactPredicate)
{
    // Four points on or near one circle, where the determinant is all rounding: on a lattice (exactly
    // cocircular), on a circle of world coordinates (cocircular but for rounding), the same moved by a
    // unit in the last place, far apart or close together, each in the box of its own extent, of a
    // block, of a thin strip and of none.
    using Corners = std::array<std::array<double, 2>, 4>;
    std::vector<Corners> cases;
    const std::array<double, 4> radii = {0.3, 1.0, 17.0, 240.0};
    for (const double radius : radii) {
        for (const auto& [cx, cy] : {std::pair{0.0, 0.0}, std::pair{500123.45, 5000678.9}}) {
            for (int turn = 0; turn < 40; ++turn) {
                Corners corners{};
                for (int k = 0; k < 4; ++k) {
                    const double angle = 0.37 * turn + 1.7 * k;
                    corners[static_cast<std::size_t>(k)] = {cx + radius * std::cos(angle),
                                                            cy + radius * std::sin(angle)};
                }
                // Counterclockwise: the angles of the first three increase within one turn.
                std::sort(corners.begin(), corners.begin() + 3, [&](const auto& a, const auto& b) {
                    return std::atan2(a[1] - cy, a[0] - cx) < std::atan2(b[1] - cy, b[0] - cx);
                });
                cases.push_back(corners);
                corners[3][0] = std::nextafter(corners[3][0], corners[3][0] + 1.0);
                cases.push_back(corners);
                corners[3][1] = std::nextafter(corners[3][1], corners[3][1] - 1.0);
                cases.push_back(corners);
            }
        }
    }
    cases.push_back({{{0, 0}, {2, 0}, {2, 2}, {0, 2}}});
    cases.push_back({{{0, 0}, {2, 0}, {2, 2}, {1, 1}}});
    cases.push_back({{{0, 0}, {2, 0}, {2, 2}, {5, 5}}});
    int decided = 0;
    for (const Corners& corners : cases) {
        double minX = corners[0][0];
        double maxX = minX;
        double minY = corners[0][1];
        double maxY = minY;
        for (const auto& [x, y] : corners) {
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
        const int exact = CDelaunay::ExactSideOfCircle(corners);
        for (const auto& [width, height] : {std::pair{maxX - minX, maxY - minY}, std::pair{300.0, 340.0},
                                            std::pair{1e-40, 300.0}, std::pair{0.0, 0.0}}) {
            EXPECT_EQ(CDelaunay::SideOfCircle(corners, width, height), exact)
                << corners[0][0] << " " << corners[0][1] << " radius "
                << std::hypot(corners[1][0] - corners[0][0], corners[1][1] - corners[0][1]) << " box "
                << width << " x " << height;
        }
        decided += exact != 0 ? 1 : 0;
    }
    // Most of them lie off the circle, some on it.
    EXPECT_GT(decided, static_cast<int>(cases.size()) / 2);
    EXPECT_LT(decided, static_cast<int>(cases.size()));
}

TEST(Delaunay, APointOnAnEdgeGetsTheSameFacetFromWhereverTheSearchStarts)
{
    CDelaunay triangulation;
    triangulation.InsertSorted({{0, 0, 0}, {2, 0, 1}, {0, 2, 2}, {2, 2, 3}, {10, 10, 4}, {-5, 7, 5}}, 6);
    std::array<std::uint32_t, 3> first{};
    std::array<std::uint32_t, 3> again{};
    std::array<std::uint32_t, 3> elsewhere{};
    // (1, 1) lies on the diagonal of the unit square, whichever diagonal the triangulation has.
    ASSERT_TRUE(triangulation.Facet(1.0, 1.0, first));
    ASSERT_TRUE(triangulation.Facet(5.0, 6.0, elsewhere));
    ASSERT_TRUE(triangulation.Facet(1.0, 1.0, again));
    EXPECT_EQ(first, again);
    // And a point on a vertex.
    ASSERT_TRUE(triangulation.Facet(2.0, 2.0, first));
    ASSERT_TRUE(triangulation.Facet(-1.0, 3.0, elsewhere));
    ASSERT_TRUE(triangulation.Facet(2.0, 2.0, again));
    EXPECT_EQ(first, again);
    EXPECT_FALSE(triangulation.Facet(20.0, 0.0, first));
}

TEST(Delaunay, TheFacetsAndNeighboursOfOneTriangulationDoNotDependOnHowItWasBuilt)
{
    // Points in general position (no four on a circle), so that every history gives one triangulation.
    CDelaunay::Vertices points;
    for (std::uint32_t i = 0; i < 36; ++i) {
        const double jitterX = std::fmod(i * 0.618034, 1.0) * 4.0;
        const double jitterY = std::fmod(i * 0.414214, 1.0) * 4.0;
        points.push_back({10.0 * (i % 6) + jitterX, 10.0 * (i / 6) + jitterY, i});
    }
    // All at once; the odd ids before the even; in six batches, the last first.
    std::vector<std::vector<CDelaunay::Vertices>> histories(3);
    histories[0] = {points};
    histories[1].resize(2);
    histories[2].resize(6);
    for (const CDelaunay::Vertex& v : points) {
        histories[1][v.id % 2 == 0 ? 1 : 0].push_back(v);
        histories[2][5 - v.id / 6].push_back(v);
    }
    // Each vertex's neighbours as given, and the facet at every vertex and edge midpoint, each query
    // after one far from it so that the search starts elsewhere.
    const auto describe = [&](const std::vector<CDelaunay::Vertices>& batches) {
        CDelaunay triangulation;
        for (const CDelaunay::Vertices& batch : batches) {
            triangulation.InsertSorted(batch, 36);
        }
        std::vector<std::vector<std::uint32_t>> found;
        std::array<std::uint32_t, 3> corners{};
        std::array<std::uint32_t, 3> far{};
        std::vector<std::uint32_t> neighbours;
        for (const CDelaunay::Vertex& v : points) {
            triangulation.Neighbours(v.id, neighbours);
            found.push_back(neighbours);
            for (const std::uint32_t n : neighbours) {
                for (const auto& [x, y] :
                     {std::pair{v.x, v.y}, std::pair{(v.x + points[n].x) / 2, (v.y + points[n].y) / 2}}) {
                    triangulation.Facet(60.0 - x, 60.0 - y, far);
                    if (triangulation.Facet(x, y, corners)) {
                        found.emplace_back(corners.begin(), corners.end());
                    }
                }
            }
        }
        return found;
    };
    const auto once = describe(histories[0]);
    EXPECT_EQ(describe(histories[1]), once);
    EXPECT_EQ(describe(histories[2]), once);
}

// A cloud of points in memory, coordinates in centimetres.
struct Cloud {
    las::LASHeader header;
    las::CPointBlock block;
    std::vector<las::LASPoint*> points;
};

struct CloudPoint {
    double x;
    double y;
    double z;
    std::uint8_t cls;
};

Cloud MakeCloud(const std::vector<CloudPoint>& spec)
{
    Cloud cloud;
    cloud.header.xScaleFactor = cloud.header.yScaleFactor = cloud.header.zScaleFactor = 0.01;
    cloud.block = las::CPointBlock::Create(0, spec.size());
    for (std::size_t i = 0; i < spec.size(); ++i) {
        las::LASPoint* point = cloud.block.GetPoint(i);
        point->SetX(static_cast<std::int32_t>(std::lround(spec[i].x * 100.0)));
        point->SetY(static_cast<std::int32_t>(std::lround(spec[i].y * 100.0)));
        point->SetZ(static_cast<std::int32_t>(std::lround(spec[i].z * 100.0)));
        point->SetClassification(spec[i].cls);
        cloud.points.push_back(point);
    }
    return cloud;
}

constexpr std::uint8_t G = las::kGroundClass;
constexpr std::uint8_t N = las::kNonGroundClass;

// Ground on a 10 m lattice over [0, 40]^2 on the plane z = slope * x, then the points of a case.
std::vector<CloudPoint> OnLattice(double slope, const std::vector<CloudPoint>& extra)
{
    std::vector<CloudPoint> spec;
    for (int i = 0; i <= 4; ++i) {
        for (int j = 0; j <= 4; ++j) {
            spec.push_back({10.0 * i, 10.0 * j, slope * 10.0 * i, G});
        }
    }
    spec.insert(spec.end(), extra.begin(), extra.end());
    return spec;
}

struct RefineCase {
    std::string name;
    double slope;
    // The points after the lattice, and the classes they should end with.
    std::vector<CloudPoint> points;
    std::vector<std::uint8_t> expected;
    RefineSettings settings;
};

RefineSettings Settings(double distance, double angle, int iterations, double removal, double slope)
{
    RefineSettings settings;
    settings.distance = distance;
    settings.angle = angle;
    settings.iterations = iterations;
    settings.removal = removal;
    settings.slope = slope;
    return settings;
}

// Densification alone takes a removal height that removes nothing, removal alone no rounds. A point at
// a square's centre (15, 15) is sqrt(50) = 7.07 m from each corner: at a height h above flat ground its
// angles are atan(h / 7.07), 8.05 degrees for 1 m. Its Delaunay neighbours are the square's corners.
const RefineCase kRefineCases[] = {
    {"JustWithinTheDistanceJoins", 0.0, {{15, 15, 1.49, N}}, {G}, Settings(1.5, 90, 1, 1e3, 0)},
    {"JustBeyondTheDistanceStays", 0.0, {{15, 15, 1.51, N}}, {N}, Settings(1.5, 90, 1, 1e3, 0)},
    {"BelowTheFacetCountsAlike", 0.0, {{15, 15, -1.49, N}}, {G}, Settings(1.5, 90, 1, 1e3, 0)},
    {"JustWithinTheAngleJoins", 0.0, {{15, 15, 1.0, N}}, {G}, Settings(10, 8.1, 1, 1e3, 0)},
    {"JustBeyondTheAngleStays", 0.0, {{15, 15, 1.0, N}}, {N}, Settings(10, 8.0, 1, 1e3, 0)},
    {"TheDistanceIsVerticalOnASlope", 0.5, {{15, 15, 7.5 + 1.49, N}}, {G}, Settings(1.5, 90, 1, 1e3, 0)},
    {"OutsideTheHullStays", 0.0, {{45, 15, 0.0, N}}, {N}, Settings(1.5, 20, 4, 1e3, 0)},
    {"NoRoundNoJoining", 0.0, {{15, 15, 0.0, N}}, {N}, Settings(1.5, 20, 0, 1e3, 0)},
    // B is too high above the lattice's facet, but not above the one through A once A has joined.
    {"ASecondRoundJoinsOnTheFirstsPoints",
     0.0,
     {{15, 15, 1.0, N}, {16, 15.5, 1.5, N}},
     {G, G},
     Settings(1.2, 40, 2, 1e3, 0)},
    {"OneRoundJoinsOnlyTheFirst",
     0.0,
     {{15, 15, 1.0, N}, {16, 15.5, 1.5, N}},
     {G, N},
     Settings(1.2, 40, 1, 1e3, 0)},
    {"JustAboveTheRemovalHeightGoes", 0.0, {{15, 15, 0.51, G}}, {N}, Settings(1.5, 20, 0, 0.5, 0.5)},
    {"JustBelowTheRemovalHeightStays", 0.0, {{15, 15, 0.49, G}}, {G}, Settings(1.5, 20, 0, 0.5, 0.5)},
    // On the plane z = 0.5 x the allowance is 0.5 + 0.5 * 0.5 * 7.07 = 2.27 m.
    {"TheSlopeRaisesTheRemovalHeight", 0.5, {{15, 15, 7.5 + 2.2, G}}, {G}, Settings(1.5, 20, 0, 0.5, 0.5)},
    {"AboveTheSlopesAllowanceGoes", 0.5, {{15, 15, 7.5 + 2.35, G}}, {N}, Settings(1.5, 20, 0, 0.5, 0.5)},
    {"TheNonGroundAreNotRemoved", 0.0, {{15, 15, 5.0, N}}, {N}, Settings(1.5, 20, 0, 0.5, 0.5)},
    // Of two ground points at one XY the first is the vertex; the second takes its judgement.
    {"AtOneXyTheFirstsHeightRemovesBoth",
     0.0,
     {{15, 15, 0.6, G}, {15, 15, 0.0, G}},
     {N, N},
     Settings(1.5, 20, 0, 0.5, 0.5)},
    {"AtOneXyTheFirstsHeightKeepsBoth",
     0.0,
     {{15, 15, 0.0, G}, {15, 15, 0.6, G}},
     {G, G},
     Settings(1.5, 20, 0, 0.5, 0.5)},
};

class RefineCases : public ::testing::TestWithParam<RefineCase> {};

TEST_P(RefineCases, EndWithTheirClasses)
{
    const RefineCase& c = GetParam();
    Cloud cloud = MakeCloud(OnLattice(c.slope, c.points));
    RefinePointClasses(cloud.points, cloud.header, RefineParameters(c.settings));
    std::vector<std::uint8_t> classes;
    for (std::size_t i = 25; i < cloud.points.size(); ++i) {
        classes.push_back(cloud.points[i]->GetClassification());
    }
    EXPECT_EQ(classes, c.expected);
    // The flat lattice itself is ground and stays so (on a slope the hull's corners, with two
    // neighbours on a line, stand above their mean height).
    for (std::size_t i = 0; i < (c.slope == 0.0 ? 25u : 0u); ++i) {
        EXPECT_EQ(cloud.points[i]->GetClassification(), G) << "lattice point " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(PointRefinement, RefineCases, ::testing::ValuesIn(kRefineCases),
                         [](const auto& info) { return info.param.name; });

TEST(PointRefinement, NeighboursOnALineGiveTheirMeanHeight)
{
    // The point's neighbours are the four on the line, whose plane is singular: h is its height.
    for (const auto& [z, expected] : {std::pair{0.6, N}, std::pair{0.4, G}}) {
        Cloud cloud = MakeCloud({{0, 0, 0, G}, {10, 0, 0, G}, {20, 0, 0, G}, {30, 0, 0, G}, {15, 1, z, G}});
        RefinePointClasses(cloud.points, cloud.header, RefineParameters(Settings(1.5, 20, 0, 0.5, 0.5)));
        EXPECT_EQ(cloud.points[4]->GetClassification(), expected) << "z " << z;
    }
}

TEST(PointRefinement, TheSettingsAreMetresAndDegrees)
{
    const RefineParameters feet(RefineSettings{}, 0.3048);
    EXPECT_DOUBLE_EQ(feet.distance, 1.5 / 0.3048);
    EXPECT_DOUBLE_EQ(feet.removal, 0.5 / 0.3048);
    EXPECT_DOUBLE_EQ(feet.slope, 0.5);
    EXPECT_DOUBLE_EQ(feet.angle, 20.0 * 3.14159265358979323846 / 180.0);
    EXPECT_EQ(feet.iterations, 4);
    EXPECT_DOUBLE_EQ(feet.blockSize, RefineParameters().blockSize / 0.3048);
    // A point 1.5 m above flat ground in a cloud in feet: within 1.5 m, which the default in feet keeps.
    Cloud cloud = MakeCloud(OnLattice(0.0, {{15, 15, 1.49 / 0.3048, N}}));
    RefinePointClasses(cloud.points, cloud.header, RefineParameters(Settings(1.5, 90, 1, 1e3, 0), 0.3048));
    EXPECT_EQ(cloud.points[25]->GetClassification(), G);
}

// A wavy ground of 1 m spacing over 700 x 300 m, crossing blocks, with objects on it: a point of
// every 7th lattice node raised by 0.2 to 3 m, some of them ground already.
std::vector<CloudPoint> WavyScene()
{
    std::vector<CloudPoint> spec;
    std::uint32_t state = 12345;
    for (int i = 0; i < 700; ++i) {
        for (int j = 0; j < 300; j += 1) {
            state = state * 1664525u + 1013904223u;
            const double jitter = static_cast<double>(state >> 16) / 65536.0 * 0.5;
            const double x = i + jitter;
            const double y = j + 0.5 - jitter;
            const double ground = 3.0 * std::sin(x / 17.0) + 2.0 * std::cos(y / 11.0);
            const bool object = (i * 300 + j) % 7 == 0;
            const double raise = object ? 0.2 + static_cast<double>(state % 100) * 0.028 : 0.0;
            spec.push_back(
                {x, y, ground + raise, static_cast<std::uint8_t>(object && state % 3 != 0 ? N : G)});
        }
    }
    return spec;
}

TEST(PointRefinement, TheClassesDoNotDependOnTheThreads)
{
    std::vector<std::uint8_t> first;
    RefineCounts firstCounts;
    for (const int threads : {1, 2, 7}) {
        Cloud cloud = MakeCloud(WavyScene());
        const RefineCounts counts =
            RefinePointClasses(cloud.points, cloud.header, RefineParameters(), grid::OnThreads(threads));
        std::vector<std::uint8_t> classes;
        for (const las::LASPoint* point : cloud.points) {
            classes.push_back(point->GetClassification());
        }
        if (threads == 1) {
            first = classes;
            firstCounts = counts;
            EXPECT_GT(counts.added, 0u);
            EXPECT_GT(counts.removed, 0u);
        } else {
            EXPECT_TRUE(classes == first) << threads << " threads";
            EXPECT_EQ(counts.added, firstCounts.added);
            EXPECT_EQ(counts.removed, firstCounts.removed);
        }
    }
}

TEST(PointRefinement, TheBlocksMarginsMakeThemAgreeWithOneTriangulationOfAll)
{
    // The same scene in one block and in blocks of 100 m: with the default margin a point's facets and
    // neighbours lie within its block's points but for a rare few; without one, along every seam.
    const auto differences = [](double blockSize, double margin) {
        Cloud blocks = MakeCloud(WavyScene());
        Cloud whole = MakeCloud(WavyScene());
        RefineParameters cut;
        cut.blockSize = blockSize;
        cut.blockMargin = margin;
        cut.marginSpacings = margin > 0.0 ? cut.marginSpacings : 0.0;
        RefineParameters one;
        one.blockSize = 1e4;
        RefinePointClasses(blocks.points, blocks.header, cut, grid::OnThreads(3));
        RefinePointClasses(whole.points, whole.header, one);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < whole.points.size(); ++i) {
            differ += blocks.points[i]->GetClassification() != whole.points[i]->GetClassification() ? 1 : 0;
        }
        return differ;
    };
    const std::size_t withMargin = differences(100.0, RefineParameters().blockMargin);
    const std::size_t without = differences(100.0, 0.0);
    EXPECT_LE(withMargin, 5u);
    EXPECT_GT(without, 20 * withMargin + 20);
}

TEST(PointRefinement, AnEmptyCloudOrNoGroundChangesNothing)
{
    Cloud empty = MakeCloud({});
    const RefineCounts none = RefinePointClasses(empty.points, empty.header, RefineParameters());
    EXPECT_EQ(none.added + none.removed, 0u);
    Cloud objects = MakeCloud({{0, 0, 0, N}, {10, 0, 0, N}, {0, 10, 0, N}, {3, 3, 0, N}});
    const RefineCounts counts = RefinePointClasses(objects.points, objects.header, RefineParameters());
    EXPECT_EQ(counts.added + counts.removed, 0u);
    for (const las::LASPoint* point : objects.points) {
        EXPECT_EQ(point->GetClassification(), N);
    }
}

TEST(PointRefinement, TheDtmFromThePointsIsTheirTriangulationAtTheCellCentres)
{
    // Ground on the plane z = 2 + 0.5 x + 0.25 y over [0, 40]^2 and an object point that is not used;
    // cells of 10 m from (-20, 0): the first two rows' centres lie outside the hull and keep their value.
    std::vector<CloudPoint> spec;
    for (int i = 0; i <= 4; ++i) {
        for (int j = 0; j <= 4; ++j) {
            spec.push_back({10.0 * i, 10.0 * j, 2.0 + 5.0 * i + 2.5 * j, G});
        }
    }
    spec.push_back({15, 15, 40, N});
    Cloud cloud = MakeCloud(spec);
    grid::GridGeometry geometry;
    geometry.minX = -20.0;
    geometry.minY = 0.0;
    geometry.cellSize = 10.0;
    geometry.rows = 6;
    geometry.cols = 3;
    grid::DoubleGrid heights(6, 3, -1.0);
    InterpolateGroundAtCells(cloud.points, cloud.header, geometry, RefineParameters(), heights);
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 3; ++c) {
            const double x = geometry.CentreX(r);
            const double y = geometry.CentreY(c);
            const double expected = x < 0.0 ? -1.0 : 2.0 + 0.5 * x + 0.25 * y;
            EXPECT_NEAR(heights[r][c], expected, 1e-9) << "cell " << r << ", " << c;
        }
    }
}

} // namespace
} // namespace plenmark::filter
