#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LazTestFiles.h"
#include "las/CLasException.h"
#include "las/laz/LazCodec.h"
#include "las/laz/LazVlr.h"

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
    for (std::size_t i = 0; i * recordLength < std::min(a.size(), b.size()); ++i) {
        if (std::memcmp(a.data() + i * recordLength, b.data() + i * recordLength, recordLength) != 0) {
            return static_cast<long long>(i);
        }
    }
    return a.size() == b.size() ? -1 : static_cast<long long>(std::min(a.size(), b.size()) / recordLength);
}

TEST(LazRealFiles, DecodeToTheirTwinsRecordsOnAnyThreadCount)
{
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
