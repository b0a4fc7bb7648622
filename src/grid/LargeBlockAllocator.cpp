#include "grid/LargeBlockAllocator.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace plenmark::grid {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this, ordinary allocation: the alignment would waste more than the pages could save.
constexpr std::size_t kLargeBlock = 2 * kHugePage;

// Scopes of small pages open on this thread.
thread_local int t_smallPagesScopes = 0;

} // namespace

CSmallPagesScope::CSmallPagesScope() noexcept { ++t_smallPagesScopes; }
CSmallPagesScope::~CSmallPagesScope() { --t_smallPagesScopes; }

void* AllocateLargeBlock(std::size_t bytes, PageAdvice advice)
{
    if (bytes < kLargeBlock) {
        return ::operator new(bytes);
    }
    void* block = ::operator new (bytes, std::align_val_t{kHugePage});
    if (advice == PageAdvice::HugePages) {
        AdviseLargePages(block, bytes);
    }
    return block;
}

void ReturnFreedBlocksPromptly() noexcept
{
#if defined(__GLIBC__)
    // glibc's own starting value, now fixed.
    constexpr int kMapThreshold = 128 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, kMapThreshold);
#endif
}

void AdviseLargePages(void* block, std::size_t bytes) noexcept
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (t_smallPagesScopes > 0) {
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t begin = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    const std::uintptr_t end = (start + bytes) & ~std::uintptr_t{kHugePage - 1};
    if (begin < end) {
        // Only advice: where the kernel declines, the block works as well with small pages.
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)block;
    (void)bytes;
#endif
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
