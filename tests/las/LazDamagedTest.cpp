#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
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

constexpr std::uint64_t kPointOffset = 1000; // where the made-up files' point data start

// A small multi-chunk LAZ stream made from a real format 3 file: 1065 records in chunks of 100.
struct SmallLaz {
    LazVlr vlr;
    std::vector<std::uint8_t> records;
    std::vector<std::uint8_t> data;
    std::uint64_t count = 0;
    std::size_t recordLength = 0;
    std::size_t tableStart = 0; // in data
};

SmallLaz MakeSmallLaz(std::uint32_t chunkSize)
{
    const RawLasFile twin = test::ReadRawLasFile("las/las12_fmt3_simple.las");
    SmallLaz s;
    s.count = twin.pointCount;
    s.recordLength = twin.recordLength;
    s.records.assign(twin.PointData().begin(), twin.PointData().begin() + s.count * s.recordLength);
    s.vlr = VlrForFormat(3, s.recordLength, chunkSize);
    s.data = CompressPoints(s.vlr, s.records.data(), s.count, s.recordLength, kPointOffset, 1);
    s.tableStart = static_cast<std::size_t>(LoadLE<std::int64_t>(s.data.data()) - kPointOffset);
    return s;
}

// "" when decoding gave the original records, else the exception's text. Decoding into one array and
// chunk by chunk through a sink must agree.
std::string DecodeOutcome(const LazVlr& vlr, std::span<const std::uint8_t> data, std::uint64_t count,
                          std::size_t recordLength, const std::vector<std::uint8_t>& expected)
{
    // decode answers whether every record arrived.
    const auto outcome = [&](const std::function<bool(std::vector<std::uint8_t>&)>& decode) -> std::string {
        try {
            CheckPointCount(vlr, data, kPointOffset, count, recordLength);
            std::vector<std::uint8_t> out(count * recordLength);
            if (!decode(out) ||
                !std::equal(out.begin(), out.end(), expected.begin(), expected.begin() + out.size())) {
                return "records differ";
            }
            return "";
        } catch (const CLasException& e) {
            return e.what();
        }
    };
    const std::string intoArray = outcome([&](std::vector<std::uint8_t>& out) {
        DecompressPoints(vlr, data, kPointOffset, count, recordLength, out.data(), 2);
        return true;
    });
    const std::string throughSink = outcome([&](std::vector<std::uint8_t>& out) {
        std::atomic<std::uint64_t> taken{0};
        DecompressPoints(
            vlr, data, kPointOffset, count, recordLength,
            [&](std::uint64_t first, std::uint32_t records, const std::uint8_t* bytes) {
                std::memcpy(out.data() + first * recordLength, bytes, records * recordLength);
                taken += records;
            },
            3);
        return taken == count;
    });
    return intoArray == throughSink ? intoArray
                                    : "into an array: " + intoArray + ", through a sink: " + throughSink;
}

TEST(LazDamaged, CutAtAnyLengthIsRefusedUnlessOnlyTheTableIsLost)
{
    PLENMARK_REQUIRE_REAL_DATA();
    for (std::uint32_t chunkSize : {100u, kDefaultChunkSize}) {
        SCOPED_TRACE(chunkSize);
        const SmallLaz s = MakeSmallLaz(chunkSize);
        for (std::size_t length = 0; length < s.data.size(); length += length < 64 ? 1 : 37) {
            SCOPED_TRACE(length);
            const std::string outcome =
                DecodeOutcome(s.vlr, std::span(s.data).first(length), s.count, s.recordLength, s.records);
            if (length >= s.tableStart) {
                // Every chunk is there: the chunks are found by decoding them one after the other.
                EXPECT_EQ(outcome, "");
            } else if (length < 8) {
                EXPECT_EQ(outcome, kReadLazChunkCutError);
            } else {
                EXPECT_TRUE(outcome == kReadLazChunkCutError || outcome == kReadLazCoderOverrunError ||
                            outcome == kReadLazPointCountError)
                    << outcome;
            }
        }
    }
}

struct HostileCase {
    const char* name;
    std::uint32_t chunkSize;               // of the stream made
    std::function<void(SmallLaz&)> damage; // applied to the stream or the VLR
    std::uint64_t count;                   // 0: the true count
    std::vector<const char*> outcomes;     // any of these; "" for the original records
};

void PutTableOffset(SmallLaz& s, std::int64_t value) { StoreLE(s.data.data(), value); }

