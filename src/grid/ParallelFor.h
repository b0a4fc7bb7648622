#pragma once

#include "grid/CThreadPool.h"
#include "grid/CpuAllocation.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <vector>

namespace plenmark::grid {

// Start of partition part of count items cut into parts contiguous ranges of nearly equal length.
// The boundaries depend on count and parts only, never on timing.
inline std::size_t PartitionBegin(std::size_t count, std::size_t parts, std::size_t part)
{
    return count / parts * part + std::min(part, count % parts);
}

// Calls body(begin, end) on fixed contiguous ranges covering 0 ... count - 1, one range per thread:
// min(threads, count) ranges, the first in the calling thread. threads <= 1 runs body(0, count) here.
// Waits for every range; if any body throws, the exception of the lowest-numbered range is rethrown in
// the caller once all have ended. body must not depend on which thread runs which range.
template <typename F> void ParallelFor(int threads, std::size_t count, F&& body)
{
    if (count == 0) {
        return;
    }
    const std::size_t parts = std::min(static_cast<std::size_t>(std::max(threads, 1)), count);
    if (parts == 1) {
        body(std::size_t{0}, count);
        return;
    }
    std::vector<std::exception_ptr> errors(parts);
    const auto run = [&](std::size_t part) {
        try {
            body(PartitionBegin(count, parts, part), PartitionBegin(count, parts, part + 1));
        } catch (...) {
            errors[part] = std::current_exception();
        }
    };
    // Parts 1 ... parts - 1 go to the process's workers, one worker each while enough are free.
    const auto rest = [&run](std::size_t index) { run(index + 1); };
    PoolBatch batch = MakePoolBatch(rest, parts - 1);
    CThreadPool& pool = CThreadPool::Process();
    pool.Post(batch, parts - 1);
    run(0);
    pool.Finish(batch);
    for (const std::exception_ptr& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
}

// Makes parts 0 ... count - 1 and writes them in order: make(part, buffer, threads) fills a buffer with up to
// threads threads, then write(part, buffer) writes it. With threads > 1 each part is written on a worker of
// the process's pool while the next is made, buffers 0 and 1 in turn, so that a serial write (to a file, say)
// costs little time of its own; alone, buffer 0 serves every part. The make gets every thread but the
// writer's; on two threads it gets both, and the writer's worker takes its share once the write is done, half
// the make rather than none (with more, a make waiting for that share would wait for the write). The parts
// are made, and written, in the same order whatever the count. write must touch only its own buffer and what
// nothing in make touches. Either one's exception ends the work once the writing has stopped, and the one
// that the plain order meets first is rethrown.
// The threads MakeWhileWriting gives each make, for threads in all.
inline int MakeThreads(int threads) { return threads <= 1 ? 1 : (threads == 2 ? 2 : threads - 1); }

template <typename Make, typename Write>
void MakeWhileWriting(std::size_t count, int threads, Make&& make, Write&& write)
{
    if (threads <= 1) {
        for (std::size_t part = 0; part < count; ++part) {
            make(part, 0, 1);
            write(part, 0);
        }
        return;
    }
    CThreadPool& pool = CThreadPool::Process();
    std::size_t writePart = 0;
    int writeBuffer = 0;
    std::exception_ptr writeError;
    const auto runWrite = [&](std::size_t) {
        try {
            write(writePart, writeBuffer);
        } catch (...) {
            writeError = std::current_exception();
        }
    };
    // One worker writes while the others make; with none to be had, Finish writes here.
    PoolBatch writing = MakePoolBatch(runWrite, 1);
    bool posted = false;
    // The write of the part before, if one runs; its error comes before anything that follows.
    const auto finishWrite = [&] {
        if (posted) {
            pool.Finish(writing);
            posted = false;
        }
        if (writeError) {
            std::rethrow_exception(writeError);
        }
    };
    const int makeThreads = MakeThreads(threads);
    for (std::size_t part = 0; part < count; ++part) {
        const int buffer = static_cast<int>(part % 2);
        try {
            make(part, buffer, makeThreads);
        } catch (...) {
            finishWrite();
            throw;
        }
        finishWrite();
        writePart = part;
        writeBuffer = buffer;
        pool.Post(writing, static_cast<std::size_t>(threads - 1));
        posted = true;
    }
    finishWrite();
}

} // namespace plenmark::grid
