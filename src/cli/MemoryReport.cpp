/*
 * Builds the out-of-memory message from the last failed allocation size, the stage begun last and
 * the memory now available, leaving out each part that is unknown.
 */
#include "cli/MemoryReport.h"

#include <atomic>

#include "cli/CProgressReporter.h"
#include "model/MemoryBudget.h"

namespace plenmark::cli {

namespace {

// Atomic because allocations can fail on several threads at once; the latest size wins, and 0
// means that none was noted.
std::atomic<std::size_t> g_failedBytes{0};

} // namespace

void NoteFailedAllocation(std::size_t bytes) noexcept { g_failedBytes = bytes; }

std::string DescribeOutOfMemory()
{
    std::string text = "Out of memory";
    if (!CProgressReporter::LastStageBegun().empty()) {
        text += " during " + CProgressReporter::LastStageBegun();
    }
    if (const std::size_t bytes = g_failedBytes.load(); bytes != 0) {
        text += ": an allocation of " + model::DescribeBytes(bytes) + " failed";
    }
    if (const std::uint64_t available = model::AvailableMemoryBytes(); available != 0) {
        text += "; " + model::DescribeBytes(available) + " are available";
    }
    return text + ".";
}

} // namespace plenmark::cli
