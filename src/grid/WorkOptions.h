#pragma once

#include "grid/Progress.h"

namespace plenmark::grid {

// How a stage may work: the threads it may use (at least 1 is used; every count gives the same bytes)
// and where it reports its progress and learns that it is to stop.
struct WorkOptions {
    int threads = 1;
    Progress progress;
};

// The options of threads threads and no progress; spelt out, as the compilers warn about a brace list
// that leaves the progress to its default, each of a different form.
inline WorkOptions OnThreads(int threads)
{
    WorkOptions work;
    work.threads = threads;
    return work;
}

} // namespace plenmark::grid
