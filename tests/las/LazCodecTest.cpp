#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LazTestFiles.h"
#include "las/ByteOrder.h"
#include "las/CLasException.h"
#include "las/laz/LazCodec.h"
#include "las/laz/LazVlr.h"
#include "support/RealData.h"

namespace plenmark::las::laz {
namespace {

using test::RawLasFile;

std::vector<std::uint8_t> Decode(const RawLasFile& laz, const LazVlr& vlr, int threads)
{
    std::vector<std::uint8_t> records(laz.pointCount * laz.recordLength);
    DecompressPoints(vlr, laz.PointData(), laz.offsetToPoints, laz.pointCount, laz.recordLength,
                     records.data(), threads);
    return records;
}

// Index of the first record that differs, or -1.
long long FirstDifferentRecord(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                               std::size_t recordLength)
{
    // Whole records are compared, so both sizes must be multiples of recordLength; otherwise
    // memcmp would read past the shorter array.
    for (std::size_t i = 0; i * recordLength < std::min(a.size(), b.size()); ++i) {
        if (std::memcmp(a.data() + i * recordLength, b.data() + i * recordLength, recordLength) != 0) {
            return static_cast<long long>(i);
        }
    }
    // With one array a prefix of the other, the answer is the first record only the longer one
    // has: 10 records against 12 give 10.
    return a.size() == b.size() ? -1 : static_cast<long long>(std::min(a.size(), b.size()) / recordLength);
}

std::size_t PointsOutsideHeaderBounds(const RawLasFile& laz, const std::vector<std::uint8_t>& records)
{
    // The LAS header keeps the scales from 131, the offsets from 155 and then max and min in pairs
    // for each axis. For Y that gives max at 195 and min at 203.
    const std::uint8_t* h = laz.bytes.data();
    std::size_t outside = 0;
    for (std::size_t i = 0; i < laz.pointCount; ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            const double scale = LoadLE<double>(h + 131 + 8 * axis);
            const double offset = LoadLE<double>(h + 155 + 8 * axis);
            const double max = LoadLE<double>(h + 179 + 16 * axis);
            const double min = LoadLE<double>(h + 187 + 16 * axis);
            const double v =
                LoadLE<std::int32_t>(records.data() + i * laz.recordLength + 4 * axis) * scale + offset;
            // Half a unit of slack: the header holds the rounded extremes.
            if (v < min - scale || v > max + scale) {
                // Leaving the axis loop after this counts a point once, even if it lies outside on
                // two axes.
                ++outside;
                break;
            }
        }
    }
    return outside;
}

TEST(LazRealFiles, DecodeToTheirTwinsRecordsOnAnyThreadCount)
{
    PLENMARK_REQUIRE_REAL_DATA();
    for (const test::LazTwin& file : test::PointwiseLazFiles()) {
        SCOPED_TRACE(file.laz);
        const RawLasFile laz = test::ReadRawLasFile(file.laz);
        ASSERT_TRUE(laz.compressed);
        ASSERT_TRUE(laz.lazVlrPayload.has_value());
        const LazVlr vlr = LazVlr::Parse(laz.LazPayload(), laz.format, laz.recordLength);
        const std::vector<std::uint8_t> records = Decode(laz, vlr, 1);
        for (int threads : {2, 7}) {
            EXPECT_EQ(Decode(laz, vlr, threads), records) << threads << " threads";
        }
        if (*file.twin == '\0') {
            // No twin: every decoded point must lie inside the header's bounds.
            EXPECT_EQ(PointsOutsideHeaderBounds(laz, records), 0u);
            continue;
        }
        const RawLasFile twin = test::ReadRawLasFile(file.twin);
        ASSERT_EQ(twin.pointCount, laz.pointCount);
        ASSERT_EQ(twin.recordLength, laz.recordLength);
        const auto twinRecords = twin.PointData().subspan(0, twin.pointCount * twin.recordLength);
        EXPECT_EQ(FirstDifferentRecord(records, twinRecords, laz.recordLength), -1);
    }
}

} // namespace
} // namespace plenmark::las::laz

namespace plenmark::las::laz {
namespace {

TEST(LazRealFiles, TwinsCompressBackToTheOriginalBytesOnAnyThreadCount)
{
    PLENMARK_REQUIRE_REAL_DATA();
    for (const test::LazTwin& file : test::PointwiseLazFiles()) {
        if (*file.twin == '\0') {
            continue;
        }
        SCOPED_TRACE(file.laz);
        const RawLasFile laz = test::ReadRawLasFile(file.laz);
        const RawLasFile twin = test::ReadRawLasFile(file.twin);
        const LazVlr theirs = LazVlr::Parse(laz.LazPayload(), laz.format, laz.recordLength);
        const LazVlr ours = VlrForFormat(laz.format, laz.recordLength, theirs.chunkSize);
        const std::uint8_t* records = twin.PointData().data();
        const std::vector<std::uint8_t> bytes =
            CompressPoints(ours, records, twin.pointCount, twin.recordLength, laz.offsetToPoints, 1);
        for (int threads : {2, 7}) {
            EXPECT_EQ(CompressPoints(ours, records, twin.pointCount, twin.recordLength, laz.offsetToPoints,
                                     threads),
                      bytes)
                << threads << " threads";
        }
        std::vector<std::uint8_t> back(twin.pointCount * twin.recordLength);
        DecompressPoints(ours, bytes, laz.offsetToPoints, twin.pointCount, twin.recordLength, back.data(), 3);
        EXPECT_EQ(FirstDifferentRecord(back, std::span(records, back.size()), twin.recordLength), -1);
        // Within 3 % of the other software's size; in fact the very bytes it wrote.
        const double ratio = static_cast<double>(bytes.size()) / static_cast<double>(laz.PointData().size());
        EXPECT_NEAR(ratio, 1.0, 0.03);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), laz.PointData().begin(), laz.PointData().end()));
    }
}

} // namespace
} // namespace plenmark::las::laz

