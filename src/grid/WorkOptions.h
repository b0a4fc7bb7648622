#pragma once

#include "grid/Progress.h"

namespace plenmark::grid {

// How a stage may work: the threads it may use (at least 1 is used; every count gives the same bytes)
// and where it reports its progress and learns that it is to stop.
struct WorkOptions {
    int threads = 1;
    Progress progress;
};

} // namespace plenmark::grid
