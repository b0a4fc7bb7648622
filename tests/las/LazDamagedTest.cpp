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

// The table offset stored in the stream counts from the start of the file, so this is subtracted
// to get an index into `data` and added to aim an offset at a place inside it.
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
    // Taken from the stream's first 8 bytes while they are still intact; the damage functions
    // overwrite them but still need the table's place.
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
            // Has to run before the allocation: a count of 2^40 with 34-byte records would ask for
            // about 37 TB.
            CheckPointCount(vlr, data, kPointOffset, count, recordLength);
            std::vector<std::uint8_t> out(count * recordLength);
            // decode fills `out`, so it is called before the comparison. The comparison takes
            // out.size() bytes of `expected`, which must therefore hold at least `count` records.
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
        // Atomic, so the total stays right if chunks are delivered from several threads at once.
        // Each call copies to the slice given by `first`, so the order of arrival does not matter.
        std::atomic<std::uint64_t> taken{0};
        DecompressPoints(
            vlr, data, kPointOffset, count, recordLength,
            [&](std::uint64_t first, std::uint32_t records, const std::uint8_t* bytes) {
                std::memcpy(out.data() + first * recordLength, bytes, records * recordLength);
                taken += records;
            },
            3);
        // The byte comparison alone could miss a record that never arrived: `out` starts zeroed,
        // so a record of zeros would still match.
        return taken == count;
    });
    // If the two ways disagree, the combined text equals no expected outcome, so the caller's
    // comparison fails and shows both results.
    return intoArray == throughSink ? intoArray
                                    : "into an array: " + intoArray + ", through a sink: " + throughSink;
}

// The fixed text at the start of a message, before its context.
std::string FixedText(const std::string& message) { return message.substr(0, message.find(": ")); }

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
            } else if (length < s.recordLength) {
                // Too few bytes for even one raw record, let alone 1065.
                EXPECT_EQ(FixedText(outcome), kReadLazPointCountError) << outcome;
            } else {
                const std::string fixed = FixedText(outcome);
                EXPECT_TRUE(fixed == kReadLazChunkCutError || fixed == kReadLazCoderOverrunError ||
                            fixed == kReadLazPointCountError)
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
    std::vector<std::string> outcomes;     // the whole message, any of these; "" for the original records
};