namespace plenmark::las::laz {
namespace {

struct LayoutCase {
    const char* name;
    std::uint16_t compressor;
    std::uint32_t chunkSize;
};

TEST(LazCodec, EveryChunkLayoutRoundTripsWithTheSameBytesOnAnyThreadCount)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const RawLasFile twin = test::ReadRawLasFile("las/las12_fmt3_simple.las");
    const LayoutCase layouts[] = {
        {"fixed chunks of 100", kCompressorPointwiseChunked, 100},
        {"fixed chunks of 1", kCompressorPointwiseChunked, 1},
        {"one fixed chunk", kCompressorPointwiseChunked, kDefaultChunkSize},
        {"variable chunks", kCompressorPointwiseChunked, kVariableChunkSize},
        {"not chunked", kCompressorPointwise, 0},
    };
    for (const LayoutCase& layout : layouts) {
        for (std::uint64_t count : {0, 1, 2, 99, 100, 101, 1065}) {
            SCOPED_TRACE(testing::Message() << layout.name << ", " << count << " records");
            LazVlr vlr = VlrForFormat(3, twin.recordLength, layout.chunkSize);
            vlr.compressor = layout.compressor;
            const std::uint8_t* records = twin.PointData().data();
            const std::vector<std::uint8_t> bytes =
                CompressPoints(vlr, records, count, twin.recordLength, 4321, 1);
            for (int threads : {2, 7}) {
                EXPECT_EQ(CompressPoints(vlr, records, count, twin.recordLength, 4321, threads), bytes);
            }
            for (int threads : {1, 2, 7}) {
                std::vector<std::uint8_t> back(count * twin.recordLength);
                DecompressPoints(vlr, bytes, 4321, count, twin.recordLength, back.data(), threads);
                EXPECT_EQ(FirstDifferentRecord(back, std::span(records, back.size()), twin.recordLength), -1);
            }
        }
    }
}

TEST(LazCodec, ReadsATableWhosePositionFollowsIt)
{
    PLENMARK_REQUIRE_REAL_DATA();
    // A writer that cannot seek back leaves -1 in front and puts the table's position after the table;
    // variable chunks cannot be rebuilt by scanning, so only a table read this way decodes them.
    const RawLasFile twin = test::ReadRawLasFile("las/las12_fmt3_simple.las");
    const LazVlr vlr = VlrForFormat(3, twin.recordLength, kVariableChunkSize);
    std::vector<std::uint8_t> bytes =
        CompressPoints(vlr, twin.PointData().data(), twin.pointCount, twin.recordLength, 600, 1);
    const std::vector<std::uint8_t> position(bytes.begin(), bytes.begin() + 8);
    bytes.insert(bytes.end(), position.begin(), position.end());
    StoreLE(bytes.data(), std::int64_t{-1});
    std::vector<std::uint8_t> back(twin.pointCount * twin.recordLength);
    DecompressPoints(vlr, bytes, 600, twin.pointCount, twin.recordLength, back.data(), 2);
    EXPECT_EQ(FirstDifferentRecord(back, twin.PointData().first(back.size()), twin.recordLength), -1);
}

TEST(LazRealFiles, LayeredFilesCarryTheItemsOurWriterWouldChoose)
{
    PLENMARK_REQUIRE_REAL_DATA();
    for (const char* name : {"laz/laz14_fmt6_Topography.laz", "laz/laz14_fmt7_autzen_trim.laz",
                             "laz/laz14_fmt8_autzen_trim.laz"}) {
        SCOPED_TRACE(name);
        const RawLasFile laz = test::ReadRawLasFile(name);
        ASSERT_TRUE(laz.lazVlrPayload.has_value());
        const LazVlr vlr = LazVlr::Parse(laz.LazPayload(), laz.format, laz.recordLength);
        EXPECT_TRUE(vlr.IsLayered());
        EXPECT_EQ(vlr.items, VlrForFormat(laz.format, laz.recordLength).items);
        EXPECT_NO_THROW(
            CheckPointCount(vlr, laz.PointData(), laz.offsetToPoints, laz.pointCount, laz.recordLength));
    }
}

TEST(LazRealFiles, PointwiseFilesCarryTheItemsOurWriterWouldChoose)
{
    PLENMARK_REQUIRE_REAL_DATA();
    for (const test::LazTwin& file : test::PointwiseLazFiles()) {
        SCOPED_TRACE(file.laz);
        const RawLasFile laz = test::ReadRawLasFile(file.laz);
        const LazVlr vlr = LazVlr::Parse(laz.LazPayload(), laz.format, laz.recordLength);
        EXPECT_EQ(vlr.items, VlrForFormat(laz.format, laz.recordLength).items);
    }
}

} // namespace
} // namespace plenmark::las::laz
