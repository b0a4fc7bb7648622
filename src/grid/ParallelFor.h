#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace plenmark::grid {

// The number of worker threads that "all cores" means here: the hardware's count, at least 1.
inline int HardwareThreads()
{
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : static_cast<int>(count);
}

// Calls body(begin, end) on fixed contiguous ranges that together cover 0 .. count - 1, on at most threads
// threads (the calling one among them). The ranges depend only on count and threads, never on timing, so
// a body that writes only its own range gives the same result for every thread count. The first
// exception of a range is rethrown in the caller once every range has ended.
template <typename Body> void ParallelFor(int threads, std::size_t count, Body&& body)
{
    const std::size_t parts = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), count);
    if (parts <= 1) {
        if (count > 0) {
            body(std::size_t{0}, count);
        }
        return;
    }
    std::vector<std::exception_ptr> errors(parts);
    auto run = [&](std::size_t part) {
        const std::size_t begin = count * part / parts;
        const std::size_t end = count * (part + 1) / parts;
        try {
            body(begin, end);
        } catch (...) {
            errors[part] = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(parts - 1);
    for (std::size_t part = 1; part < parts; ++part) {
        workers.emplace_back(run, part);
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

} // namespace plenmark::grid
