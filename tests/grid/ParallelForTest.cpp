#include "grid/ParallelFor.h"

#include "grid/GridUtilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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

// Every count of threads and items: the ranges are exactly the partition, whoever runs them.
TEST(ParallelFor, TheRangesAreThePartitionForManyCounts)
{
    for (int threads = 1; threads <= 33; ++threads) {
        for (const std::size_t count : {1, 2, 3, 16, 17, 31, 32, 33, 1000}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " items");
            const std::size_t parts = std::min(static_cast<std::size_t>(threads), count);
            std::vector<std::pair<std::size_t, std::size_t>> expected;
            for (std::size_t part = 0; part < parts; ++part) {
                expected.emplace_back(PartitionBegin(count, parts, part),
                                      PartitionBegin(count, parts, part + 1));
            }
            std::mutex mutex;
            std::vector<std::pair<std::size_t, std::size_t>> ranges;
            ParallelFor(threads, count, [&](std::size_t begin, std::size_t end) {
                const std::lock_guard<std::mutex> lock(mutex);
                ranges.emplace_back(begin, end);
            });
            std::sort(ranges.begin(), ranges.end());
            EXPECT_EQ(ranges, expected);
        }
    }
}

// The first range runs in the caller; the others on at most threads - 1 other threads, which are the
// same ones call after call.
TEST(ParallelFor, ThePoolIsReusedAndGrowsOnlyToTheLargestCountAskedFor)
{
    // Other tests of this program may have grown the pool already.
    std::size_t largest = CThreadPool::Process().Workers();
    std::set<std::thread::id> seen;
    std::mutex mutex;
    for (const int threads : {3, 5, 2, 5, 4, 5}) {
        largest = std::max<std::size_t>(largest, threads - 1);
        for (int call = 0; call < 20; ++call) {
            ParallelFor(threads, 100, [&](std::size_t, std::size_t) {
                const std::lock_guard<std::mutex> lock(mutex);
                seen.insert(std::this_thread::get_id());
            });
            EXPECT_EQ(CThreadPool::Process().Workers(), largest);
        }
    }
    // The caller and the workers: nothing new started for 120 calls.
    EXPECT_LE(seen.size(), 1 + CThreadPool::Process().Workers());
}

TEST(ParallelFor, TheFirstRangeRunsInTheCaller)
{
    const std::thread::id caller = std::this_thread::get_id();
    for (const int threads : {1, 2, 8}) {
        std::thread::id first;
        ParallelFor(threads, 64, [&](std::size_t begin, std::size_t) {
            if (begin == 0) {
                first = std::this_thread::get_id();
            }
        });
        EXPECT_EQ(first, caller) << threads << " threads";
    }
}

// A body that runs ParallelFor itself, three deep, and a write that does: every index once, no wait
// without end, while other threads of the program use the pool too.
TEST(ParallelFor, NestedAndConcurrentCallsEndWithEveryIndexDone)
{
    const auto nested = [](int threads) {
        std::vector<std::atomic<int>> hits(6 * 7 * 5);
        ParallelFor(threads, 6, [&](std::size_t b0, std::size_t e0) {
            for (std::size_t i = b0; i < e0; ++i) {
                ParallelFor(threads, 7, [&](std::size_t b1, std::size_t e1) {
                    for (std::size_t j = b1; j < e1; ++j) {
                        ParallelFor(threads, 5, [&](std::size_t b2, std::size_t e2) {
                            for (std::size_t k = b2; k < e2; ++k) {
                                ++hits[(i * 7 + j) * 5 + k];
                            }
                        });
                    }
                });
            }
        });
        return std::all_of(hits.begin(), hits.end(), [](const std::atomic<int>& hit) { return hit == 1; });
    };
    for (const int threads : {2, 4, 9}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        EXPECT_TRUE(nested(threads));
        std::vector<char> ok(4, 0);
        std::vector<std::thread> callers;
        for (std::size_t t = 0; t < ok.size(); ++t) {
            callers.emplace_back([&, t] { ok[t] = nested(threads); });
        }
        for (std::thread& caller : callers) {
            caller.join();
        }
        EXPECT_EQ(ok, std::vector<char>(ok.size(), 1));
        std::vector<int> written;
        MakeWhileWriting(
            6, threads, [&](std::size_t, int, int makeThreads) { EXPECT_TRUE(nested(makeThreads)); },
            [&](std::size_t part, int) {
                EXPECT_TRUE(nested(threads));
                written.push_back(static_cast<int>(part));
            });
        EXPECT_EQ(written, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    }
}

// Several failing ranges: the lowest-numbered one's exception, after every range ran to its end.
TEST(ParallelFor, TheLowestFailingRangesExceptionIsRethrown)
{
    struct Case {
        const char* name;
        std::vector<std::size_t> failing; // parts that throw after their work
        std::size_t expected;
    };
    for (const Case& c :
         {Case{"the caller's", {0, 2, 5}, 0}, Case{"workers'", {6, 3, 4}, 3}, Case{"the last", {6}, 6}}) {
        for (const int threads : {7, 12}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
            const std::size_t count = 7;
            std::vector<std::atomic<int>> hits(count);
            try {
                ParallelFor(threads, count, [&](std::size_t begin, std::size_t end) {
                    for (std::size_t i = begin; i < end; ++i) {
                        ++hits[i];
                    }
                    if (std::find(c.failing.begin(), c.failing.end(), begin) != c.failing.end()) {
                        throw std::runtime_error("range " + std::to_string(begin));
                    }
                });
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(error.what(), "range " + std::to_string(c.expected));
            }
            EXPECT_TRUE(
                std::all_of(hits.begin(), hits.end(), [](const std::atomic<int>& hit) { return hit == 1; }));
        }
    }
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
            EXPECT_EQ(ParallelCopy(source, OnThreads(threads)), source);
            IntGrid filled(5, 9, 1);
            ParallelAssign(filled, rows, cols, -3, OnThreads(threads));
            EXPECT_EQ(filled, IntGrid(rows, cols, -3));
        }
    }
}

// Parts are made into alternating buffers (one alone) and written in order, one write at a time, each
// after its own make; the makes get every thread but the writer's, on two threads both.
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
                EXPECT_EQ(makeThreads, threads > 2 ? threads - 1 : std::max(threads, 1));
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
