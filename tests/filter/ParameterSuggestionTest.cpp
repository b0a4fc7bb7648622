#include "filter/ParameterSuggestion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "filter/Morphology.h"
#include "filter/ProfileFilter.h"

namespace plenmark::filter {
namespace {

using grid::DoubleGrid;
using grid::IntGrid;

// A plane rising gx along the rows (X) and gy along the columns (Y), per horizontal unit.
DoubleGrid Plane(int rows, int cols, double cellSize, double gx, double gy)
{
    DoubleGrid z(rows, cols);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            z[r][c] = gx * r * cellSize + gy * c * cellSize;
        }
    }
    return z;
}

// A profile in which exactly `objects` cells drop by 1 at step 1 and every other cell not at all: the
// first `objects` cells in row-major order are clear objects under k = 2, n = 0.45.
CFilterState ProfileWithObjects(int rows, int cols, int objects)
{
    CFilterState profile;
    profile.m_maxDiff.assign(rows, cols, 0.0);
    profile.m_maxDiffScale.assign(rows, cols, 1);
    for (int i = 0; i < objects; ++i) {
        profile.m_maxDiff.data()[i] = 1.0;
    }
    return profile;
}

CFilterState WithNan(CFilterState profile)
{
    profile.m_maxDiff.data()[4] = std::numeric_limits<double>::quiet_NaN();
    return profile;
}

TEST(SuggestParameters, ATiltedPlaneHasItsOwnSlopeAsS95)
{
    // Slopes 0.3 along X and 0.4 along Y: 0.5 everywhere, on a non-square grid with 2 m cells.
    const double cs = 2.0;
    const DoubleGrid z = Plane(13, 9, cs, 0.3, 0.4);
    CFilterState profile;
    BuildProfiles(profile, z, 6);
    const ParameterSuggestion s = SuggestParameters(z, profile, cs, 6);
    ASSERT_TRUE(s.available) << s.reason;
    EXPECT_NEAR(s.s95, 0.5, 1e-12);
    // A plane holds no objects: the scarcity factor is at its cap.
    EXPECT_EQ(s.rho, 0.0);
    EXPECT_EQ(s.beta, 100.0);
    EXPECT_DOUBLE_EQ(s.k, 0.35 * cs * s.s95 * 100.0);
    EXPECT_DOUBLE_EQ(s.n, 0.45 * 10.0);
}

TEST(SuggestParameters, TheShareOfClearObjectsSetsBeta)
{
    struct Case {
        const char* name;
        int objects; // of 100 cells
        double rho;
        double beta;
    };
    const Case cases[] = {
        {"enough objects", 20, 0.20, 1.0},
        {"exactly 8 %", 8, 0.08, 1.0},
        {"below 8 %", 5, 0.05, 0.08 / 0.05},
        {"one object", 1, 0.01, 0.08 / 0.01},
        {"none", 0, 0.0, 100.0},
    };
    const DoubleGrid z = Plane(10, 10, 1.0, 0.1, 0.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParameterSuggestion s = SuggestParameters(z, ProfileWithObjects(10, 10, c.objects), 1.0, 4);
        ASSERT_TRUE(s.available) << s.reason;
        EXPECT_DOUBLE_EQ(s.rho, c.rho);
        EXPECT_DOUBLE_EQ(s.beta, c.beta);
        EXPECT_DOUBLE_EQ(s.n, 0.45 * std::sqrt(c.beta));
    }
}

TEST(SuggestParameters, TallBlocksOnSlopingGroundAreTheClearObjects)
{
    // Four 2 x 2 blocks 10 m tall on a 20 x 24 plane: 16 of 480 cells.
    DoubleGrid z = Plane(20, 24, 1.0, 0.2, 0.1);
    for (const auto& [r0, c0] : {std::pair{3, 3}, std::pair{3, 15}, std::pair{14, 5}, std::pair{12, 19}}) {
        for (int r = r0; r < r0 + 2; ++r) {
            for (int c = c0; c < c0 + 2; ++c) {
                z[r][c] += 10.0;
            }
        }
    }
    CFilterState profile;
    BuildProfiles(profile, z, 8);
    const ParameterSuggestion s = SuggestParameters(z, profile, 1.0, 8);
    ASSERT_TRUE(s.available) << s.reason;
    EXPECT_DOUBLE_EQ(s.rho, 16.0 / 480.0);
    EXPECT_DOUBLE_EQ(s.beta, 0.08 / (16.0 / 480.0));
}

