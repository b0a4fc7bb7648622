#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "las/ByteOrder.h"
#include "las/CLasException.h"
#include "las/laz/LazChunk.h"
#include "support/LayeredLazFile.h"
#include "support/RealData.h"

namespace plenmark::las::laz {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path kLazDir = fs::path(PLENMARK_DATA_DIR) / ".." / "laz";

struct RealPair {
    const char* laz;
    const char* twin;
};

const RealPair kRealPairs[] = {
    {"laz14_fmt6_Topography.laz", "las14_fmt6_Topography.las"},
    {"laz14_fmt7_autzen_trim.laz", "las14_fmt7_autzen_trim.las"},
    {"laz14_fmt8_autzen_trim.laz", "las14_fmt8_autzen_trim.las"},
};

// The index of the first record where two record arrays differ, for a readable failure.
std::string FirstDifference(const Bytes& a, const Bytes& b, std::size_t recordLength)
{
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] != b[i]) {
            return "record " + std::to_string(i / recordLength) + " byte " + std::to_string(i % recordLength);
        }
    }
    return a.size() == b.size() ? "none"
                                : "sizes " + std::to_string(a.size()) + " / " + std::to_string(b.size());
}

Bytes DecodeAll(const test::LayeredLazFile& file)
{
    Bytes out(file.recordLength * file.pointCount);
    std::size_t at = 0;
    for (const auto& chunk : file.chunks) {
        DecodeLayeredChunk(file.items, chunk.bytes, chunk.count, out.data() + at);
        at += static_cast<std::size_t>(chunk.count) * file.recordLength;
    }
    return out;
}

class LayeredRealFiles : public testing::TestWithParam<RealPair> {};

TEST_P(LayeredRealFiles, DecodesToTheTwinsRecords)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const auto file = test::ReadLayeredLazFile(kLazDir / GetParam().laz);
    const auto twin = test::ReadLas14Records(kLazDir / GetParam().twin);
    ASSERT_EQ(file.recordLength, twin.recordLength);
    ASSERT_EQ(file.pointCount, twin.count);
    const Bytes decoded = DecodeAll(file);
    EXPECT_TRUE(decoded == twin.records) << FirstDifference(decoded, twin.records, twin.recordLength);
}

// Our encoder's chunks of the twin's records, in the other writer's chunk size, decode back to the records
// and are no more than 3 % larger than the other writer's (in fact equal to them).
TEST_P(LayeredRealFiles, EncodesTheTwinsRecordsBackAndAsSmall)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const auto file = test::ReadLayeredLazFile(kLazDir / GetParam().laz);
    const auto twin = test::ReadLas14Records(kLazDir / GetParam().twin);
    std::size_t ours = 0;
    bool identical = true;
    Bytes decoded(twin.records.size());
    for (std::uint64_t first = 0; first < twin.count; first += file.chunkSize) {
        const auto count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(file.chunkSize, twin.count - first));
        const std::uint8_t* records = twin.records.data() + first * twin.recordLength;
        const Bytes chunk = EncodeLayeredChunk(file.items, records, count);
        ours += chunk.size();
        const auto& original = file.chunks[first / file.chunkSize].bytes;
        identical = identical && std::equal(chunk.begin(), chunk.end(), original.begin(), original.end());
        DecodeLayeredChunk(file.items, chunk, count, decoded.data() + first * twin.recordLength);
    }
    EXPECT_TRUE(decoded == twin.records) << FirstDifference(decoded, twin.records, twin.recordLength);
    const std::size_t theirs = file.pointDataEnd - file.pointDataStart;
    RecordProperty("our_bytes", std::to_string(ours));
    RecordProperty("their_bytes", std::to_string(theirs));
    std::printf("%s: ours %zu bytes, theirs %zu bytes (%+.3f %%)\n", GetParam().laz, ours, theirs,
                100.0 * (static_cast<double>(ours) - static_cast<double>(theirs)) /
                    static_cast<double>(theirs));
    EXPECT_LE(static_cast<double>(ours), 1.03 * static_cast<double>(theirs));
    // Same models, same decisions: the chunks are the other writer's, byte for byte.
    EXPECT_TRUE(identical);
}

INSTANTIATE_TEST_SUITE_P(Files, LayeredRealFiles, testing::ValuesIn(kRealPairs),
                         [](const testing::TestParamInfo<RealPair>& info) {
                             std::string name = info.param.laz;
                             return name.substr(0, name.find('.'));
                         });

// Records made here: format 6 to 10 with extra bytes, several scanner channels, interleaved GPS time
// sequences, jumps, wave packets back to back, repeated or anywhere, and fields that never change
// (dropped layers).
struct SyntheticCase {
    const char* name;
    std::vector<LazItem> items;
    std::uint32_t count;
    std::uint32_t channels; // 1: one channel throughout; more: channels switch
    std::uint32_t seed;
};