// `value` is a position in the file, not an index into `data`. Its 64-bit type makes the store
// cover the whole offset field.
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
         {std::string(kReadLazPointCountError) +
          ": the table lists 5 chunks, 11 expected for the header's 1065 points in chunks of 100"}},
        {"table of variable chunks outside the file",
         kVariableChunkSize,
         [](SmallLaz& s) { PutTableOffset(s, std::int64_t{1} << 40); },
         0,
         {std::string(kReadLazChunkTableOutsideError) +
          ": its position 1099511627776 (at byte 1000) lies outside bytes 1008 to 18878 of the point data"}},
        {"table of variable chunks version 7",
         kVariableChunkSize,
         [](SmallLaz& s) { StoreLE(s.data.data() + s.tableStart, std::uint32_t{7}); },
         0,
         {std::string(kReadLazChunkTableError) + ": version 7 at byte 18870, 0 expected"}},
        {"table of variable chunks claims many",
         kVariableChunkSize,
         [](SmallLaz& s) { StoreLE(s.data.data() + s.tableStart + 4, std::uint32_t{1000000}); },
         0,
         {std::string(kReadLazChunkTableError) +
          ": 1000000 chunks counted at byte 18874, but the 17862 bytes before the table hold at most 525 "
          "records of 34 bytes"}},
        {"absurd point count",
         100,
         [](SmallLaz&) {},
         std::uint64_t{1} << 40,
         {std::string(kReadLazPointCountError) +
          ": 1099511627776 points claimed, the 20334 bytes of compressed point data at byte 1000 can hold at "
          "most 57652001 (2840 per byte after a raw first record)"}},
        {"absurd point count, table lost",
         100,
         [](SmallLaz& s) { PutTableOffset(s, 0); },
         std::uint64_t{1} << 40,
         {std::string(kReadLazPointCountError) +
          ": 1099511627776 points claimed, the 20334 bytes of compressed point data at byte 1000 can hold at "
          "most 57652001 (2840 per byte after a raw first record)"}},
        {"absurd point count, variable chunks",
         kVariableChunkSize,
         [](SmallLaz&) {},
         4000000000u,
         {std::string(kReadLazPointCountError) +
          ": 4000000000 points claimed, the 17886 bytes of compressed point data at byte 1000 can hold at "
          "most 50699681 (2840 per byte after a raw first record)"}},
        {"one chunk too many",
         100,
         [](SmallLaz&) {},
         1101,
         {std::string(kReadLazPointCountError) +
          ": the table lists 11 chunks, 12 expected for the header's 1101 points in chunks of 100"}},
        {"VLR chunk size 1",
         100,
         [](SmallLaz& s) { s.vlr.chunkSize = 1; },
         0,
         {std::string(kReadLazPointCountError) +
          ": the table lists 11 chunks, 1065 expected for the header's 1065 points in chunks of 1"}},
        {"VLR chunk size 1000",
         100,
         [](SmallLaz& s) { s.vlr.chunkSize = 1000; },
         0,
         {std::string(kReadLazPointCountError) +
          ": the table lists 11 chunks, 2 expected for the header's 1065 points in chunks of 1000"}},
        {"VLR chunk size variable over fixed chunks",
         100,
         [](SmallLaz& s) { s.vlr.chunkSize = kVariableChunkSize; },
         0,
         {std::string(kReadLazChunkTableOutsideError) +
          ": its 11 entries from byte 21317 run past the end of the file at byte 21334 (byte 18 asked for, "
          "17 there)"}},
        {"VLR record longer than the records",
         100,
         [](SmallLaz& s) { s.vlr.items.back().size = 7; },
         0,
         {std::string(kReadLazItemsError) + ": 3 items of 35 bytes in all, records of 34 bytes expected"}},
        {"VLR point10 version 3",
         100,
         [](SmallLaz& s) { s.vlr.items[0].version = 3; },
         0,
         {std::string(kReadLazUnsupportedError) + ": chunk 1 of 11 at byte 1008, 1919 bytes, 100 points: "
                                                  "items (type/size/version) 6/20/v3 7/8/v2 8/6/v2"}},
        {"VLR GPS time version 1",
         100,
         [](SmallLaz& s) { s.vlr.items[1].version = 1; },
         0,
         {std::string(kReadLazUnsupportedError) + ": chunk 1 of 11 at byte 1008, 1919 bytes, 100 points: "
                                                  "items (type/size/version) 6/20/v2 7/8/v1 8/6/v2"}},
        {"VLR unknown item",
         100,
         [](SmallLaz& s) { s.vlr.items[1].type = 99; },
         0,
         {std::string(kReadLazItemsError) + ": chunk 1 of 11 at byte 1008, 1919 bytes, 100 points: items "
                                            "(type/size/version) 6/20/v2 99/8/v2 8/6/v2"}},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        SmallLaz s = MakeSmallLaz(c.chunkSize);
        c.damage(s);
        const std::string outcome =
            DecodeOutcome(s.vlr, s.data, c.count != 0 ? c.count : s.count, s.recordLength, s.records);
        bool allowed = false;
        for (const std::string& expected : c.outcomes) {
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
    std::string error; // the whole message
};

