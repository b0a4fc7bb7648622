/*
 * Exercises CPointBlock, which owns a run of points of one format, from creation to release.
 * Blocks come either from Create, whose points start zeroed, or from CreateUnconstructed, whose
 * points exist only once ConstructPoints has built them from raw records. FillPointList hands out
 * pointers into the block and IndexOf maps a pointer back to its position. Records are compared as
 * byte vectors taken with RecordOf, so a wrong byte anywhere in a point shows.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "las/CLasException.h"
#include "las/CPointBlock.h"
#include "las/LASPoints.h"

namespace plenmark::las {
namespace {

constexpr int kRecordLengths[] = {20, 28, 26, 34, 57, 63};

std::vector<std::uint8_t> RecordOf(const LASPoint& point)
{
    return std::vector<std::uint8_t>(point.GetRecordBytes(),
                                     point.GetRecordBytes() + point.GetRecordLength());
}

TEST(CPointBlockTest, HoldsZeroedPointsOfOneFormatSideBySide)
{
    for (int format = 0; format <= 5; ++format) {
        SCOPED_TRACE("format " + std::to_string(format));
        CPointBlock block = CPointBlock::Create(format, 4);
        ASSERT_EQ(block.size(), 4u);
        EXPECT_EQ(block.GetFormat(), format);
        std::vector<LASPoint*> list;
        block.FillPointList(list);
        ASSERT_EQ(list.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(list[i], block.GetPoint(i));
            EXPECT_EQ(list[i]->GetFormat(), format);
            EXPECT_EQ(RecordOf(*list[i]), std::vector<std::uint8_t>(kRecordLengths[format], 0));
            EXPECT_EQ(block.IndexOf(list[i]), i);
        }
        // Contiguous: one allocation, consecutive objects.
        EXPECT_EQ(reinterpret_cast<const char*>(list[3]) - reinterpret_cast<const char*>(list[0]),
                  3 * (reinterpret_cast<const char*>(list[1]) - reinterpret_cast<const char*>(list[0])));

        // Moving the block keeps the points where they are.
        list[2]->SetX(42);
        // The new owner must keep the same addresses, because pointers gathered by FillPointList
        // before the move are still in use afterwards.
        CPointBlock moved = std::move(block);
        EXPECT_TRUE(block.empty());
        EXPECT_EQ(moved.GetPoint(2), list[2]);
        EXPECT_EQ(moved.GetPoint(2)->GetX(), 42);
    }
}

TEST(CPointBlockTest, IndexOfRejectsPointsOfOtherBlocks)
{
    CPointBlock block = CPointBlock::Create(1, 3);
    CPointBlock other = CPointBlock::Create(1, 3);
    LASPoint1 single;
    // A miss is reported as size(), here 3, just past the valid indexes 0 to 2. Both blocks share
    // format and size, so only the address can tell them apart.
    EXPECT_EQ(block.IndexOf(other.GetPoint(1)), block.size());
    EXPECT_EQ(block.IndexOf(&single), block.size());
    EXPECT_EQ(block.IndexOf(nullptr), block.size());
    EXPECT_EQ(CPointBlock().IndexOf(&single), 0u);
}

TEST(CPointBlockTest, UnknownFormatsAndEmptyBlocks)
{
    // 0x86 and 131 are 6 and 3 with the top bit set. They must be refused as they are, not masked
    // down to a known format.
    for (int format : {-1, 11, 0x86, 131, 255}) {
        try {
            CPointBlock::Create(format, 1);
            // Without this line a Create that did not throw would pass unnoticed.
            ADD_FAILURE() << "format " << format << " accepted";
        } catch (const CLasException& e) {
            EXPECT_STREQ(e.GetErrorText(), kUnknownPointFormatError);
        }
    }
    CPointBlock empty = CPointBlock::Create(3, 0);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.GetFormat(), 3);
    // Five stale entries show that FillPointList replaces the list's content, even when the block
    // has nothing to put in it.
    std::vector<LASPoint*> list(5, nullptr);
    empty.FillPointList(list);
    EXPECT_TRUE(list.empty());
}

// A reader's block: each point made from its record, the bytes beyond the format's length left out, the
// ranges made in any order; a block given up half made is released whole.
TEST(CPointBlockTest, UnconstructedBlocksTakeTheirRecords)
{
    for (int format = 0; format <= 10; ++format) {
        SCOPED_TRACE("format " + std::to_string(format));
        const std::size_t length = static_cast<std::size_t>(FormatRecordLength(format));
        // Three surplus bytes follow each record, so in format 0 the records start at 0, 23, 46
        // and so on.
        const std::size_t stride = length + 3;
        std::vector<std::uint8_t> records(5 * stride);
        for (std::size_t i = 0; i < records.size(); ++i) {
            // The pattern repeats only after 256 bytes, so a record read from a neighbouring
            // position differs.
            records[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        CPointBlock block = CPointBlock::CreateUnconstructed(format, 5);
        ASSERT_EQ(block.size(), 5u);
        EXPECT_EQ(block.GetFormat(), format);
        block.ConstructPoints(3, 2, records.data() + 3 * stride, stride);
        block.ConstructPoints(0, 3, records.data(), stride);
        std::vector<LASPoint*> list;
        block.FillPointList(list, 3);
        ASSERT_EQ(list.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(list[i], block.GetPoint(i));
            EXPECT_EQ(list[i]->GetFormat(), format);
            EXPECT_EQ(RecordOf(*list[i]), std::vector<std::uint8_t>(records.begin() + i * stride,
                                                                    records.begin() + i * stride + length));
        }

        // Only point 1 of 4 is built, which leaves gaps on both sides of it when Release runs.
        CPointBlock half = CPointBlock::CreateUnconstructed(format, 4);
        half.ConstructPoints(1, 1, records.data(), stride);
        half.Release();
        EXPECT_TRUE(half.empty());
    }
    EXPECT_THROW(CPointBlock::CreateUnconstructed(11, 1), CLasException);
}

} // namespace
} // namespace plenmark::las
