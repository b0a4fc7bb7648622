#include "view/CrossSection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/ModelTestSupport.h"

namespace plenmark::view {
namespace {

// A cloud of pseudo-random points over 40 x 25 m, some beyond the header's box, on a grid of 2 m cells
// that is not square (20 x 13), so that a transposition of X and Y fails.
struct Scene {
    std::unique_ptr<model::CLidarModel> cloud;
    grid::GridGeometry geometry{0.0, 0.0, 2.0, 20, 13};
};

Scene MakeScene()
{
    test::CloudSpec spec;
    spec.maxX = 40.0;
    spec.maxY = 25.0;
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0;
    };
    for (int i = 0; i < 4000; ++i) {
        // A few points lie off the box: gridding clamps them into the edge cells.
        spec.points.push_back({-2.0 + 44.0 * next(), -2.0 + 29.0 * next(), 100.0 + 10.0 * next()});
    }
    return {test::MakeCloud(spec)};
}

std::vector<std::uint32_t> Indices(const std::vector<SectionPoint>& points)
{
    std::vector<std::uint32_t> indices;
    for (const SectionPoint& point : points) {
        indices.push_back(point.index);
    }
    return indices;
}

TEST(CrossSection, IndexedSelectionIsThePlainOne)
{
    const Scene scene = MakeScene();
    const CPointCellIndex index(*scene.cloud, scene.geometry);
    ASSERT_FALSE(index.empty());
    struct Case {
        const char* name;
        SectionLine line;
        double halfWidth;
    };
    const std::vector<Case> cases = {
        {"along X", {2.0, 12.0, 38.0, 12.0}, 1.0},
        {"along Y", {20.0, 1.0, 20.0, 24.0}, 0.75},
        {"diagonal", {1.0, 1.0, 39.0, 24.0}, 1.5},
        {"drawn backwards", {39.0, 24.0, 1.0, 1.0}, 1.5},
        {"steep, narrow", {10.0, 0.5, 13.0, 24.5}, 0.2},
        {"wider than a cell", {5.0, 20.0, 35.0, 3.0}, 5.0},
        {"within one cell", {10.2, 10.2, 11.3, 11.1}, 0.4},
        {"reaching beyond the box", {-3.0, 12.0, 43.0, 14.0}, 1.0},
        {"along the lower edge", {0.0, -0.5, 40.0, -0.5}, 1.2},
        {"no width", {2.0, 12.0, 38.0, 12.0}, 0.0},
        {"no length", {7.0, 7.0, 7.0, 7.0}, 3.0},
    };
    for (const Case& c : cases) {
        const std::vector<SectionPoint> indexed =
            SelectSectionPoints(*scene.cloud, index, c.line, c.halfWidth);
        const std::vector<SectionPoint> plain = SelectSectionPointsPlainly(*scene.cloud, c.line, c.halfWidth);
        EXPECT_EQ(indexed, plain) << c.name << ": " << indexed.size() << " against " << plain.size();
        for (const SectionPoint& point : indexed) {
            EXPECT_LE(std::fabs(point.across), c.halfWidth) << c.name;
            EXPECT_GE(point.along, 0.0) << c.name;
            EXPECT_LE(point.along, c.line.Length()) << c.name;
        }
    }
    // The band picks points at all, so that the equality above means something.
    EXPECT_GT(SelectSectionPointsPlainly(*scene.cloud, cases[2].line, cases[2].halfWidth).size(), 100u);
    EXPECT_TRUE(SelectSectionPointsPlainly(*scene.cloud, cases.back().line, cases.back().halfWidth).empty());
}

TEST(CrossSection, AcrossIsPositiveToTheLeftAndAlongFromTheStart)
{
    test::CloudSpec spec;
    spec.maxX = 10.0;
    spec.maxY = 10.0;
    spec.points = {{2.0, 5.5, 1.0}, {6.0, 4.5, 2.0}, {9.0, 5.0, 3.0}, {5.0, 8.0, 4.0}};
    const auto cloud = test::MakeCloud(spec);
    const grid::GridGeometry geometry{0.0, 0.0, 1.0, 11, 11};
    const CPointCellIndex index(*cloud, geometry);
    const std::vector<SectionPoint> points = SelectSectionPoints(*cloud, index, {1.0, 5.0, 9.0, 5.0}, 1.0);
    ASSERT_EQ(Indices(points), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_NEAR(points[0].along, 1.0, 1e-6);
    EXPECT_NEAR(points[0].across, 0.5, 1e-6);
    EXPECT_NEAR(points[1].along, 5.0, 1e-6);
    EXPECT_NEAR(points[1].across, -0.5, 1e-6);
    EXPECT_NEAR(points[2].along, 8.0, 1e-6);
    EXPECT_NEAR(points[2].z, 3.0, 1e-6);
    EXPECT_EQ(points[0].cls, SectionClass::NotClassified);
}

TEST(CrossSection, SamplesFollowTheCellsUnderTheLine)
{
    // 3 x 2 cells of 2 m; the value names the cell.
    grid::DoubleGrid heights(3, 2);
    for (int ix = 0; ix < 3; ++ix) {
        for (int iy = 0; iy < 2; ++iy) {
            heights[ix][iy] = 10.0 * ix + iy;
        }
    }
    const grid::GridGeometry geometry{100.0, 200.0, 2.0, 3, 2};
    // Along X through the upper row of cells, beyond the grid at the end.
    const std::vector<SectionSample> samples = SampleAlong(heights, geometry, {100.5, 203.0, 107.5, 203.0});
    ASSERT_EQ(samples.size(), 8u);
    const double expected[] = {1.0, 1.0, 11.0, 11.0, 21.0, 21.0, NAN, NAN};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_DOUBLE_EQ(samples[i].along, std::min(7.0, i * 1.0)) << i;
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(samples[i].z)) << i;
        } else {
            EXPECT_EQ(samples[i].z, expected[i]) << i;
        }
    }
    EXPECT_TRUE(SampleAlong(heights, geometry, {101.0, 201.0, 101.0, 201.0}).empty());
    EXPECT_TRUE(SampleAlong(grid::DoubleGrid(2, 3), geometry, {100.5, 203.0, 107.5, 203.0}).empty());
}

} // namespace
} // namespace plenmark::view
