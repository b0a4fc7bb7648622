#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <thread>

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
