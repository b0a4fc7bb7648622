#include "filter/refine/CStorageScope.h"

#include <array>
#include <bit>
#include <new>

namespace plenmark::filter::refine {

namespace {

// Smaller blocks are the allocator's own business, and cheap.
constexpr std::size_t kReusedFrom = std::size_t{1} << 16;

int SizeClass(std::size_t bytes) { return static_cast<int>(std::bit_width(bytes - 1)); }

} // namespace

struct CStorageScope::Blocks {
    // The free blocks of 2^k bytes, by k.
    std::array<std::vector<void*>, 64> free;
};

namespace {

thread_local CStorageScope* t_scope = nullptr;

} // namespace

CStorageScope::CStorageScope() : m_blocks(new Blocks), m_outer(t_scope) { t_scope = this; }

CStorageScope::~CStorageScope()
{
    t_scope = m_outer;
    for (const std::vector<void*>& free : m_blocks->free) {
        for (void* block : free) {
            ::operator delete(block);
        }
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
    if (t_scope != nullptr) {
        std::vector<void*>& free = t_scope->m_blocks->free[static_cast<std::size_t>(size)];
        if (!free.empty()) {
            void* block = free.back();
            free.pop_back();
            return block;
        }
    }
    return ::operator new (std::size_t{1} << size);
}

void CStorageScope::Release(void* block, std::size_t bytes) noexcept
{
    if (bytes >= kReusedFrom && t_scope != nullptr) {
        try {
            t_scope->m_blocks->free[static_cast<std::size_t>(SizeClass(bytes))].push_back(block);
            return;
        } catch (...) {
            // Without room to keep it, the block goes back.
        }
    }
    ::operator delete(block);
}

} // namespace plenmark::filter::refine