TEST(LazVlrParse, RefusesPayloadsThatContradictTheHeader)
{
    const std::vector<std::uint8_t> good = VlrForFormat(3, 34 + 3).Serialize();
    const VlrCase cases[] = {
        {"empty", [](std::vector<std::uint8_t>& p) { p.clear(); }, 3, 37,
         std::string(kReadLazVlrError) + ": 0 bytes, at least 34 expected"},
        {"cut in the items", [](std::vector<std::uint8_t>& p) { p.pop_back(); }, 3, 37,
         std::string(kReadLazVlrError) + ": 57 bytes, 58 expected for its 4 items"},
        {"item count too large",
         [](std::vector<std::uint8_t>& p) { StoreLE(p.data() + 32, std::uint16_t{200}); }, 3, 37,
         std::string(kReadLazVlrError) + ": 58 bytes, 1234 expected for its 200 items"},
        {"compressor none", [](std::vector<std::uint8_t>& p) { StoreLE(p.data(), std::uint16_t{0}); }, 3, 37,
         std::string(kReadLazUnsupportedError) + ": compressor 0, 1 to 3 expected"},
        {"compressor 9", [](std::vector<std::uint8_t>& p) { StoreLE(p.data(), std::uint16_t{9}); }, 3, 37,
         std::string(kReadLazUnsupportedError) + ": compressor 9, 1 to 3 expected"},
        {"coder 1", [](std::vector<std::uint8_t>& p) { StoreLE(p.data() + 2, std::uint16_t{1}); }, 3, 37,
         std::string(kReadLazUnsupportedError) + ": coder 1, 0 expected"},
        {"layered for format 3", [](std::vector<std::uint8_t>& p) { StoreLE(p.data(), std::uint16_t{3}); }, 3,
         37, std::string(kReadLazItemsError) + ": compressor 3 for point format 3, 2 expected"},
        {"chunk size 0", [](std::vector<std::uint8_t>& p) { StoreLE(p.data() + 12, std::uint32_t{0}); }, 3,
         37, std::string(kReadLazVlrError) + ": chunk size 0 for a chunked compressor, at least 1 expected"},
        {"header format 1", [](std::vector<std::uint8_t>&) {}, 1, 37,
         std::string(kReadLazItemsError) + ": 4 items, 2 or 3 expected for point format 1"},
        {"header format 11", [](std::vector<std::uint8_t>&) {}, 11, 37,
         std::string(kReadLazItemsError) + ": no items are known for point format 11"},
        {"header record length 34", [](std::vector<std::uint8_t>&) {}, 3, 34,
         std::string(kReadLazItemsError) + ": items of 37 bytes in all, the header's record length is 34"},
        {"point10 of 21 bytes",
         [](std::vector<std::uint8_t>& p) { StoreLE(p.data() + 36, std::uint16_t{21}); }, 3, 38,
         std::string(kReadLazItemsError) +
             ": item 1 of type 6 and 21 bytes, type 6 of 20 bytes expected for point format 3"},
        {"RGB before GPS time",
         [](std::vector<std::uint8_t>& p) { std::swap_ranges(p.data() + 40, p.data() + 46, p.data() + 46); },
         3, 37,
         std::string(kReadLazItemsError) +
             ": item 2 of type 8 and 6 bytes, type 7 of 8 bytes expected for point format 3"},
        {"extra bytes of size 0",
         [](std::vector<std::uint8_t>& p) { StoreLE(p.data() + 54, std::uint16_t{0}); }, 3, 34,
         std::string(kReadLazItemsError) +
             ": item 4 of type 0 and 0 bytes, extra bytes (type 0) of at least 1 byte expected"},
    };
    for (const VlrCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> payload = good;
        c.damage(payload);
        try {
            LazVlr::Parse(payload, c.format, c.recordLength);
            ADD_FAILURE() << "accepted";
        } catch (const CLasException& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(LazVlrParse, SerializeAndParseAreMirrorImages)
{
    // The record length of formats 0 to 10.
    constexpr std::size_t kFormatLength[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    for (int format = 0; format <= 10; ++format) {
        // With 5 further bytes the list also needs an item for extra bytes, after layered items
        // too.
        for (std::size_t extra : {0, 5}) {
            SCOPED_TRACE(format);
            const std::size_t length = kFormatLength[format] + extra;
            const LazVlr vlr = VlrForFormat(format, length, 1234);
            EXPECT_EQ(vlr.RecordLength(), length);
            EXPECT_EQ(vlr.IsLayered(), format >= 6);
            EXPECT_EQ(LazVlr::Parse(vlr.Serialize(), format, length), vlr);
        }
    }
    // 33 is one byte short of format 3's own 34, and the known formats end at 10.
    EXPECT_THROW(VlrForFormat(3, 33), CLasException);
    EXPECT_THROW(VlrForFormat(11, 100), CLasException);
}

} // namespace
} // namespace plenmark::las::laz