// A wave packet of a drawn record: the offset moves on by the last size (back to back), by a little,
// far (beyond 32 bits) or not at all; the size mostly stays; the floats repeat, step or take either
// sign of zero.
void StoreWavePacket(std::uint8_t* w, std::mt19937& random, std::uint64_t& offset, std::uint32_t& size)
{
    const std::uint32_t kind = random() % 8;
    if (kind < 3) {
        offset += size;
    } else if (kind < 5) {
        offset += random() % 2000 - 500;
    } else if (kind == 5) {
        offset += std::uint64_t{random()} << 24;
    }
    if (random() % 6 == 0) {
        size = random() % 4 == 0 ? static_cast<std::uint32_t>(random()) : 40 + random() % 20;
    }
    w[0] = static_cast<std::uint8_t>(random() % 10 == 0 ? random() : 1);
    StoreLE(w + 1, offset);
    StoreLE(w + 9, size);
    for (int f = 0; f < 4; ++f) {
        const std::uint32_t draw = random() % 6;
        const float value = draw == 0 ? -0.0f : draw == 1 ? 0.0f : 0.25f * static_cast<float>(random() % 200);
        StoreLE(w + 13 + 4 * f, value);
    }
}

Bytes MakeRecords(const SyntheticCase& c)
{
    std::size_t recordLength = 0;
    for (const LazItem& item : c.items) {
        recordLength += item.size;
    }
    std::mt19937 random(c.seed);
    const auto below = [&random](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    Bytes records(recordLength * c.count);
    std::int32_t x = 1000000;
    std::int32_t y = -2000000;
    double times[3] = {1.0e8, 3.5e8, -7.25};
    std::uint32_t returns = 1;
    std::uint32_t pulseReturns = 1;
    std::uint64_t waveOffset = 1u << 20;
    std::uint32_t waveSize = 48;
    for (std::uint32_t i = 0; i < c.count; ++i) {
        std::uint8_t* r = records.data() + i * recordLength;
        x += static_cast<std::int32_t>(below(200)) - 90;
        y += static_cast<std::int32_t>(below(50)) - 20;
        StoreLE(r, x);
        StoreLE(r + 4, y);
        StoreLE(r + 8, static_cast<std::int32_t>(below(3000)) - 100);
        StoreLE(r + 12, static_cast<std::uint16_t>(below(4) == 0 ? below(65536) : 300 + below(20)));
        if (returns >= pulseReturns) {
            pulseReturns = 1 + below(below(3) == 0 ? 15 : 4);
            returns = 1;
        } else {
            ++returns;
        }
        r[14] = static_cast<std::uint8_t>(returns | (pulseReturns << 4));
        const std::uint32_t channel = c.channels > 1 ? (i / (1 + below(5))) % c.channels : 2;
        r[15] = static_cast<std::uint8_t>(below(16) | (channel << 4) | (below(9) == 0 ? 0xC0 : 0));
        r[16] = static_cast<std::uint8_t>(below(6) == 0 ? below(256) : 2);
        r[17] = 7; // user data never changes
        StoreLE(r + 18, static_cast<std::int16_t>(below(10) == 0 ? below(30000) - 15000 : -3));
        StoreLE(r + 20, static_cast<std::uint16_t>(i < c.count / 2 ? 11 : 12));
        double& time = times[below(10) == 0 ? below(3) : 0];
        if (below(50) == 0) {
            time += 1.0e6 * below(1000);
        } else if (returns == 1) {
            time += 0.00001 * (1 + below(3));
        }
        StoreLE(r + 22, time);
        std::size_t at = 30;
        for (std::size_t k = 1; k < c.items.size(); ++k) {
            if (c.items[k].type == kItemWavePacket14) {
                StoreWavePacket(r + at, random, waveOffset, waveSize);
                at += c.items[k].size;
                continue;
            }
            for (std::size_t b = 0; b < c.items[k].size; ++b) {
                // Colour bytes drift, extra bytes alternate between a constant and a changing byte.
                r[at + b] = static_cast<std::uint8_t>(
                    c.items[k].type == kItemByte14 && b % 2 == 0 ? 42 : (i / 7 + b * 13 + below(3)) & 0xFF);
            }
            at += c.items[k].size;
        }
    }
    return records;
}

const LazItem kPoint{kItemPoint14, 30, 3};
const LazItem kRgb{kItemRgb14, 6, 3};
const LazItem kRgbNir{kItemRgbNir14, 8, 3};
const LazItem kBytes{kItemByte14, 5, 3};
const LazItem kWave{kItemWavePacket14, 29, 3};

const SyntheticCase kSyntheticCases[] = {
    {"OneRecord", {kPoint}, 1, 1, 1},
    {"TwoRecords", {kPoint, kRgb}, 2, 1, 2},
    {"Format6OneChannel", {kPoint}, 5000, 1, 3},
    {"Format6FourChannels", {kPoint}, 5000, 4, 4},
    {"Format7ThreeChannels", {kPoint, kRgb}, 4000, 3, 5},
    {"Format8WithExtraBytes", {kPoint, kRgbNir, kBytes}, 4000, 4, 6},
    {"Format6WithExtraBytes", {kPoint, kBytes}, 3000, 2, 7},
    {"Format9OneChannel", {kPoint, kWave}, 3000, 1, 8},
    {"Format9FourChannels", {kPoint, kWave}, 5000, 4, 9},
    {"Format10WithExtraBytes", {kPoint, kRgbNir, kWave, kBytes}, 4000, 3, 10},
};

class LayeredSynthetic : public testing::TestWithParam<SyntheticCase> {};

TEST_P(LayeredSynthetic, RoundTrips)
{
    const SyntheticCase& c = GetParam();
    const Bytes records = MakeRecords(c);
    const Bytes chunk = EncodeLayeredChunk(c.items, records.data(), c.count);
    Bytes decoded(records.size());
    DecodeLayeredChunk(c.items, chunk, c.count, decoded.data());
    EXPECT_TRUE(decoded == records) << FirstDifference(decoded, records, records.size() / c.count);
}

INSTANTIATE_TEST_SUITE_P(Cases, LayeredSynthetic, testing::ValuesIn(kSyntheticCases),
                         [](const testing::TestParamInfo<SyntheticCase>& info) { return info.param.name; });

// The wave packet layer is left out only when no byte of a packet changed: a packet that differs only
// in the sign of a zero keeps the layer, else the reader would repeat the other zero.
TEST(LayeredChunk, TheWavePacketLayerIsDroppedOnlyWhenNoPacketByteChanges)
{
    const SyntheticCase c{"", {kPoint, kWave}, 300, 3, 13};
    constexpr std::size_t kLength = 59;
    constexpr std::size_t kWaveLayerSize = kLength + 4 + 4 * 9;
    struct Case {
        const char* name;
        std::uint32_t changedRecord; // whose Zt becomes -0, or c.count for none
        bool layer;
    };
    const Case cases[] = {{"NoChange", c.count, false}, {"SignOfZero", 170, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes records = MakeRecords(c);
        std::uint8_t packet[29];
        std::memcpy(packet, records.data() + 30, sizeof packet);
        StoreLE(packet + 25, 0.0f);
        for (std::uint32_t i = 0; i < c.count; ++i) {
            std::memcpy(records.data() + i * kLength + 30, packet, sizeof packet);
        }
        if (k.changedRecord < c.count) {
            StoreLE(records.data() + k.changedRecord * kLength + 30 + 25, -0.0f);
        }
        const Bytes chunk = EncodeLayeredChunk(c.items, records.data(), c.count);
        EXPECT_EQ(LoadLE<std::uint32_t>(chunk.data() + kWaveLayerSize) != 0, k.layer);
        Bytes decoded(records.size());
        DecodeLayeredChunk(c.items, chunk, c.count, decoded.data());
        EXPECT_TRUE(decoded == records) << FirstDifference(decoded, records, kLength);
    }
}

TEST(LayeredChunk, AnEmptyChunkIsNothing)
{
    EXPECT_TRUE(EncodeLayeredChunk({kPoint}, nullptr, 0).empty());
    DecodeLayeredChunk({kPoint}, {}, 0, nullptr);
}

TEST(LayeredChunk, RejectsItemsItCannotCode)
{
    const Bytes records(38 * 2);
    const std::vector<std::vector<LazItem>> lists = {
        {},
        {kRgb, kPoint},
        {{kItemPoint14, 28, 3}},
        {{kItemPoint14, 30, 2}},
        {kPoint, {kItemWavePacket14, 28, 3}},
        {kPoint, {kItemWavePacket14, 29, 2}},
    };
    for (const auto& items : lists) {
        EXPECT_THROW(EncodeLayeredChunk(items, records.data(), 2), CLasException);
        Bytes out(records.size());
        EXPECT_THROW(DecodeLayeredChunk(items, records, 2, out.data()), CLasException);
    }
}

// Damaged chunks: each is read inside its bytes only (a copy of exactly that size, so that the sanitizer
// build sees any read beyond) and fails with a LAZ read error.
struct Damage {
    const char* name;
    // Changes the chunk; count is the record count passed to the decoder.
    void (*apply)(Bytes& chunk, std::uint32_t& count, std::size_t layerTable);
    // A format 10 chunk (point, colour with infrared, wave packet: twelve layers, the wave packet's
    // last) rather than a format 6 one.
    bool format10 = false;
};

const Damage kDamages[] = {
    {"CutInsideTheFirstRecord", [](Bytes& c, std::uint32_t&, std::size_t) { c.resize(20); }},
    {"CutInsideTheLayerSizes", [](Bytes& c, std::uint32_t&, std::size_t t) { c.resize(t + 10); }},
    {"CutInsideTheLayers", [](Bytes& c, std::uint32_t&, std::size_t) { c.resize(c.size() - 100); }},
    {"LayerSizePastTheChunk",
     [](Bytes& c, std::uint32_t&, std::size_t t) { StoreLE(c.data() + t + 4, std::uint32_t{0x7FFFFFF0}); }},
    {"CoderRunsOffItsLayer",
     [](Bytes& c, std::uint32_t&, std::size_t t) {
         // The X/Y layer said to be 8 bytes: its coder runs out long before the last record.
         const auto xySize = LoadLE<std::uint32_t>(c.data() + t);
         StoreLE(c.data() + t, std::uint32_t{8});
         c.erase(c.begin() + static_cast<std::ptrdiff_t>(t + 36 + 8),
                 c.begin() + static_cast<std::ptrdiff_t>(t + 36 + xySize));
     }},
    {"GpsLayerTooShort",
     [](Bytes& c, std::uint32_t&, std::size_t t) {
         const auto gpsSize = LoadLE<std::uint32_t>(c.data() + t + 32);
         StoreLE(c.data() + t + 32, std::uint32_t{5});
         c.resize(c.size() - (gpsSize - 5));
     }},
    {"MoreRecordsThanTheChunkHolds", [](Bytes&, std::uint32_t& n, std::size_t) { n += 1; }},
    {"PointLayerEmpty",
     [](Bytes& c, std::uint32_t&, std::size_t t) {
         const auto xySize = LoadLE<std::uint32_t>(c.data() + t);
         StoreLE(c.data() + t, std::uint32_t{0});
         c.erase(c.begin() + static_cast<std::ptrdiff_t>(t + 36),
                 c.begin() + static_cast<std::ptrdiff_t>(t + 36 + xySize));
     }},
    {"Format10WaveLayerTooShort",
     [](Bytes& c, std::uint32_t&, std::size_t t) {
         const auto waveSize = LoadLE<std::uint32_t>(c.data() + t + 44);
         StoreLE(c.data() + t + 44, std::uint32_t{5});
         c.resize(c.size() - (waveSize - 5));
     },
     true},
    {"Format10WaveLayerSizePastTheChunk",
     [](Bytes& c, std::uint32_t&, std::size_t t) { StoreLE(c.data() + t + 44, std::uint32_t{0x7FFFFFF0}); },
     true},
};

class LayeredDamage : public testing::TestWithParam<Damage> {};

TEST_P(LayeredDamage, ThrowsALazReadError)
{
    const bool format10 = GetParam().format10;
    const SyntheticCase c{"", format10 ? std::vector{kPoint, kRgbNir, kWave} : std::vector{kPoint}, 3000, 2,
                          11};
    const std::size_t recordLength = format10 ? 67 : 30;
    const Bytes records = MakeRecords(c);
    Bytes chunk = EncodeLayeredChunk(c.items, records.data(), c.count);
    std::uint32_t count = c.count;
    GetParam().apply(chunk, count, recordLength + 4);
    const Bytes exact(chunk.begin(), chunk.end());
    Bytes out(static_cast<std::size_t>(count) * recordLength);
    try {
        DecodeLayeredChunk(c.items, exact, count, out.data());
        FAIL() << "no error";
    } catch (const CLasException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("ReadError::LAZ ", 0), 0u) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LayeredDamage, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

// Every cut of a small chunk fails cleanly or, where the cut only drops bytes no decoder reaches, decodes.
TEST(LayeredDamage, EveryCutOfASmallChunkIsReadInsideItsBytes)
{
    for (const SyntheticCase& c : {SyntheticCase{"Format8", {kPoint, kRgbNir, kBytes}, 40, 3, 12},
                                   SyntheticCase{"Format10", {kPoint, kRgbNir, kWave, kBytes}, 40, 3, 14}}) {
        SCOPED_TRACE(c.name);
        const Bytes records = MakeRecords(c);
        const Bytes chunk = EncodeLayeredChunk(c.items, records.data(), c.count);
        Bytes out(records.size());
        for (std::size_t size = 0; size < chunk.size(); ++size) {
            const Bytes cut(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_THROW(DecodeLayeredChunk(c.items, cut, c.count, out.data()), CLasException)
                << "size " << size;
        }
    }
}

} // namespace
} // namespace plenmark::las::laz
