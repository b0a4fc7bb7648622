/*
 * Checks how ParallelFor divides an index range among threads and how the parallel grid writers
 * fill their result. The loop tests pass lambdas that write only to elements inside their own
 * range, so the shared vectors need no lock as long as ranges do not overlap. Results are compared
 * after each call has returned.
 */
#include "grid/ParallelFor.h"

#include "grid/GridUtilities.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace plenmark::grid {
namespace {

TEST(ParallelFor, RangesCoverEveryIndexOnceAndDependOnlyOnTheCounts)
{
    struct Case {
        int threads;
        std::size_t count;
    };
    // Among the edge cases, seven threads for three items leaves more threads than work, and a
    // thread count of 0 must still cover all five indices.
    for (const Case c :
         {Case{1, 10}, Case{2, 10}, Case{7, 10}, Case{7, 3}, Case{4, 0}, Case{0, 5}, Case{16, 1000}}) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.count << " items");
        std::vector<int> hits(c.count, 0);
        std::vector<std::size_t> starts(c.count, 0);
        ParallelFor(c.threads, c.count, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                ++hits[i];
                starts[i] = begin;
            }
        });
        // A 2 here would reveal overlapping ranges and a 0 a gap.
        EXPECT_EQ(hits, std::vector<int>(c.count, 1));
        // The same split a second time: a range's start is a function of the counts alone.
        std::vector<std::size_t> again(c.count, 0);
        ParallelFor(c.threads, c.count, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                again[i] = begin;
            }
        });
        EXPECT_EQ(again, starts);
    }
}

TEST(ParallelFor, AFailingRangeIsReportedInTheCallerAfterAllEnded)
{
    std::vector<int> hits(100, 0);
    EXPECT_THROW(ParallelFor(4, hits.size(),
                             [&](std::size_t begin, std::size_t end) {
                                 for (std::size_t i = begin; i < end; ++i) {
                                     ++hits[i];
                                 }
                                 // Each throwing range has finished its increments first, and the
                                 // range starting at 0 does not throw. The expectation therefore
                                 // also needs the 100 items to be split, since a single range
                                 // would raise nothing.
                                 if (begin > 0) {
                                     throw std::runtime_error("range failed");
                                 }
                             }),
                 std::runtime_error);
    EXPECT_EQ(hits, std::vector<int>(100, 1));
}

// The parallel copy and fill write every cell of a fresh grid, whatever the count, and replace an older
// grid's size and contents; shapes down to no cell at all.
TEST(ParallelGridWrites, CopyAndAssignGiveEveryCellForEveryThreadCount)
{
    for (const auto& [rows, cols] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {3, 700}, {257, 3}}) {
        DoubleGrid source(rows, cols);
        for (std::size_t i = 0; i < source.size(); ++i) {
            // Every cell gets a different, exactly representable value, -7.0, -6.5, -6.0 and so
            // on, so a cell copied to the wrong place breaks the equality.
            source.data()[i] = 0.5 * static_cast<double>(i) - 7.0;
        }
        for (const int threads : {1, 2, 7}) {
            SCOPED_TRACE(testing::Message() << rows << " x " << cols << ", " << threads << " threads");
            EXPECT_EQ(ParallelCopy(source, threads), source);
            IntGrid filled(5, 9, 1);
            ParallelAssign(filled, rows, cols, -3, threads);
            EXPECT_EQ(filled, IntGrid(rows, cols, -3));
        }
    }
}

} // namespace
} // namespace plenmark::grid