TEST(LazDamaged, HostileTableAndCountValuesAreRefusedWithTheirText)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const HostileCase cases[] = {
        {"table offset 0: rebuilt", 100, [](SmallLaz& s) { PutTableOffset(s, 0); }, 0, {""}},
        {"table offset negative: rebuilt", 100, [](SmallLaz& s) { PutTableOffset(s, -5); }, 0, {""}},
        {"table offset past the end: rebuilt",
         100,
         [](SmallLaz& s) { PutTableOffset(s, std::int64_t{1} << 62); },
         0,
         {""}},
        {"table offset inside the chunks: rebuilt",
         100,
         [](SmallLaz& s) { PutTableOffset(s, static_cast<std::int64_t>(kPointOffset + 500)); },
         0,
         {""}},
        {"table offset -1 and a bad end: rebuilt", 100, [](SmallLaz& s) { PutTableOffset(s, -1); }, 0, {""}},
        {"table version 1: rebuilt",
         100,
         [](SmallLaz& s) { StoreLE(s.data.data() + s.tableStart, std::uint32_t{1}); },
         0,
         {""}},
        {"table chunk count huge: rebuilt",
         100,
         [](SmallLaz& s) { StoreLE(s.data.data() + s.tableStart + 4, std::uint32_t{0xFFFFFFF0}); },
         0,
         {""}},
        {"table chunk count too small",
         100,
         [](SmallLaz& s) { StoreLE(s.data.data() + s.tableStart + 4, std::uint32_t{5}); },
         0,
         {kReadLazPointCountError}},
        {"table of variable chunks outside the file",
         kVariableChunkSize,
         [](SmallLaz& s) { PutTableOffset(s, std::int64_t{1} << 40); },
         0,
         {kReadLazChunkTableOutsideError}},
        {"table of variable chunks version 7",
         kVariableChunkSize,
         [](SmallLaz& s) { StoreLE(s.data.data() + s.tableStart, std::uint32_t{7}); },
         0,
         {kReadLazChunkTableError}},
        {"table of variable chunks claims many",
         kVariableChunkSize,
         [](SmallLaz& s) { StoreLE(s.data.data() + s.tableStart + 4, std::uint32_t{1000000}); },
         0,
         {kReadLazChunkTableError}},
        {"absurd point count", 100, [](SmallLaz&) {}, std::uint64_t{1} << 40, {kReadLazPointCountError}},
        {"absurd point count, table lost",
         100,
         [](SmallLaz& s) { PutTableOffset(s, 0); },
         std::uint64_t{1} << 40,
         {kReadLazPointCountError}},
        {"absurd point count, variable chunks",
         kVariableChunkSize,
         [](SmallLaz&) {},
         4000000000u,
         {kReadLazPointCountError}},
        {"one chunk too many", 100, [](SmallLaz&) {}, 1101, {kReadLazPointCountError}},
        {"VLR chunk size 1", 100, [](SmallLaz& s) { s.vlr.chunkSize = 1; }, 0, {kReadLazPointCountError}},
        {"VLR chunk size 1000",
         100,
         [](SmallLaz& s) { s.vlr.chunkSize = 1000; },
         0,
         {kReadLazPointCountError}},
        {"VLR chunk size variable over fixed chunks",
         100,
         [](SmallLaz& s) { s.vlr.chunkSize = kVariableChunkSize; },
         0,
         {kReadLazChunkTableError, kReadLazChunkTableOutsideError, kReadLazPointCountError}},
        {"VLR record longer than the records",
         100,
         [](SmallLaz& s) { s.vlr.items.back().size = 7; },
         0,
         {kReadLazItemsError}},
        {"VLR point10 version 3",
         100,
         [](SmallLaz& s) { s.vlr.items[0].version = 3; },
         0,
         {kReadLazUnsupportedError}},
        {"VLR GPS time version 1",
         100,
         [](SmallLaz& s) { s.vlr.items[1].version = 1; },
         0,
         {kReadLazUnsupportedError}},
        {"VLR unknown item", 100, [](SmallLaz& s) { s.vlr.items[1].type = 99; }, 0, {kReadLazItemsError}},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        SmallLaz s = MakeSmallLaz(c.chunkSize);
        c.damage(s);
        const std::string outcome =
            DecodeOutcome(s.vlr, s.data, c.count != 0 ? c.count : s.count, s.recordLength, s.records);
        bool allowed = false;
        for (const char* expected : c.outcomes) {
            allowed = allowed || outcome == expected;
        }
        EXPECT_TRUE(allowed) << "got \"" << outcome << "\"";
    }
}

