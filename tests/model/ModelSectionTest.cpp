#include "model/ModelSection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "model/CoreOperations.h"
#include "support/ModelTestSupport.h"

namespace plenmark::model {
namespace {

// A slope rising 0.1 m per metre eastwards (X), sampled every 0.5 m over 80 x 40 m, with a building of
// flat roof 8 m above the slope over x 30 to 45, y 10 to 30: the scan sees the roof, not the ground
// under it.
constexpr double kRoofRise = 8.0;
bool UnderRoof(double x, double y) { return x >= 30.0 && x <= 45.0 && y >= 10.0 && y <= 30.0; }
double Slope(double x) { return 100.0 + 0.1 * x; }
// The roof is level at the slope's height at its middle.
double Roof() { return Slope(37.5) + kRoofRise; }

test::CloudSpec BuildingOnASlope()
{
    test::CloudSpec spec;
    spec.maxX = 80.0;
    spec.maxY = 40.0;
    for (double x = 0.25; x < 80.0; x += 0.5) {
        for (double y = 0.25; y < 40.0; y += 0.5) {
            spec.points.push_back({x, y, UnderRoof(x, y) ? Roof() : Slope(x)});
        }
    }
    return spec;
}

TEST(CrossSectionOfTheModel, PicksThePointsOverABuildingOnASlopeAndTheDtmPassesUnderTheRoof)
{
    const test::CloudSpec spec = BuildingOnASlope();
    auto model = test::MakeCloud(spec);
    BuildGrids(*model);
    const view::CPointCellIndex index(*model, model->Geometry());
    // West to east through the building's middle.
    const view::SectionLine line{5.0, 20.1, 75.0, 20.1};
    constexpr double kHalfWidth = 0.6;

    // Before Filter: the points are not classified, there is no DTM, the prepared surface is there.
    const CrossSection loaded = TakeCrossSection(*model, index, {}, line, kHalfWidth);
    std::vector<std::uint32_t> expected;
    for (std::size_t i = 0; i < spec.points.size(); ++i) {
        const grid::Point3D& p = spec.points[i];
        if (std::fabs(p.y - line.y0) <= kHalfWidth && p.x >= line.x0 && p.x <= line.x1) {
            expected.push_back(static_cast<std::uint32_t>(i));
        }
    }
    ASSERT_EQ(expected.size(), 140u * 2u) << "two rows of points, 140 each, lie in the band";
    std::vector<std::uint32_t> picked;
    for (const view::SectionPoint& point : loaded.points) {
        picked.push_back(point.index);
        EXPECT_EQ(point.cls, view::SectionClass::NotClassified);
    }
    EXPECT_EQ(picked, expected);
    EXPECT_TRUE(loaded.dtm.empty());
    ASSERT_FALSE(loaded.surface.empty());

    FilterSurface(*model, 30.0, 0.05, 0.15);
    const view::SectionGround ground = view::SectionGroundOf(DtmOfCurrentClasses(*model), 0.25);
    const CrossSection filtered = TakeCrossSection(*model, index, ground, line, kHalfWidth);
    ASSERT_EQ(filtered.points.size(), expected.size());
    int roofPoints = 0;
    for (const view::SectionPoint& point : filtered.points) {
        const grid::Point3D& p = spec.points[point.index];
        EXPECT_NEAR(point.along, p.x - line.x0, 1e-3);
        // The records hold centimetres.
        EXPECT_NEAR(point.z, p.z, 0.006);
        if (UnderRoof(p.x, p.y)) {
            ++roofPoints;
            EXPECT_EQ(point.cls, view::SectionClass::NonGround) << "roof at x " << p.x;
        } else if (p.x < 28.0 || p.x > 47.0) {
            EXPECT_EQ(point.cls, view::SectionClass::Ground) << "slope at x " << p.x;
        }
    }
    EXPECT_EQ(roofPoints, 2 * 30);

    // The DTM runs under the roof, near the slope it hides; the prepared surface runs over it.
    ASSERT_FALSE(filtered.dtm.empty());
    ASSERT_EQ(filtered.surface.size(), filtered.dtm.size());
    int underRoof = 0;
    for (std::size_t i = 0; i < filtered.dtm.size(); ++i) {
        const double x = line.x0 + filtered.dtm[i].along;
        if (x > 32.0 && x < 43.0) {
            ++underRoof;
            EXPECT_LT(filtered.dtm[i].z, Roof() - 0.5 * kRoofRise) << "x " << x;
            EXPECT_NEAR(filtered.dtm[i].z, Slope(x), 1.0) << "x " << x;
            EXPECT_NEAR(filtered.surface[i].z, Roof(), 1e-2) << "x " << x;
        } else if (x < 28.0 || x > 47.0) {
            EXPECT_NEAR(filtered.dtm[i].z, Slope(x), 0.3) << "x " << x;
        }
    }
    EXPECT_GT(underRoof, 15);

    // After DTM generation the prepared surface is gone from the section; the DTM stays.
    GenerateDtm(*model, 0.05, 0.15);
    const CrossSection afterDtm = TakeCrossSection(*model, index, ground, line, kHalfWidth);
    EXPECT_TRUE(afterDtm.surface.empty());
    EXPECT_EQ(afterDtm.dtm.size(), filtered.dtm.size());
}

// The classes the section shows are those the classified cloud gets.
TEST(CrossSectionOfTheModel, ClassesAreThoseOfThePointClassification)
{
    const test::CloudSpec spec = BuildingOnASlope();
    auto model = test::MakeCloud(spec);
    BuildGrids(*model);
    FilterSurface(*model, 30.0, 0.05, 0.15);
    const view::CPointCellIndex index(*model, model->Geometry());
    const view::SectionLine line{1.0, 2.0, 79.0, 37.0};
    for (const double b : {0.05, 0.25, 2.0}) {
        const view::SectionGround ground = view::SectionGroundOf(DtmOfCurrentClasses(*model), b);
        const CrossSection section = TakeCrossSection(*model, index, ground, line, 2.0);
        ASSERT_FALSE(section.points.empty());
        ClassifyPoints(*model, b);
        for (const view::SectionPoint& point : section.points) {
            const int cls = model->GetPointList()[point.index]->GetClassification();
            EXPECT_EQ(point.cls == view::SectionClass::Ground ? 2 : 1, cls)
                << "b " << b << " point " << point.index;
        }
    }
}

} // namespace
} // namespace plenmark::model
