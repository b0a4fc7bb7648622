#include "grid/ParallelFor.h"

#include "grid/GridUtilities.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace plenmark::grid {
namespace {

TEST(ParallelFor, RangesCoverEveryIndexOnceAndDependOnlyOnTheCounts)
{
    struct Case {
        int threads;
        std::size_t count;
    };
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

// Parts are made into alternating buffers (one alone) and written in order, one write at a time, each
// after its own make; the makes get every thread but the writer's.
TEST(MakeWhileWriting, WritesEveryPartInOrderAfterItIsMade)
{
    for (const int threads : {0, 1, 2, 7}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const std::size_t count = 9;
        std::vector<int> buffers[2] = {std::vector<int>(1, -1), std::vector<int>(1, -1)};
        std::vector<int> written;
        std::atomic<int> writing{0};
        std::mutex mutex;
        MakeWhileWriting(
            count, threads,
            [&](std::size_t part, int buffer, int makeThreads) {
                EXPECT_EQ(buffer, threads > 1 ? static_cast<int>(part % 2) : 0);
                EXPECT_EQ(makeThreads, threads > 1 ? threads - 1 : 1);
                buffers[buffer][0] = static_cast<int>(part);
            },
            [&](std::size_t part, int buffer) {
                EXPECT_EQ(writing.fetch_add(1), 0) << "two writes at once";
                const std::lock_guard<std::mutex> lock(mutex);
                EXPECT_EQ(buffers[buffer][0], static_cast<int>(part)) << "a buffer changed before its write";
                written.push_back(buffers[buffer][0]);
                writing.fetch_sub(1);
            });
        EXPECT_EQ(written, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    }
}

// A failure ends the work with the exception that the plain order, make 0, write 0, make 1, ..., meets
// first; nothing after it is written.
TEST(MakeWhileWriting, TheFirstFailureInThePlainOrderIsRethrown)
{
    struct Case {
        const char* name;
        int makeFails;  // part whose make throws, or -1
        int writeFails; // part whose write throws, or -1
        const char* expected;
        int lastWritten;
    };
    for (const Case& c : {Case{"make", 3, -1, "make 3", 2}, Case{"write", -1, 3, "write 3", 3},
                          Case{"write before the next make", 4, 3, "write 3", 3},
                          Case{"make before the write after it", 3, 3, "make 3", 2}}) {
        for (const int threads : {1, 2, 7}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
            std::vector<int> written;
            try {
                MakeWhileWriting(
                    8, threads,
                    [&](std::size_t part, int, int) {
                        if (static_cast<int>(part) == c.makeFails) {
                            throw std::runtime_error("make " + std::to_string(part));
                        }
                    },
                    [&](std::size_t part, int) {
                        written.push_back(static_cast<int>(part));
                        if (static_cast<int>(part) == c.writeFails) {
                            throw std::runtime_error("write " + std::to_string(part));
                        }
                    });
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), c.expected);
            }
            ASSERT_FALSE(written.empty());
            EXPECT_EQ(written.back(), c.lastWritten);
            EXPECT_EQ(written.size(), static_cast<std::size_t>(c.lastWritten + 1));
        }
    }
}

} // namespace
} // namespace plenmark::grid
