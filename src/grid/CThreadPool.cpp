#include "grid/CThreadPool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cassert>

namespace plenmark::grid {

CThreadPool::CThreadPool(std::size_t maxWorkers) : m_maxWorkers(maxWorkers) {}

CThreadPool::~CThreadPool()
{
    std::vector<std::thread> threads;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        assert(m_head == nullptr);
        m_ending = true;
        threads.swap(m_threads);
    }
    m_work.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

namespace {

// The process's pool, and those left behind by fork: reachable, so that no leak check counts them.
struct ProcessPool {
    CThreadPool pool;
    ProcessPool* abandoned = nullptr;
};

std::atomic<ProcessPool*> g_process{nullptr};
ProcessPool* g_abandoned = nullptr;
std::mutex g_creating;

// A forked child has none of the workers, and their waits, locks and queue are the parent's: it leaves
// that pool untouched and starts its own when it first needs one.
void LockCreation() { g_creating.lock(); }
void UnlockCreation() { g_creating.unlock(); }
void AbandonInChild()
{
    if (ProcessPool* const inherited = g_process.load(std::memory_order_relaxed)) {
        inherited->abandoned = g_abandoned;
        g_abandoned = inherited;
        g_process.store(nullptr, std::memory_order_relaxed);
    }
    g_creating.unlock();
}

// Joins the idle workers at exit, after everything constructed later (and so possibly still using the
// pool) is gone. A run still in progress then, exit() from another thread, keeps its threads; and the
// pool is never destroyed, so that a thread waiting in Finish finds its lock and condition in place.
const struct Reaper {
    ~Reaper()
    {
        if (ProcessPool* const process = g_process.load(std::memory_order_acquire)) {
            process->pool.EndIfIdle();
        }
    }
} g_reaper;

} // namespace

CThreadPool& CThreadPool::Process()
{
    if (ProcessPool* const process = g_process.load(std::memory_order_acquire)) {
        return process->pool;
    }
    const std::lock_guard<std::mutex> lock(g_creating);
    ProcessPool* process = g_process.load(std::memory_order_relaxed);
    if (process == nullptr) {
        static const bool registered = pthread_atfork(&LockCreation, &UnlockCreation, &AbandonInChild) == 0;
        (void)registered;
        process = new ProcessPool;
        g_process.store(process, std::memory_order_release);
    }
    return process->pool;
}

void CThreadPool::Post(PoolBatch& batch, std::size_t workers)
{
    if (batch.parts == 0) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        workers = std::min(workers, m_maxWorkers);
        while (!m_ending && m_threads.size() < workers) {
            try {
                m_threads.emplace_back([this] { Work(); });
            } catch (...) {
                // No more threads to be had: the caller's Finish runs what the workers do not.
                break;
            }
        }
        batch.claimed = 0;
        batch.ended = 0;
        batch.next = nullptr;
        (m_tail != nullptr ? m_tail->next : m_head) = &batch;
        m_tail = &batch;
    }
    if (batch.parts == 1) {
        m_work.notify_one();
    } else {
        m_work.notify_all();
    }
}

std::size_t CThreadPool::ClaimLocked(PoolBatch& batch)
{
    const std::size_t part = batch.claimed++;
    if (batch.claimed == batch.parts) {
        // Nothing left to claim: out of the queue, which holds only batches with parts to hand out.
        PoolBatch* before = nullptr;
        for (PoolBatch* at = m_head; at != &batch; at = at->next) {
            before = at;
        }
        (before != nullptr ? before->next : m_head) = batch.next;
        if (m_tail == &batch) {
            m_tail = before;
        }
        batch.next = nullptr;
    }
    return part;
}

void CThreadPool::Finish(PoolBatch& batch)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (batch.claimed < batch.parts) {
        const std::size_t part = ClaimLocked(batch);
        lock.unlock();
        batch.call(batch.context, part);
        lock.lock();
        ++batch.ended;
    }
    // What is left runs on workers, each of which ends its part without waiting for this thread.
    m_ended.wait(lock, [&] { return batch.ended == batch.parts; });
}

void CThreadPool::Work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_head != nullptr || m_ending; });
        if (m_head == nullptr) {
            return;
        }
        PoolBatch& batch = *m_head;
        const std::size_t part = ClaimLocked(batch);
        ++m_running;
        lock.unlock();
        batch.call(batch.context, part);
        lock.lock();
        --m_running;
        // The last touch of batch: once its owner sees every part ended, it may be gone.
        if (++batch.ended == batch.parts) {
            m_ended.notify_all();
        }
    }
}

std::size_t CThreadPool::Workers() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads.size();
}

void CThreadPool::EndIfIdle()
{
    std::vector<std::thread> threads;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_head != nullptr || m_running != 0) {
            return;
        }
        m_ending = true;
        threads.swap(m_threads);
    }
    m_work.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

} // namespace plenmark::grid
