#include "reference/AreaOpening.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/CCoreException.h"
#include "grid/GridUtilities.h"
#include "support/GridTestSupport.h"
#include "surface/AreaOpening.h"
#include "surface/CMaxTree.h"
#include "surface/PitFilling.h"

namespace plenmark::surface {
namespace {

using plenmark::test::Picture;
using plenmark::test::SameBits;

// The area opening through the flood-built tree, as the pit filling did it before.
DoubleGrid ByMaxTree(const DoubleGrid& levels, const DoubleGrid& values, double threshold)
{
    // The order is fixed: attributes need the built tree, and the filter needs their areas. Node 0
    // is the root, so the filter covers the whole tree, and out must have the shape of the levels
    // before the reconstruction.
    CMaxTree tree(levels);
    tree.Build();
    tree.ComputeAttributes(values);
    tree.AreaFilter(0, threshold);
    DoubleGrid out(levels.rows(), levels.cols());
    tree.Reconstruct(out);
    return out;
}

void ExpectSameAsMaxTree(const DoubleGrid& levels, const DoubleGrid& values, double threshold)
{
    const DoubleGrid expected = ByMaxTree(levels, values, threshold);
    DoubleGrid out;
    reference::AreaOpening(levels, values, out, threshold);
    ASSERT_TRUE(SameBits(out, expected)) << "union-find, threshold " << threshold << ", levels\n"
                                         << Picture(levels) << "expected\n"
                                         << Picture(expected) << "got\n"
                                         << Picture(out);
    // Bands of one row and more, joined along their boundaries.
    for (const int threads : {1, 2, 3, 7}) {
        DoubleGrid flooded;
        AreaOpening(levels, values, flooded, threshold, grid::OnThreads(threads));
        ASSERT_TRUE(SameBits(flooded, expected))
            << "bucket flood, " << threads << " threads, threshold " << threshold << ", levels\n"
            << Picture(levels) << "expected\n"
            << Picture(expected) << "got\n"
            << Picture(flooded);
    }
}

// Random levels with few distinct values (plateaus, ties, nested and touching components), many
// values, and values in the caller's pit-filling form, on shapes with one row, one column and neither.
TEST(AreaOpeningTest, EqualsTheMaxTreeOnRandomGrids)
{
    // The fixed seed repeats the same grids on each run, so a failure can be reproduced.
    std::mt19937 random(8128u);
    const std::vector<std::pair<int, int>> shapes = {{1, 1},  {1, 30}, {25, 1}, {2, 2},
                                                     {7, 11}, {16, 9}, {40, 33}};
    for (const auto& [rows, cols] : shapes) {
        // One level gives a flat grid, while 2001 levels on at most 40 x 33 = 1320 cells leave few
        // ties.
        for (const int levelCount : {1, 2, 3, 6, 40, 2001}) {
            std::uniform_int_distribution<int> pick(0, levelCount - 1);
            std::uniform_real_distribution<double> noise(-5.0, 5.0);
            DoubleGrid levels(rows, cols);
            DoubleGrid values(rows, cols);
            for (std::size_t i = 0; i < levels.size(); ++i) {
                levels.data()[i] = pick(random) + 3.0; // not starting at 0: the minimum is taken off
                // The noise makes cells of one level differ in value, so it shows which cell gives
                // a component its value.
                values.data()[i] = levels.data()[i] + noise(random);
            }
            // Threshold 0 removes nothing, since a component has at least one cell, and 1e9
            // exceeds the largest grid, so only the root remains.
            for (const double threshold : {0.0, 1.0, 2.0, 3.0, 5.0, 17.0, 1e9}) {
                SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols) + ", " +
                             std::to_string(levelCount) + " levels");
                ExpectSameAsMaxTree(levels, values, threshold);
            }
        }
    }
}

// A negated, quantised terrain with noise and pits, as the pit filling builds it.
TEST(AreaOpeningTest, EqualsTheMaxTreeOnATerrainWithPits)
{
    std::mt19937 random(20240611u);
    std::normal_distribution<double> noise(0.0, 0.05);
    const int rows = 180;
    const int cols = 130;
    DoubleGrid surface(rows, cols);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            surface[r][c] = 200.0 + 25.0 * std::sin(r / 37.0) * std::cos(c / 23.0) + noise(random);
        }
    }
    std::uniform_int_distribution<int> row(0, rows - 1);
    std::uniform_int_distribution<int> col(0, cols - 1);
    std::uniform_real_distribution<double> depth(0.5, 12.0);
    for (int i = 0; i < 150; ++i) {
        const int r = row(random);
        const int c = col(random);
        const double d = depth(random);
        // A pit covers 1 to 6 cells in two columns: for i % 6 = 5, k runs from 0 to 5 and fills 3
        // rows by 2 columns. At the border the indices are clamped, so one cell may be lowered
        // more than once.
        for (int k = 0; k < 1 + i % 6; ++k) {
            surface[std::min(rows - 1, r + k / 2)][std::min(cols - 1, c + k % 2)] -= d;
        }
    }
    // Negation turns pits into peaks, which an area opening cuts off. The levels are the quantised
    // copy, while the values stay unquantised.
    DoubleGrid negated = surface;
    grid::NegateGrid(negated);
    DoubleGrid levels;
    QuantiseLevels(negated, levels);
    for (const double threshold : {0.0, 4.0, 10.0, 100.0}) {
        ExpectSameAsMaxTree(levels, negated, threshold);
    }
}

TEST(AreaOpeningTest, MayWriteIntoTheValueGrid)
{
    const DoubleGrid levels = test::MakeGrid<double>({{0, 0, 0, 0}, {0, 5, 0, 0}, {0, 0, 0, 7}});
    DoubleGrid values = test::MakeGrid<double>({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
    const DoubleGrid expected = ByMaxTree(levels, values, 1.0);
    DoubleGrid flooded = values;
    reference::AreaOpening(levels, values, values, 1.0);
    EXPECT_TRUE(SameBits(values, expected)) << Picture(values);
    AreaOpening(levels, flooded, flooded, 1.0);
    EXPECT_TRUE(SameBits(flooded, expected)) << Picture(flooded);
}

TEST(AreaOpeningTest, RefusesWhatTheTreeRefuses)
{
    DoubleGrid out;
    EXPECT_THROW(AreaOpening(DoubleGrid(), DoubleGrid(), out, 1.0), grid::CCoreException);
    EXPECT_THROW(AreaOpening(DoubleGrid(2, 2, 0.5), DoubleGrid(2, 2), out, 1.0), grid::CCoreException);
    EXPECT_THROW(AreaOpening(DoubleGrid(2, 2), DoubleGrid(2, 3), out, 1.0), grid::CCoreException);
    EXPECT_THROW(reference::AreaOpening(DoubleGrid(), DoubleGrid(), out, 1.0), grid::CCoreException);
    EXPECT_THROW(reference::AreaOpening(DoubleGrid(2, 2, 0.5), DoubleGrid(2, 2), out, 1.0),
                 grid::CCoreException);
    EXPECT_THROW(reference::AreaOpening(DoubleGrid(2, 2), DoubleGrid(2, 3), out, 1.0), grid::CCoreException);
    DoubleGrid wide(1, 2, 0.0);
    wide[0][1] = CMaxTree::kLevelCount;
    EXPECT_THROW(reference::AreaOpening(wide, DoubleGrid(1, 2), out, 1.0), grid::CCoreException);
    EXPECT_THROW(AreaOpening(wide, DoubleGrid(1, 2), out, 1.0), grid::CCoreException);
}

} // namespace
} // namespace plenmark::surface
