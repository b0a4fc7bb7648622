#pragma once

#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace plenmark::grid {

// Parts 0 ... parts - 1 of one piece of work, each run once by call(context, part) on whichever thread
// claims it first. call must not throw. The pool's own fields are kept under the pool's lock.
struct PoolBatch {
    void (*call)(void* context, std::size_t part) = nullptr;
    void* context = nullptr;
    std::size_t parts = 0;
    std::size_t claimed = 0;
    std::size_t ended = 0;
    PoolBatch* next = nullptr; // the pool's queue of batches with parts left to claim
};

// A batch of parts calling task(part); task must stay in place until the batch is finished.
template <typename F> PoolBatch MakePoolBatch(const F& task, std::size_t parts)
{
    PoolBatch batch;
    batch.call = [](void* context, std::size_t part) { (*static_cast<const F*>(context))(part); };
    batch.context = const_cast<F*>(&task);
    batch.parts = parts;
    return batch;
}

// Worker threads started when first needed and kept for the life of the pool, so that a parallel step
// costs a wake-up rather than a thread start. Workers claim the parts of the batches in the order they
// were posted; a thread that waits for its batch runs the parts no worker has taken yet itself, so a
// batch always ends, also when every worker is busy (a batch posted from inside another's part) or none
// could be started.
class CThreadPool {
public:
    static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

    // A pool that starts at most maxWorkers threads; more are treated as threads the system refused.
    explicit CThreadPool(std::size_t maxWorkers = kNoLimit);
    // Ends and joins every worker; no batch may be left unfinished.
    ~CThreadPool();
    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;

    // The process's pool, started on first use and never destroyed: its idle workers are joined at exit,
    // and a run still in progress then (exit() from another thread) keeps the threads and locks it uses.
    // A forked child starts a pool of its own.
    static CThreadPool& Process();

    // Queues batch for the workers, first starting workers until there are workers of them (or no more
    // can be started). batch must stay in place, untouched, until Finish(batch) has returned.
    void Post(PoolBatch& batch, std::size_t workers);

    // Runs here every part of batch that no worker has claimed, then waits until all its parts ended.
    void Finish(PoolBatch& batch);

    // The number of workers started so far.
    std::size_t Workers() const;

    // Ends and joins the workers if no work is posted or running; later batches run in their callers.
    void EndIfIdle();

private:
    void Work();
    // Takes the next part of batch; called under the lock with a part left.
    std::size_t ClaimLocked(PoolBatch& batch);

    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_ended;
    std::vector<std::thread> m_threads;
    PoolBatch* m_head = nullptr;
    PoolBatch* m_tail = nullptr;
    std::size_t m_running = 0; // parts running on workers
    std::size_t m_maxWorkers;
    bool m_ending = false;
};

} // namespace plenmark::grid
