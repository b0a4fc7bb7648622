#pragma once

#include <cstddef>
#include <string>

namespace plenmark::cli {

// Records the size of an allocation that failed; plenmark-cli's operator new calls it, so that an
// exhausted memory is reported with its size rather than as a bare "std::bad_alloc".
void NoteFailedAllocation(std::size_t bytes) noexcept;

// "Out of memory during STAGE: an allocation of N failed; M are available.", with the parts that are
// known (the stage last begun, the failed size, the machine's available memory).
std::string DescribeOutOfMemory();

} // namespace plenmark::cli
