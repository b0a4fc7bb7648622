#pragma once

#include <cstddef>
#include <vector>

namespace plenmark::filter::refine {

// While one lives, the large blocks that ReusingAllocator frees on its thread wait for the next request
// of their size there, rather than going back to the system, whose fresh pages cost a fault each (and,
// with many threads faulting at once, waits): one block of points after another needs the same sizes.
// The blocks it makes are cut from a few large slabs, so that the threads neither map nor unmap
// hundreds of blocks each (every unmapping stops the faults of all threads). A block made in a scope
// goes back on its thread while that scope lives; everything is freed when it ends. Scopes nest, each on
// one thread.
class CStorageScope {
public:
    CStorageScope();
    ~CStorageScope();
    CStorageScope(const CStorageScope&) = delete;
    CStorageScope& operator=(const CStorageScope&) = delete;

    // bytes of memory, from the thread's scope if it holds a block of their size; blocks from 64 KiB up
    // come in powers of two. Release takes the same bytes.
    static void* Allocate(std::size_t bytes);
    static void Release(void* block, std::size_t bytes) noexcept;

    // The same for a container that frees all its blocks together and then asks for the same sizes
    // again (the triangulation's, block after block): large blocks of the bytes asked alone, handed out
    // again only for as many. ReleaseExact takes them back.
    static void* AllocateExact(std::size_t bytes);
    static void ReleaseExact(void* block, std::size_t bytes) noexcept;

private:
    struct Blocks;
    Blocks* m_blocks;
    CStorageScope* m_outer;
};

// Where an allocator's blocks come from: the size classes, or blocks of exactly the size asked.
struct SizeClassBlocks {
    static void* Allocate(std::size_t bytes) { return CStorageScope::Allocate(bytes); }
    static void Release(void* block, std::size_t bytes) noexcept { CStorageScope::Release(block, bytes); }
};
struct ExactBlocks {
    static void* Allocate(std::size_t bytes) { return CStorageScope::AllocateExact(bytes); }
    static void Release(void* block, std::size_t bytes) noexcept
    {
        CStorageScope::ReleaseExact(block, bytes);
    }
};

template <typename T, typename Source = SizeClassBlocks> struct ReusingAllocator {
    using value_type = T;

    ReusingAllocator() = default;
    template <typename U> ReusingAllocator(const ReusingAllocator<U, Source>&) noexcept {}

    T* allocate(std::size_t count)
    {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                      "the blocks come from plain operator new");
        return static_cast<T*>(Source::Allocate(count * sizeof(T)));
    }
    void deallocate(T* block, std::size_t count) noexcept { Source::Release(block, count * sizeof(T)); }

    template <typename U> bool operator==(const ReusingAllocator<U, Source>&) const noexcept { return true; }
};

template <typename T> using ExactReusingAllocator = ReusingAllocator<T, ExactBlocks>;

template <typename T> using ReusedVector = std::vector<T, ReusingAllocator<T>>;

} // namespace plenmark::filter::refine