TEST(LazDamaged, FlippedBytesNeverReadOutsideTheData)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const SmallLaz s = MakeSmallLaz(100);
    std::mt19937 random(5);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<std::uint8_t> data = s.data;
        for (int k = 0; k < 1 + trial % 4; ++k) {
            data[random() % data.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
        }
        // Any outcome but a crash: damaged chunks may decode to other records.
        DecodeOutcome(s.vlr, data, s.count, s.recordLength, s.records);
    }
}

struct VlrCase {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    int format;
    std::size_t recordLength;
    const char* error;
};

TEST(LazVlrParse, RefusesPayloadsThatContradictTheHeader)
{
    const std::vector<std::uint8_t> good = VlrForFormat(3, 34 + 3).Serialize();
    const VlrCase cases[] = {
        {"empty", [](std::vector<std::uint8_t>& p) { p.clear(); }, 3, 37, kReadLazVlrError},
        {"cut in the items", [](std::vector<std::uint8_t>& p) { p.pop_back(); }, 3, 37, kReadLazVlrError},
        {"item count too large",
         [](std::vector<std::uint8_t>& p) { StoreLE(p.data() + 32, std::uint16_t{200}); }, 3, 37,
         kReadLazVlrError},
        {"compressor none", [](std::vector<std::uint8_t>& p) { StoreLE(p.data(), std::uint16_t{0}); }, 3, 37,
         kReadLazUnsupportedError},
        {"compressor 9", [](std::vector<std::uint8_t>& p) { StoreLE(p.data(), std::uint16_t{9}); }, 3, 37,
         kReadLazUnsupportedError},
        {"coder 1", [](std::vector<std::uint8_t>& p) { StoreLE(p.data() + 2, std::uint16_t{1}); }, 3, 37,
         kReadLazUnsupportedError},
        {"layered for format 3", [](std::vector<std::uint8_t>& p) { StoreLE(p.data(), std::uint16_t{3}); }, 3,
         37, kReadLazItemsError},
        {"chunk size 0", [](std::vector<std::uint8_t>& p) { StoreLE(p.data() + 12, std::uint32_t{0}); }, 3,
         37, kReadLazVlrError},
        {"header format 1", [](std::vector<std::uint8_t>&) {}, 1, 37, kReadLazItemsError},
        {"header format 11", [](std::vector<std::uint8_t>&) {}, 11, 37, kReadLazItemsError},
        {"header record length 34", [](std::vector<std::uint8_t>&) {}, 3, 34, kReadLazItemsError},
        {"point10 of 21 bytes",
         [](std::vector<std::uint8_t>& p) { StoreLE(p.data() + 36, std::uint16_t{21}); }, 3, 38,
         kReadLazItemsError},
        {"RGB before GPS time",
         [](std::vector<std::uint8_t>& p) { std::swap_ranges(p.data() + 40, p.data() + 46, p.data() + 46); },
         3, 37, kReadLazItemsError},
        {"extra bytes of size 0",
         [](std::vector<std::uint8_t>& p) { StoreLE(p.data() + 54, std::uint16_t{0}); }, 3, 34,
         kReadLazItemsError},
    };
    for (const VlrCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> payload = good;
        c.damage(payload);
        try {
            LazVlr::Parse(payload, c.format, c.recordLength);
            ADD_FAILURE() << "accepted";
        } catch (const CLasException& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(LazVlrParse, SerializeAndParseAreMirrorImages)
{
    // The record length of formats 0 to 10.
    constexpr std::size_t kFormatLength[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    for (int format = 0; format <= 10; ++format) {
        for (std::size_t extra : {0, 5}) {
            SCOPED_TRACE(format);
            const std::size_t length = kFormatLength[format] + extra;
            const LazVlr vlr = VlrForFormat(format, length, 1234);
            EXPECT_EQ(vlr.RecordLength(), length);
            EXPECT_EQ(vlr.IsLayered(), format >= 6);
            EXPECT_EQ(LazVlr::Parse(vlr.Serialize(), format, length), vlr);
        }
    }
    EXPECT_THROW(VlrForFormat(3, 33), CLasException);
    EXPECT_THROW(VlrForFormat(11, 100), CLasException);
}

} // namespace
} // namespace plenmark::las::laz
