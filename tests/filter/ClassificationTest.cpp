#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "filter/CFilterState.h"
#include "filter/CellClassification.h"
#include "support/GridTestSupport.h"

namespace plenmark::filter {
namespace {

using grid::DoubleGrid;
using grid::IntGrid;

using test::MakeGrid;
using test::Picture;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
double Above(double v) { return std::nextafter(v, 1.0e9); }

struct ClassCase {
    std::string name;
    std::vector<std::vector<double>> g;
    std::vector<std::vector<int>> s;
    double k;
    double n;
    std::vector<std::vector<int>> expected;
};

const std::vector<ClassCase> kCases = {
    // In double, 0.15 + 0.05 * 5 rounds to the very double of 0.40, so a G of 0.40 at step 6 equals its
    // tolerance and is ground; one ulp more is not. At step 5 the tolerance is 0.35 (again the double of
    // 0.35), and 0.40 is well above it.
    {"DefaultsAtStepSixAndFive",
     {{0.40, Above(0.40), 0.40}, {0.35, Above(0.35), 0.34}},
     {{6, 6, 5}, {5, 5, 5}},
     0.05,
     0.15,
     {{2, 1, 1}, {2, 1, 2}}},
    // The tolerance is what the double arithmetic gives, not the decimal one: 0.15 + 0.05 * 3 is
    // 0.30000000000000004, so a G of 0.3 (the double below it) is ground, and 0.15 + 0.05 * 2 is exactly
    // 0.25.
    {"DefaultsAtStepsFourAndThree",
     {{0.3, Above(0.30000000000000004)}, {0.25, Above(0.25)}},
     {{4, 4}, {3, 3}},
     0.05,
     0.15,
     {{2, 1}, {2, 1}}},
    // Every cell is judged with its own step.
    {"StepPerCellNonSquare",
     {{0.2, 0.2, 0.2}, {0.2, 0.2, 0.2}},
     {{1, 3, 2}, {2, 1, 1}},
     0.05,
     0.15,
     {{1, 2, 2}, {2, 1, 1}}},
    {"KZeroComparesWithNOnly", {{0.15, Above(0.15), -1.0}}, {{40, 40, 1}}, 0.0, 0.15, {{2, 1, 2}}},
    // A cell no opening lowered has the largest step and G <= 0 after the top-hat term.
    {"UnloweredCellIsGround", {{0.0, -0.7}, {-2.5, 0.0}}, {{25, 25}, {25, 25}}, 0.05, 0.15, {{2, 2}, {2, 2}}},
    // The filter's result below two cells: NaN everywhere at step 0, every cell non-ground.
    {"NaNIsNonGround",
     {{kNaN, kNaN}, {kNaN, kNaN}, {kNaN, kNaN}},
     {{0, 0}, {0, 0}, {0, 0}},
     0.05,
     0.15,
     {{1, 1}, {1, 1}, {1, 1}}},
    {"Empty", {}, {}, 0.05, 0.15, {}},
};

TEST(ClassifyCellsTest, ThresholdRule)
{
    for (const ClassCase& tc : kCases) {
        SCOPED_TRACE(tc.name);
        CFilterState f;
        f.m_maxDiff = MakeGrid(tc.g);
        f.m_maxDiffScale = MakeGrid(tc.s);
        f.m_dtmWork = DoubleGrid(1, 1, 4.0);
        ClassifyCells(f, tc.k, tc.n);
        const IntGrid expected = MakeGrid(tc.expected);
        EXPECT_EQ(f.m_classes, expected) << "expected\n"
                                         << Picture(expected) << "actual\n"
                                         << Picture(f.m_classes);
        EXPECT_EQ(f.m_dtmWork, DoubleGrid(1, 1, 4.0));
    }
}

TEST(ClassifyCellsTest, ReplacesEarlierClassesWhole)
{
    CFilterState f;
    f.m_classes = IntGrid(4, 4, 2);
    f.m_maxDiff = MakeGrid<double>({{0.5, 0.1}});
    f.m_maxDiffScale = MakeGrid<int>({{1, 1}});
    ClassifyCells(f, 0.05, 0.15);
    EXPECT_EQ(f.m_classes, MakeGrid<int>({{1, 2}}));
    ClassifyCells(f, 0.05, 0.5);
    EXPECT_EQ(f.m_classes, MakeGrid<int>({{2, 2}}));
}

} // namespace
} // namespace plenmark::filter
