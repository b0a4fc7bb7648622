#include "filter/refine/CStorageScope.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <map>
#include <new>
#include <utility>

#include "grid/LargeBlockAllocator.h"

namespace plenmark::filter::refine {

namespace {

// Smaller blocks are the allocator's own business, and cheap.
constexpr std::size_t kReusedFrom = std::size_t{1} << 16;
// The least slab: some blocks of the largest classes a block of points asks for.
constexpr std::size_t kSlabBytes = std::size_t{16} << 20;

int SizeClass(std::size_t bytes) { return static_cast<int>(std::bit_width(bytes - 1)); }

// An exact block's size, whole cache lines, so that the blocks cut after it stay aligned.
std::size_t ExactSize(std::size_t bytes) { return (bytes + 63) & ~std::size_t{63}; }

} // namespace

struct CStorageScope::Blocks {
    // The free blocks of 2^k bytes, by k.
    std::array<std::vector<void*>, 64> free;
    // The free blocks of the exact sizes asked for them, by size.
    std::map<std::size_t, std::vector<void*>> exactFree;
    // The slabs, and the part of the last one not yet cut.
    std::vector<std::pair<char*, std::size_t>> slabs;
    char* next = nullptr;
    char* end = nullptr;

    bool InSlab(const void* block) const
    {
        const auto* byte = static_cast<const char*>(block);
        return std::any_of(slabs.begin(), slabs.end(), [&](const auto& slab) {
            return std::less_equal<>()(slab.first, byte) && std::less<>()(byte, slab.first + slab.second);
        });
    }

    // A block of bytes cut from the last slab, or from a new one.
    void* Cut(std::size_t bytes)
    {
        if (static_cast<std::size_t>(end - next) < bytes) {
            // The rest of the slab goes to the free blocks as powers of two.
            while (static_cast<std::size_t>(end - next) >= kReusedFrom) {
                const int piece = static_cast<int>(std::bit_width(static_cast<std::size_t>(end - next))) - 1;
                free[static_cast<std::size_t>(piece)].push_back(next);
                next += std::size_t{1} << piece;
            }
            const std::size_t slabBytes = std::max(kSlabBytes, bytes);
            slabs.reserve(slabs.size() + 1);
            next = static_cast<char*>(grid::AllocateLargeBlock(slabBytes, grid::PageAdvice::SmallPages));
            end = next + slabBytes;
            slabs.emplace_back(next, slabBytes);
        }
        void* block = next;
        next += bytes;
        return block;
    }
};

namespace {

thread_local CStorageScope* t_scope = nullptr;

} // namespace

CStorageScope::CStorageScope() : m_blocks(new Blocks), m_outer(t_scope) { t_scope = this; }

CStorageScope::~CStorageScope()
{
    t_scope = m_outer;
    // Blocks made elsewhere and freed here go on to the scope outside, or back to the system.
    for (std::size_t size = 0; size < m_blocks->free.size(); ++size) {
        for (void* block : m_blocks->free[size]) {
            if (!m_blocks->InSlab(block)) {
                Release(block, std::size_t{1} << size);
            }
        }
    }
    for (const auto& [bytes, free] : m_blocks->exactFree) {
        for (void* block : free) {
            if (!m_blocks->InSlab(block)) {
                ReleaseExact(block, bytes);
            }
        }
    }
    for (const auto& [slab, bytes] : m_blocks->slabs) {
        grid::ReleaseLargeBlock(slab, bytes);
    }
    delete m_blocks;
}

void* CStorageScope::Allocate(std::size_t bytes)
{
    if (bytes < kReusedFrom) {
        return ::operator new(bytes);
    }
    // Every large block has its whole class's size, wherever it was made, so that any scope may hand
    // it out again.
    const int size = SizeClass(bytes);
    if (t_scope == nullptr) {
        return ::operator new (std::size_t{1} << size);
    }
    std::vector<void*>& free = t_scope->m_blocks->free[static_cast<std::size_t>(size)];
    if (!free.empty()) {
        void* block = free.back();
        free.pop_back();
        return block;
    }
    return t_scope->m_blocks->Cut(std::size_t{1} << size);
}

void CStorageScope::Release(void* block, std::size_t bytes) noexcept
{
    if (bytes >= kReusedFrom && t_scope != nullptr) {
        try {
            t_scope->m_blocks->free[static_cast<std::size_t>(SizeClass(bytes))].push_back(block);
            return;
        } catch (...) {
            // Without room to keep it, a block made outside the scope goes back; one of the scope's
            // slabs is lost to it until the scope ends.
            if (t_scope->m_blocks->InSlab(block)) {
                return;
            }
        }
    }
    ::operator delete(block);
}

void* CStorageScope::AllocateExact(std::size_t bytes)
{
    if (bytes < kReusedFrom) {
        return ::operator new(bytes);
    }
    // Whole lines even outside a scope: a scope that frees the block files it under that size.
    const std::size_t size = ExactSize(bytes);
    if (t_scope == nullptr) {
        return ::operator new(size);
    }
    const auto found = t_scope->m_blocks->exactFree.find(size);
    if (found != t_scope->m_blocks->exactFree.end() && !found->second.empty()) {
        void* block = found->second.back();
        found->second.pop_back();
        return block;
    }
    return t_scope->m_blocks->Cut(size);
}

void CStorageScope::ReleaseExact(void* block, std::size_t bytes) noexcept
{
    if (bytes >= kReusedFrom && t_scope != nullptr) {
        try {
            t_scope->m_blocks->exactFree[ExactSize(bytes)].push_back(block);
            return;
        } catch (...) {
            if (t_scope->m_blocks->InSlab(block)) {
                return;
            }
        }
    }
    ::operator delete(block);
}

} // namespace plenmark::filter::refine
