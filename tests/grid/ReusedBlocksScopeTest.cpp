#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <thread>

#include "grid/Grid.h"
#include "grid/LargeBlockAllocator.h"

namespace plenmark::grid {
namespace {

// Large enough to be a large block (several MiB), small enough for a test.
constexpr std::size_t kBlock = std::size_t{6} << 20;

TEST(ReusedBlocksScope, AFreedBlockServesTheNextRequestOfItsExactSizeOnAnyThread)
{
    const CReusedBlocksScope scope;
    void* first = AllocateLargeBlock(kBlock);
    std::memset(first, 1, kBlock);
    ReleaseLargeBlock(first, kBlock);
    // Made again on another thread, as a stage's worker may.
    void* again = nullptr;
    std::thread([&] { again = AllocateLargeBlock(kBlock); }).join();
    EXPECT_EQ(again, first);
    // Whole: every byte is usable.
    std::memset(again, 2, kBlock);
    // Of two kept blocks, each request takes the one of its own size.
    void* twice = AllocateLargeBlock(2 * kBlock);
    ReleaseLargeBlock(again, kBlock);
    ReleaseLargeBlock(twice, 2 * kBlock);
    void* secondTwice = AllocateLargeBlock(2 * kBlock);
    void* secondOnce = AllocateLargeBlock(kBlock);
    EXPECT_EQ(secondTwice, twice);
    EXPECT_EQ(secondOnce, first);
    std::memset(secondTwice, 3, 2 * kBlock);
    ReleaseLargeBlock(secondOnce, kBlock);
    ReleaseLargeBlock(secondTwice, 2 * kBlock);
}

// A block of small pages (Load's) would cost a grid visited in tiles more than fresh huge pages: each
// kept block serves only a request for its own kind of pages.
TEST(ReusedBlocksScope, AKeptBlockServesOnlyARequestForItsKindOfPages)
{
    const CReusedBlocksScope scope;
    void* huge = AllocateLargeBlock(kBlock);
    void* small = nullptr;
    {
        const CSmallPagesScope smallPages;
        small = AllocateLargeBlock(kBlock);
    }
    void* smallByAdvice = AllocateLargeBlock(kBlock, PageAdvice::SmallPages);
    ReleaseLargeBlock(small, kBlock);
    ReleaseLargeBlock(huge, kBlock);
    ReleaseLargeBlock(smallByAdvice, kBlock);
    EXPECT_EQ(AllocateLargeBlock(kBlock), huge);
    void* smallAgain = nullptr;
    {
        const CSmallPagesScope smallPages;
        smallAgain = AllocateLargeBlock(kBlock);
    }
    EXPECT_TRUE(smallAgain == small || smallAgain == smallByAdvice);
    void* smallByAdviceAgain = AllocateLargeBlock(kBlock, PageAdvice::SmallPages);
    EXPECT_TRUE(smallByAdviceAgain == small || smallByAdviceAgain == smallByAdvice);
    EXPECT_NE(smallAgain, smallByAdviceAgain);
    ReleaseLargeBlock(huge, kBlock);
    ReleaseLargeBlock(smallAgain, kBlock);
    ReleaseLargeBlock(smallByAdviceAgain, kBlock);
}

TEST(ReusedBlocksScope, NestedScopesShareTheBlocksAndSmallBlocksAreNeverKept)
{
    const CReusedBlocksScope outer;
    void* block = AllocateLargeBlock(kBlock);
    {
        const CReusedBlocksScope inner;
        ReleaseLargeBlock(block, kBlock);
    }
    // The inner scope's end is not the last one: the block is still kept.
    void* again = AllocateLargeBlock(kBlock);
    EXPECT_EQ(again, block);
    ReleaseLargeBlock(again, kBlock);
    void* small = AllocateLargeBlock(100);
    std::memset(small, 4, 100);
    ReleaseLargeBlock(small, 100);
}

// A reused block holds the cells of the grid before it: a grid made with a value must not show them,
// and a copy must hold the source's cells only.
TEST(ReusedBlocksScope, AGridOnAReusedBlockHoldsItsOwnValuesNotTheFormerGrids)
{
    constexpr int kRows = 601;
    constexpr int kCols = 1303;
    const CReusedBlocksScope scope;
    const double* formerCells = nullptr;
    {
        const DoubleGrid stale(kRows, kCols, 7.5);
        formerCells = stale.data();
    }
    const DoubleGrid zeros(kRows, kCols);
    ASSERT_EQ(zeros.data(), formerCells) << "the block was not reused, so this test shows nothing";
    std::size_t nonZero = 0;
    for (const double v : zeros) {
        nonZero += v != 0.0 ? 1 : 0;
    }
    EXPECT_EQ(nonZero, 0u);

    const DoubleGrid source(kRows, kCols, -1.25);
    const double* staleCells = nullptr;
    {
        const DoubleGrid stale(kRows, kCols, 3.0);
        staleCells = stale.data();
    }
    const DoubleGrid copy = source;
    EXPECT_EQ(copy.data(), staleCells);
    EXPECT_EQ(copy, source);
}

} // namespace
} // namespace plenmark::grid
