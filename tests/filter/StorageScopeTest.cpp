#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "filter/refine/CStorageScope.h"

namespace plenmark::filter::refine {
namespace {

constexpr std::size_t kLarge = std::size_t{1} << 20;

TEST(StorageScope, AFreedLargeBlockServesTheNextRequestOfItsClassOnly)
{
    const CStorageScope scope;
    void* first = CStorageScope::Allocate(kLarge + 1);
    CStorageScope::Release(first, kLarge + 1);
    // A request of the same power of two takes it back, whole: all of its 2^21 bytes are usable.
    void* again = CStorageScope::Allocate(2 * kLarge);
    EXPECT_EQ(again, first);
    std::memset(again, 1, 2 * kLarge);
    // One of another class gets a block of its own.
    void* other = CStorageScope::Allocate(kLarge);
    EXPECT_NE(other, first);
    CStorageScope::Release(other, kLarge);
    CStorageScope::Release(again, 2 * kLarge);
}

TEST(StorageScope, ABlockMadeOutsideAScopeHasItsClassSizeWhenReusedInside)
{
    void* outside = CStorageScope::Allocate(kLarge + 1);
    const CStorageScope scope;
    CStorageScope::Release(outside, kLarge + 1);
    void* inside = CStorageScope::Allocate(2 * kLarge);
    EXPECT_EQ(inside, outside);
    std::memset(inside, 2, 2 * kLarge);
    CStorageScope::Release(inside, 2 * kLarge);
}

TEST(StorageScope, KeepsBlocksPerThreadAndPerNestedScope)
{
    const CStorageScope outer;
    void* block = CStorageScope::Allocate(kLarge);
    CStorageScope::Release(block, kLarge);
    {
        // An inner scope starts empty; the outer one's block waits for it to end.
        const CStorageScope inner;
        void* fresh = CStorageScope::Allocate(kLarge);
        EXPECT_NE(fresh, block);
        CStorageScope::Release(fresh, kLarge);
    }
    void* elsewhere = nullptr;
    std::thread([&] {
        elsewhere = CStorageScope::Allocate(kLarge);
        CStorageScope::Release(elsewhere, kLarge);
    }).join();
    EXPECT_NE(elsewhere, block);
    void* again = CStorageScope::Allocate(kLarge);
    EXPECT_EQ(again, block);
    CStorageScope::Release(again, kLarge);
}

TEST(StorageScope, TheBlocksCutFromItsSlabsNeverOverlap)
{
    // Classes from the least to one larger than a slab, in an order that leaves slabs' rests to cut
    // into pieces, some freed and taken again on the way.
    const std::vector<std::size_t> sizes = {kLarge / 16, 8 * kLarge, kLarge / 8, 12 * kLarge, kLarge / 16,
                                            40 * kLarge, kLarge,     kLarge / 4, 3 * kLarge,  kLarge / 16};
    const CStorageScope scope;
    std::vector<std::pair<unsigned char*, std::size_t>> blocks;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto* block = static_cast<unsigned char*>(CStorageScope::Allocate(sizes[i]));
        std::memset(block, static_cast<int>(i + 1), sizes[i]);
        blocks.emplace_back(block, sizes[i]);
        if (i % 3 == 2) {
            CStorageScope::Release(blocks.front().first, blocks.front().second);
            blocks.erase(blocks.begin());
        }
    }
    for (const auto& [block, size] : blocks) {
        const auto mark = block[0];
        EXPECT_EQ(std::count(block, block + size, mark), static_cast<std::ptrdiff_t>(size));
    }
    for (const auto& [block, size] : blocks) {
        CStorageScope::Release(block, size);
    }
}

TEST(StorageScope, AnOuterScopesBlockFreedInAnInnerOneGoesBackToTheOuter)
{
    const CStorageScope outer;
    void* block = CStorageScope::Allocate(kLarge);
    {
        const CStorageScope inner;
        CStorageScope::Release(block, kLarge);
    }
    void* again = CStorageScope::Allocate(kLarge);
    EXPECT_EQ(again, block);
    std::memset(again, 7, kLarge);
    CStorageScope::Release(again, kLarge);
}

TEST(StorageScope, AnExactBlockServesOnlyRequestsOfItsOwnSize)
{
    const CStorageScope scope;
    constexpr std::size_t kOdd = kLarge / 3 + 5;
    void* first = CStorageScope::AllocateExact(kOdd);
    void* neighbour = CStorageScope::AllocateExact(kOdd);
    std::memset(first, 1, kOdd);
    std::memset(neighbour, 2, kOdd);
    EXPECT_EQ(static_cast<unsigned char*>(first)[kOdd - 1], 1);
    CStorageScope::ReleaseExact(first, kOdd);
    // Not for a larger request, nor through the classes; the same size takes it back.
    void* larger = CStorageScope::AllocateExact(kOdd + 4096);
    EXPECT_NE(larger, first);
    void* again = CStorageScope::AllocateExact(kOdd);
    EXPECT_EQ(again, first);
    CStorageScope::ReleaseExact(again, kOdd);
    CStorageScope::ReleaseExact(larger, kOdd + 4096);
    CStorageScope::ReleaseExact(neighbour, kOdd);
}

TEST(StorageScope, SmallBlocksAndGrowingVectorsKeepTheirContents)
{
    // Outside any scope a block goes back at once; small ones are never kept.
    void* large = CStorageScope::Allocate(kLarge);
    std::memset(large, 3, kLarge);
    CStorageScope::Release(large, kLarge);
    const CStorageScope scope;
    void* small = CStorageScope::Allocate(100);
    std::memset(small, 4, 100);
    CStorageScope::Release(small, 100);
    ReusedVector<int> values(kLarge / sizeof(int), 5);
    values.resize(2 * values.size(), 6);
    EXPECT_EQ(values.front(), 5);
    EXPECT_EQ(values.back(), 6);
}

} // namespace
} // namespace plenmark::filter::refine
