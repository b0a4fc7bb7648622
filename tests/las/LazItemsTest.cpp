#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "las/ByteOrder.h"
#include "las/CLasException.h"
#include "las/laz/LazChunk.h"
#include "las/laz/LazVlr.h"

namespace plenmark::las::laz {
namespace {

// Records of a format drawn to reach every branch of the item coders: runs of repeated values, small
// steps, jumps of any size, all return classes, GPS times from interleaved sequences and huge jumps,
// grey and coloured points, wave packets back to back or anywhere.
std::vector<std::uint8_t> DrawRecords(int format, std::size_t recordLength, std::uint32_t count,
                                      std::uint32_t seed)
{
    // recordLength must be at least the format's own length, since the fields are written without
    // a check, and at most 128, the size of `last`. The offsets suit formats 0 to 5, which share
    // their first 20 bytes.
    std::mt19937_64 random(seed);
    std::vector<std::uint8_t> records(static_cast<std::size_t>(count) * recordLength);
    const bool hasTime = format == 1 || format >= 3;
    const bool hasRgb = format == 2 || format == 3 || format == 5;
    const bool hasWave = format >= 4;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    // Each record takes its time from one of these four, so neighbouring times often belong to
    // different sequences.
    double sequences[4] = {1000.0, 2000.0, 5.0e8, -3.0};
    std::uint64_t waveOffset = 0;
    std::uint32_t waveSize = 100;
    std::uint8_t last[128] = {};
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t* r = records.data() + static_cast<std::size_t>(i) * recordLength;
        // About one record in five copies its predecessor byte for byte and leaves the running
        // values untouched.
        const bool repeat = i > 0 && random() % 5 == 0;
        if (repeat) {
            std::memcpy(r, last, recordLength);
            continue;
        }
        const std::uint64_t kind = random() % 10;
        // Six kinds in ten step by -10 to 10, three by up to 100000 either way, and one by any
        // 32-bit amount.
        const std::int32_t step = kind < 6 ? static_cast<std::int32_t>(random() % 21) - 10
                                           : (kind < 9 ? static_cast<std::int32_t>(random() % 200001) - 100000
                                                       : static_cast<std::int32_t>(random()));
        // Added as unsigned, because the large steps can overflow and signed overflow is
        // undefined.
        x = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(step));
        y = static_cast<std::int32_t>(static_cast<std::uint32_t>(y) + static_cast<std::uint32_t>(step) * 3u);
        z = kind == 9 ? static_cast<std::int32_t>(random())
                      : static_cast<std::int32_t>(static_cast<std::uint32_t>(z) + random() % 7 - 3);
        StoreLE(r, x);
        StoreLE(r + 4, y);
        StoreLE(r + 8, z);
        StoreLE(r + 12, static_cast<std::uint16_t>(random() % 3 == 0 ? random() : 300));
        r[14] = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : 0x09);
        r[15] = static_cast<std::uint8_t>(random() % 8 == 0 ? random() : 2);
        r[16] = static_cast<std::uint8_t>(random() % 8 == 0 ? random() : 250);
        r[17] = static_cast<std::uint8_t>(random() % 16 == 0 ? random() : 0);
        StoreLE(r + 18, static_cast<std::uint16_t>(random() % 32 == 0 ? random() : 7));
        // `at` moves past each group the format has. For format 5 the time is at 20, the colour at
        // 28, the wave packet at 34 and extra bytes start at 63.
        std::size_t at = 20;
        if (hasTime) {
            const int s = static_cast<int>(random() % 4);
            // 0 to 5 add a tiny step, 6 and 7 jump forward, 8 picks an unrelated magnitude, 9
            // steps back, and 10 and 11 repeat the sequence's last time.
            const std::uint64_t t = random() % 12;
            if (t < 6) {
                sequences[s] += 0.00001 * static_cast<double>(1 + random() % 3);
            } else if (t < 8) {
                sequences[s] += static_cast<double>(random() % 1000000);
            } else if (t < 9) {
                sequences[s] =
                    std::ldexp(static_cast<double>(random() % 1000), static_cast<int>(random() % 60));
            } else if (t < 10) {
                sequences[s] -= 0.001 * static_cast<double>(random() % 50);
            }
            StoreLE(r + at, sequences[s]);
            at += 8;
        }
        if (hasRgb) {
            // Grey writes one value three times; otherwise each channel is drawn by itself and is
            // mostly 0x1234.
            const bool grey = random() % 3 == 0;
            const std::uint16_t red = static_cast<std::uint16_t>(random() % 2 == 0 ? random() : 0x8080);
            for (int c = 0; c < 3; ++c) {
                StoreLE(r + at + 2 * c,
                        grey ? red : static_cast<std::uint16_t>(random() % 4 == 0 ? random() : 0x1234));
            }
            at += 6;
        }
        if (hasWave) {
            r[at] = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : 1);
            const std::uint64_t w = random() % 5;
            if (w == 0) {
                // Adds the preceding packet's size, so waveSize must not be redrawn until the
                // offset is settled. When w is 4 the offset stays as it was.
                waveOffset += waveSize;
            } else if (w == 1) {
                waveOffset += random() % 100000;
            } else if (w == 2) {
                waveOffset = random();
            } else if (w == 3) {
                waveOffset -= random() % 1000;
            }
            waveSize = static_cast<std::uint32_t>(random() % 3 == 0 ? random() : 100);
            StoreLE(r + at + 1, waveOffset);
            StoreLE(r + at + 9, waveSize);
            for (int f = 0; f < 4; ++f) {
                StoreLE(r + at + 13 + 4 * f,
                        static_cast<float>(random() % 2 == 0 ? 0.5 : static_cast<double>(random() % 1000)));
            }
            // One byte, 8 of offset, 4 of size and four floats make 29.
            at += 29;
        }
        for (; at < recordLength; ++at) {
            // About two in three extra bytes equal their own offset, so a column often repeats
            // from record to record.
            r[at] = static_cast<std::uint8_t>(random() % 3 == 0 ? random() : at);
        }
        std::memcpy(last, r, recordLength);
    }
    return records;
}

