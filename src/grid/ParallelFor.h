#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace plenmark::grid {

// The number of worker threads that "all cores" means here: the hardware's count, at least 1.
inline int HardwareThreads()
{
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : static_cast<int>(count);
}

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
    std::vector<std::thread> workers;
    workers.reserve(parts - 1);
    try {
        for (std::size_t part = 1; part < parts; ++part) {
            workers.emplace_back(run, part);
        }
    } catch (...) {
        // A thread that cannot start: run its ranges here instead, so the work stays complete.
        for (std::size_t part = workers.size() + 1; part < parts; ++part) {
            run(part);
        }
    }
    run(0);
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (const std::exception_ptr& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
}

// Makes parts 0 ... count - 1 and writes them in order: make(part, buffer, threads) fills a buffer with
// up to threads threads, then write(part, buffer) writes it. With threads > 1 each part is written on a
// thread of its own while the next is made with threads - 1, buffers 0 and 1 in turn, so that a serial
// write (to a file, say) costs little time of its own; alone, buffer 0 serves every part. The parts are
// made, and written, in the same order whatever the count. write must touch only its own buffer and what
// nothing in make touches. Either one's exception ends the work once the writing has stopped, and the
// one that the plain order meets first is rethrown.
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
    std::thread writer;
    std::exception_ptr writeError;
    // The write of the part before, if one runs; its error comes before anything that follows.
    const auto finishWrite = [&] {
        if (writer.joinable()) {
            writer.join();
        }
        if (writeError) {
            std::rethrow_exception(writeError);
        }
    };
    for (std::size_t part = 0; part < count; ++part) {
        const int buffer = static_cast<int>(part % 2);
        try {
            make(part, buffer, threads - 1);
        } catch (...) {
            finishWrite();
            throw;
        }
        finishWrite();
        const auto run = [&write, &writeError, part, buffer] {
            try {
                write(part, buffer);
            } catch (...) {
                writeError = std::current_exception();
            }
        };
        try {
            writer = std::thread(run);
        } catch (const std::system_error&) {
            // No thread to be had: this one writes.
            run();
        }
    }
    finishWrite();
}

} // namespace plenmark::grid
