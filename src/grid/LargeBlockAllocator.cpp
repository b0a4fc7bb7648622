#include "grid/LargeBlockAllocator.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace plenmark::grid {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this, ordinary allocation: the alignment would waste more than the pages could save.
constexpr std::size_t kLargeBlock = 2 * kHugePage;

} // namespace

void* AllocateLargeBlock(std::size_t bytes)
{
    if (bytes < kLargeBlock) {
        return ::operator new(bytes);
    }
    void* block = ::operator new (bytes, std::align_val_t{kHugePage});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: where the kernel declines, the block works as well with small pages.
    ::madvise(block, bytes, MADV_HUGEPAGE);
#endif
    return block;
}

void ReleaseLargeBlock(void* block, std::size_t bytes) noexcept
{
    if (bytes < kLargeBlock) {
        ::operator delete(block);
    } else {
        ::operator delete (block, std::align_val_t{kHugePage});
    }
}

} // namespace plenmark::grid