struct FormatCase {
    int format;
    std::size_t recordLength;
    std::uint16_t point10Version = 2;
};

TEST(LazPointwiseChunk, DrawnRecordsOfEveryFormatRoundTrip)
{
    // Lengths beyond the format's own add extra bytes: 3 for {0, 23}, 27 for {3, 61}, 4 for {5,
    // 67}. A third value replaces the point item's version.
    const FormatCase cases[] = {{0, 20}, {0, 20, 1}, {0, 23, 1}, {0, 23}, {1, 28}, {2, 26},
                                {3, 34}, {3, 61},    {4, 57},    {5, 63}, {5, 67}};
    for (const FormatCase& c : cases) {
        for (std::uint32_t count : {1u, 2u, 3u, 5000u}) {
            SCOPED_TRACE(testing::Message()
                         << "format " << c.format << " length " << c.recordLength << " count " << count);
            std::vector<LazItem> items = ItemsForFormat(c.format, c.recordLength);
            // The point item leads the list, so front() is the one to change; encoder and decoder
            // then share this list.
            items.front().version = c.point10Version;
            const std::vector<std::uint8_t> records =
                DrawRecords(c.format, c.recordLength, count, 17 + count);
            const std::vector<std::uint8_t> chunk = EncodePointwiseChunk(items, records.data(), count);
            std::vector<std::uint8_t> back(records.size());
            const std::size_t used = DecodePointwiseChunk(items, chunk, count, back.data());
            EXPECT_EQ(used, chunk.size());
            for (std::uint32_t i = 0; i < count; ++i) {
                ASSERT_EQ(std::memcmp(back.data() + i * c.recordLength, records.data() + i * c.recordLength,
                                      c.recordLength),
                          0)
                    << "record " << i;
            }
        }
    }
}

TEST(LazPointwiseChunk, RefusesItemsItCannotCode)
{
    struct ItemsCase {
        const char* name;
        std::vector<LazItem> items;
        std::string error; // the whole message
    };
    const std::string items = ": items (type/size/version)";
    const ItemsCase cases[] = {
        {"no items", {}, kReadLazItemsError + items},
        {"point10 version 3", {{kItemPoint10, 20, 3}}, kReadLazUnsupportedError + items + " 6/20/v3"},
        {"GPS time version 1",
         {{kItemPoint10, 20, 2}, {kItemGpsTime11, 8, 1}},
         kReadLazUnsupportedError + items + " 6/20/v2 7/8/v1"},
        {"point10 of 19 bytes", {{kItemPoint10, 19, 2}}, kReadLazItemsError + items + " 6/19/v2"},
        {"extra bytes of size 0",
         {{kItemPoint10, 20, 2}, {kItemByte, 0, 2}},
         kReadLazItemsError + items + " 6/20/v2 0/0/v2"},
        {"a layered item", {{kItemPoint14, 30, 3}}, kReadLazItemsError + items + " 10/30/v3"},
    };
    const std::vector<std::uint8_t> chunk(200, 0);
    std::vector<std::uint8_t> out(400);
    for (const ItemsCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            DecodePointwiseChunk(c.items, chunk, 2, out.data());
            ADD_FAILURE() << "decoded";
        } catch (const CLasException& e) {
            EXPECT_EQ(e.what(), c.error);
        }
        EXPECT_THROW(EncodePointwiseChunk(c.items, out.data(), 2), CLasException);
    }
}

} // namespace
} // namespace plenmark::las::laz
