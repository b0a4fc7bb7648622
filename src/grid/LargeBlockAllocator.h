#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace plenmark::grid {

// Whether a large block asks for transparent huge pages.
enum class PageAdvice {
    // Cells touched out of order (gridding and the point classification visit cells in scan order,
    // which jumps between rows): with 4 KiB pages nearly every visit would cost a TLB miss.
    HugePages,
    // A block written and read front to back, such as the point records: the hardware prefetch hides
    // the small pages, and a huge page fault on memory just freed by another program waits for the
    // kernel to assemble 2 MiB, which made a cold load three times a warm one.
    SmallPages,
};

// Allocator for the cells of large grids. Blocks of several megabytes are aligned to 2 MiB and, on
// Linux, marked for transparent huge pages unless advice says otherwise.
void* AllocateLargeBlock(std::size_t bytes, PageAdvice advice = PageAdvice::HugePages);
void ReleaseLargeBlock(void* block, std::size_t bytes) noexcept;

// Marks the whole 2 MiB pages inside a block allocated elsewhere (a vector's storage before its first
// write) for transparent huge pages on Linux: its first writes then fault once per 2 MiB rather than per
// 4 KiB. Only advice; does nothing elsewhere or for small blocks.
void AdviseLargePages(void* block, std::size_t bytes) noexcept;

// While one lives on a thread, the large blocks that thread allocates and the blocks it passes to
// AdviseLargePages take small pages. For the first memory a run touches (Load's): on a machine whose
// memory another program has just used, a huge page fault there waits for the kernel to assemble 2 MiB,
// which made a cold Load up to three times a warm one; the later stages' blocks mostly take the pages the
// run has given back, which come as huge pages at once.
class CSmallPagesScope {
public:
    CSmallPagesScope() noexcept;
    ~CSmallPagesScope();
    CSmallPagesScope(const CSmallPagesScope&) = delete;
    CSmallPagesScope& operator=(const CSmallPagesScope&) = delete;
};

// While one lives (on any thread), a large block that is released is kept, and the next request of
// exactly its size takes it back with its pages already mapped and their old contents: a run frees and
// makes grids of the same few sizes again and again, and on a machine where first touching fresh memory
// is slow (the kernel zeroes each page, a virtual machine's host may map it first) that costs a good
// share of one thread's time. Only blocks made inside the scopes are kept, each for a request of the
// same pages (huge or small, as PageAdvice and CSmallPagesScope decide). A request that no kept block
// fits first gives back kept blocks of at least its size, so that the blocks held, kept or in use, never
// exceed the most held in use; at most a few are kept, and all go back when the last scope ends. For
// the span of one run.
class CReusedBlocksScope {
public:
    CReusedBlocksScope();
    ~CReusedBlocksScope();
    CReusedBlocksScope(const CReusedBlocksScope&) = delete;
    CReusedBlocksScope& operator=(const CReusedBlocksScope&) = delete;
};

// Called once at a program's start. glibc raises its threshold for mapping a block of its own after the
// first such block is freed, up to 32 MiB; from then on the threads' scratch buffers come from
// per-thread arenas that keep what is freed, some hundred megabytes on all cores. A fixed threshold
// keeps every block above it mapped on its own and returned when freed. Does nothing elsewhere.
void ReturnFreedBlocksPromptly() noexcept;

template <typename T> struct LargeBlockAllocator {
    using value_type = T;

    LargeBlockAllocator() = default;
    template <typename U> LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(AllocateLargeBlock(n * sizeof(T)));
    }
    void deallocate(T* block, std::size_t n) noexcept { ReleaseLargeBlock(block, n * sizeof(T)); }

    // Without arguments a cell is default-initialised, not value-initialised: a grid made to be written
    // cell by cell then touches no page before its writers do (Grid::Unfilled).
    template <typename U> void construct(U* cell) { ::new (static_cast<void*>(cell)) U; }
    template <typename U, typename... Args> void construct(U* cell, Args&&... args)
    {
        ::new (static_cast<void*>(cell)) U(std::forward<Args>(args)...);
    }

    template <typename U> bool operator==(const LargeBlockAllocator<U>&) const noexcept { return true; }
};

} // namespace plenmark::grid
