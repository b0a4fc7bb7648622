#include "grid/CThreadPool.h"

#include "grid/ParallelFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace plenmark::grid {
namespace {

// A pool that gets fewer threads than it asks for (none at all, one): the waiting caller runs what no
// worker took, and the pool never holds more workers than the largest count asked for.
TEST(ThreadPool, BatchesEndWithFewerWorkersThanAskedFor)
{
    for (const std::size_t most : {std::size_t{0}, std::size_t{1}, std::size_t{3}, CThreadPool::kNoLimit}) {
        SCOPED_TRACE(testing::Message() << "at most " << most << " workers");
        CThreadPool pool(most);
        std::size_t largest = 0;
        for (const std::size_t asked : {2, 5, 1, 3}) {
            largest = std::max(largest, asked);
            std::vector<std::atomic<int>> hits(9);
            std::mutex mutex;
            std::set<std::thread::id> threads;
            const auto task = [&](std::size_t part) {
                ++hits[part];
                const std::lock_guard<std::mutex> lock(mutex);
                threads.insert(std::this_thread::get_id());
            };
            PoolBatch batch = MakePoolBatch(task, hits.size());
            pool.Post(batch, asked);
            pool.Finish(batch);
            EXPECT_TRUE(
                std::all_of(hits.begin(), hits.end(), [](const std::atomic<int>& hit) { return hit == 1; }));
            EXPECT_EQ(pool.Workers(), std::min(most, largest));
            EXPECT_LE(threads.size(), 1 + pool.Workers());
            if (most == 0) {
                EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
            }
        }
    }
}

// At exit the idle workers are joined; a batch still running keeps its workers, and later batches run in
// their callers.
TEST(ThreadPool, EndingWaitsForNoRunningPartAndLeavesCallersTheWork)
{
    CThreadPool pool;
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    const auto blocked = [&](std::size_t) {
        started = true;
        while (!release) {
            std::this_thread::yield();
        }
    };
    PoolBatch running = MakePoolBatch(blocked, 1);
    pool.Post(running, 2);
    while (!started) {
        std::this_thread::yield();
    }
    pool.EndIfIdle();
    EXPECT_EQ(pool.Workers(), 2u) << "ended while a part ran";
    release = true;
    pool.Finish(running);
    pool.EndIfIdle();
    EXPECT_EQ(pool.Workers(), 0u);
    std::vector<int> hits(4, 0);
    const auto count = [&](std::size_t part) { ++hits[part]; };
    PoolBatch later = MakePoolBatch(count, hits.size());
    pool.Post(later, 3);
    EXPECT_EQ(pool.Workers(), 0u) << "started again after the end";
    pool.Finish(later);
    EXPECT_EQ(hits, std::vector<int>(4, 1));
}

// exit() while a run is in progress, from the caller or from a worker, ends the process with its code
// instead of waiting for the part that still runs.
TEST(ThreadPoolDeathTest, ExitDuringARunEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const std::size_t exiting : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "exit in range " << exiting);
        EXPECT_EXIT(ParallelFor(2, 2,
                                [&](std::size_t begin, std::size_t) {
                                    if (begin == exiting) {
                                        std::exit(3);
                                    }
                                    for (;;) {
                                        std::this_thread::yield();
                                    }
                                }),
                    testing::ExitedWithCode(3), "");
    }
}

} // namespace
} // namespace plenmark::grid