TEST(SuggestParameters, TheObjectThresholdIsThatOfTheCellClasses)
{
    // n + k (S - 1) with k = 2, n = 0.45: at S = 2 the tolerance is 2.45; a drop of exactly 2.45 is ground.
    const DoubleGrid z = Plane(10, 10, 1.0, 0.1, 0.0);
    CFilterState profile = ProfileWithObjects(10, 10, 0);
    profile.m_maxDiffScale.assign(10, 10, 2);
    profile.m_maxDiff[0][0] = 2.45;
    profile.m_maxDiff[0][1] = std::nextafter(2.45, 3.0);
    const ParameterSuggestion s = SuggestParameters(z, profile, 1.0, 4);
    ASSERT_TRUE(s.available) << s.reason;
    EXPECT_DOUBLE_EQ(s.rho, 0.01);
}

TEST(SuggestParameters, RefusesWhereTheRuleGivesNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    DoubleGrid withNan = Plane(6, 6, 1.0, 0.1, 0.1);
    withNan[3][3] = nan;
    struct Case {
        const char* name;
        DoubleGrid z;
        CFilterState profile;
        double cellSize;
        const char* reasonStart;
    };
    const Case cases[] = {
        {"two rows", Plane(2, 8, 1.0, 0.1, 0.1), ProfileWithObjects(2, 8, 1), 1.0, "The grid of 2 x 8 cells"},
        {"two columns", Plane(8, 2, 1.0, 0.1, 0.1), ProfileWithObjects(8, 2, 1), 1.0,
         "The grid of 8 x 2 cells"},
        {"flat", Plane(6, 6, 1.0, 0.0, 0.0), ProfileWithObjects(6, 6, 3), 1.0, "The ground is flat"},
        {"a height that is not finite", withNan, ProfileWithObjects(6, 6, 3), 1.0,
         "The height at row 3, column 3"},
        {"a profile of another grid", Plane(6, 6, 1.0, 0.1, 0.1), ProfileWithObjects(6, 7, 3), 1.0,
         "The filter results do not belong"},
        {"a filter result that is not finite", Plane(6, 6, 1.0, 0.1, 0.1),
         WithNan(ProfileWithObjects(6, 6, 3)), 1.0, "The filter result of cell 4"},
        {"a k beyond the double range", Plane(3, 3, 5e153, 1e154, 0.0), ProfileWithObjects(3, 3, 0), 5e153,
         "The suggested values are not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParameterSuggestion s = SuggestParameters(c.z, c.profile, c.cellSize, 2);
        EXPECT_FALSE(s.available);
        EXPECT_TRUE(s.reason.starts_with(c.reasonStart)) << s.reason;
    }
}

TEST(SuggestParameters, AStructureBelowTwoCellsGivesNone)
{
    const DoubleGrid z = Plane(6, 6, 1.0, 0.1, 0.1);
    for (const int w : {0, 1}) {
        const ParameterSuggestion s = SuggestParameters(z, ProfileWithObjects(6, 6, 3), 1.0, w);
        EXPECT_FALSE(s.available) << w;
        EXPECT_TRUE(s.reason.starts_with("The maximum size spans fewer than two cells")) << s.reason;
    }
}

TEST(SuggestParameters, S95InterpolatesBetweenOrderStatistics)
{
    // Slopes growing along the rows only: a 22 x 3 grid has 20 interior cells, one per row, with 20 distinct
    // slopes, so that 0.95 (N - 1) falls between two of them.
    const int rows = 22;
    DoubleGrid z(rows, 3);
    double height = 0.0;
    for (int r = 0; r < rows; ++r) {
        height += 0.05 * r;
        for (int c = 0; c < 3; ++c) {
            z[r][c] = height;
        }
    }
    // The slopes of the opened surface, one per interior row, sorted in full.
    DoubleGrid opened = z;
    OpenSquare(opened, 1);
    std::vector<double> slopes;
    for (int r = 1; r <= rows - 2; ++r) {
        slopes.push_back((opened[r + 1][1] - opened[r - 1][1]) / 2.0);
    }
    std::sort(slopes.begin(), slopes.end());
    const double position = 0.95 * (slopes.size() - 1);
    const std::size_t lower = static_cast<std::size_t>(position);
    const double expected = slopes[lower] + (position - lower) * (slopes[lower + 1] - slopes[lower]);
    const ParameterSuggestion s = SuggestParameters(z, ProfileWithObjects(rows, 3, 10), 1.0, 2);
    ASSERT_TRUE(s.available) << s.reason;
    EXPECT_EQ(s.s95, expected);
}

} // namespace
} // namespace plenmark::filter
