#include "grid/LargeBlockAllocator.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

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

// Most freed blocks a scope of reuse keeps: a run's grids come in a few sizes.
constexpr std::size_t kKeptBlocks = 8;

struct KeptBlock {
    void* block;
    std::size_t bytes;
    bool hugePages;
};

// A block made while a scope of reuse lives, and whether it asked for huge pages.
struct ScopeBlock {
    void* block;
    bool hugePages;
};

// The blocks kept for reuse, shared by every thread: a grid is often freed on another thread than the
// one that makes the next. Only blocks made inside the scopes are kept, so that each is known to have
// huge pages or small ones and serves only a request for the same: a grid visited in tiles on the small
// pages of one made by Load would cost more in TLB misses than its fresh pages.
struct KeptBlocks {
    std::mutex mutex;
    int scopes = 0;
    std::vector<KeptBlock> blocks;
    std::vector<ScopeBlock> made;
};

KeptBlocks& Kept()
{
    static KeptBlocks kept;
    return kept;
}

// Notes a block made (or taken back) inside a scope; kept.mutex is held.
void Register(KeptBlocks& kept, void* block, bool hugePages) noexcept
{
    try {
        kept.made.push_back(ScopeBlock{block, hugePages});
    } catch (const std::bad_alloc&) {
        // Unregistered, the block is simply not kept when it is freed.
    }
}

void FreeLargeBlock(void* block) noexcept { ::operator delete (block, std::align_val_t{kHugePage}); }

void FreeAll(const std::vector<KeptBlock>& blocks) noexcept
{
    for (const KeptBlock& kept : blocks) {
        FreeLargeBlock(kept.block);
    }
}

} // namespace

CReusedBlocksScope::CReusedBlocksScope()
{
    KeptBlocks& kept = Kept();
    const std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.scopes == 0) {
        kept.blocks.reserve(kKeptBlocks + 1);
    }
    ++kept.scopes;
}

CReusedBlocksScope::~CReusedBlocksScope()
{
    KeptBlocks& kept = Kept();
    std::vector<KeptBlock> released;
    {
        const std::lock_guard<std::mutex> lock(kept.mutex);
        if (--kept.scopes == 0) {
            released.swap(kept.blocks);
            kept.made.clear();
        }
    }
    FreeAll(released);
}

CSmallPagesScope::CSmallPagesScope() noexcept { ++t_smallPagesScopes; }
CSmallPagesScope::~CSmallPagesScope() { --t_smallPagesScopes; }

void* AllocateLargeBlock(std::size_t bytes, PageAdvice advice)
{
    if (bytes < kLargeBlock) {
        return ::operator new(bytes);
    }
    // A kept block of the size serves as it is, its pages already mapped. Any other request first gives
    // back kept blocks of at least its size, the smallest one that is large enough or else the oldest
    // ones, so that the blocks held, kept or in use, never exceed the most the run held without them.
    const bool hugePages = advice == PageAdvice::HugePages && t_smallPagesScopes == 0;
    KeptBlocks& kept = Kept();
    {
        const std::lock_guard<std::mutex> lock(kept.mutex);
        std::vector<KeptBlock>& blocks = kept.blocks;
        auto fit = blocks.end();
        for (auto it = blocks.begin(); it != blocks.end(); ++it) {
            if (it->bytes == bytes && it->hugePages == hugePages) {
                void* block = it->block;
                blocks.erase(it);
                Register(kept, block, hugePages);
                return block;
            }
            if (it->bytes > bytes && (fit == blocks.end() || it->bytes < fit->bytes)) {
                fit = it;
            }
        }
        // Freed under the lock, so that the list keeps the room its scope reserved.
        if (fit != blocks.end()) {
            FreeLargeBlock(fit->block);
            blocks.erase(fit);
        } else {
            std::size_t freed = 0;
            auto last = blocks.begin();
            for (; last != blocks.end() && freed < bytes; ++last) {
                FreeLargeBlock(last->block);
                freed += last->bytes;
            }
            blocks.erase(blocks.begin(), last);
        }
    }
    void* block = ::operator new (bytes, std::align_val_t{kHugePage});
    if (advice == PageAdvice::HugePages) {
        AdviseLargePages(block, bytes);
    }
    const std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.scopes > 0) {
        Register(kept, block, hugePages);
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
        return;
    }
    void* evicted = block;
    {
        KeptBlocks& kept = Kept();
        const std::lock_guard<std::mutex> lock(kept.mutex);
        auto made = std::find_if(kept.made.begin(), kept.made.end(),
                                 [block](const ScopeBlock& m) { return m.block == block; });
        if (kept.scopes > 0 && made != kept.made.end()) {
            // The oldest goes when too many are kept; the room was reserved when the scope began.
            kept.blocks.push_back(KeptBlock{block, bytes, made->hugePages});
            kept.made.erase(made);
            evicted = nullptr;
            if (kept.blocks.size() > kKeptBlocks) {
                evicted = kept.blocks.front().block;
                kept.blocks.erase(kept.blocks.begin());
            }
        }
    }
    if (evicted != nullptr) {
        FreeLargeBlock(evicted);
    }
}

} // namespace plenmark::grid
