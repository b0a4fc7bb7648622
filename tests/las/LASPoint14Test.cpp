/*
 * Pins down the byte layout of point formats 6 to 10 through the LASPoint interface. Tables of
 * cases drive most of the tests: each case runs on a point from a one-point CPointBlock, acts
 * through a setter, and then the whole record is compared with an expected byte vector, so a write
 * outside the field shows as well as a wrong value. Whole-width fields, bit fields, the derived
 * scan angle rank and stream reading are covered separately. Formats 0 to 5 appear once, to show
 * that they ignore the fields they lack.
 */
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "las/CPointBlock.h"
#include "las/LASPoints.h"

namespace plenmark::las {
namespace {

// The 1.4 point formats 6 to 10, indexed by format - 6.
constexpr int kFirst = 6;
// The lengths build on one another: 30 common bytes, 6 more for colour give 36, 2 for near
// infrared give 38, and the 29 bytes of wave packet fields turn 30 into 59 and 38 into 67.
constexpr std::array<int, 5> kRecordLengths = {30, 36, 38, 59, 67};
// Negative, so it can't be mistaken for a real offset; X lies at offset 0.
constexpr int kNone = -1;

using Record = std::vector<std::uint8_t>;

// Copies the raw record, so a snapshot taken before a setter runs stays unchanged by it.
Record RecordOf(const LASPoint& point)
{
    return Record(point.GetRecordBytes(), point.GetRecordBytes() + point.GetRecordLength());
}

// One whole-width field: its offset in formats 6 to 10 (kNone when the format lacks it), its width, and
// its accessors moving the value's bit pattern.
struct FieldCase {
    const char* name;
    std::array<int, 5> offsets;
    int width;
    // Takes each value as 64 bits whatever the field's type, so one loop can drive integer, float
    // and double fields alike.
    std::function<void(LASPoint&, std::uint64_t)> set;
    // Signed fields must pass through the unsigned type of their own width before widening. X is
    // set to 0x84838281, which is negative as a 32-bit integer; widened directly it would come
    // back as 0xFFFFFFFF84838281 and fail the comparison.
    std::function<std::uint64_t(const LASPoint&)> get;
    std::uint64_t value;
};

// Builds the field table that the layout test walks. A new field needs its offset in each of the
// five formats, its true width and a value that fits that width, since the test also adds the
// widths up to the record length.
std::vector<FieldCase> FieldCases()
{
    auto at = [](int offset) { return std::array<int, 5>{offset, offset, offset, offset, offset}; };
    // Colour starts right after the 30 common bytes, in formats 7, 8 and 10 only. Green, at
    // relative 2, therefore lies at 32.
    auto colour = [](int relative) {
        return std::array<int, 5>{kNone, 30 + relative, 30 + relative, kNone, 30 + relative};
    };
    // The wave packet fields follow whatever precedes them: the common bytes in format 9, so they
    // start at 30, and colour and near infrared in format 10, so they start at 38. Xt, at relative
    // 17, lies at 47 and 55.
    auto wave = [](int relative) {
        return std::array<int, 5>{kNone, kNone, kNone, 30 + relative, 38 + relative};
    };
    // std::bit_cast needs equal sizes, hence the narrowing to 32 bits first. Comparing bit
    // patterns instead of float values demands an exact round trip. The table's lambdas capture
    // these helpers by value, as they outlive this function.
    auto toFloat = [](std::uint64_t bits) { return std::bit_cast<float>(static_cast<std::uint32_t>(bits)); };
    auto fromFloat = [](float v) { return std::uint64_t{std::bit_cast<std::uint32_t>(v)}; };
    // Values with a different byte in every position, so that a shifted or swapped field shows. The
    // bytes 14 and 15 hold bit fields and have their own test below.
    return {
        {"X", at(0), 4, [](LASPoint& p, std::uint64_t v) { p.SetX(static_cast<std::int32_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{static_cast<std::uint32_t>(p.GetX())}; }, 0x84838281},
        {"Y", at(4), 4, [](LASPoint& p, std::uint64_t v) { p.SetY(static_cast<std::int32_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{static_cast<std::uint32_t>(p.GetY())}; }, 0x14131211},
        {"Z", at(8), 4, [](LASPoint& p, std::uint64_t v) { p.SetZ(static_cast<std::int32_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{static_cast<std::uint32_t>(p.GetZ())}; }, 0xF4F3F2F1},
        {"Intensity", at(12), 2,
         [](LASPoint& p, std::uint64_t v) { p.SetIntensity(static_cast<std::uint16_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{p.GetIntensity()}; }, 0xFE01},
        {"Classification", at(16), 1,
         [](LASPoint& p, std::uint64_t v) { p.SetClassification(static_cast<std::uint8_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{p.GetClassification()}; }, 0xA9},
        {"UserData", at(17), 1,
         [](LASPoint& p, std::uint64_t v) { p.SetUserData(static_cast<std::uint8_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{p.GetUserData()}; }, 0x77},
        {"ScanAngle", at(18), 2,
         [](LASPoint& p, std::uint64_t v) { p.SetScanAngle(static_cast<std::int16_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{static_cast<std::uint16_t>(p.GetScanAngle())}; },
         0x8AE2},
        {"PointSourceId", at(20), 2,
         [](LASPoint& p, std::uint64_t v) { p.SetPointSourceId(static_cast<std::uint16_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{p.GetPointSourceId()}; }, 0xBEEF},
        {"GpsTime", at(22), 8, [](LASPoint& p, std::uint64_t v) { p.SetGpsTime(std::bit_cast<double>(v)); },
         [](const LASPoint& p) { return std::bit_cast<std::uint64_t>(p.GetGpsTime()); },
         std::bit_cast<std::uint64_t>(1234.5678)},
        {"Red", colour(0), 2, [](LASPoint& p, std::uint64_t v) { p.SetRed(static_cast<std::uint16_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{p.GetRed()}; }, 0xFFFF},
        {"Green", colour(2), 2,
         [](LASPoint& p, std::uint64_t v) { p.SetGreen(static_cast<std::uint16_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{p.GetGreen()}; }, 0x3412},
        {"Blue", colour(4), 2, [](LASPoint& p, std::uint64_t v) { p.SetBlue(static_cast<std::uint16_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{p.GetBlue()}; }, 0x7856},
        {"Nir",
         {kNone, kNone, 36, kNone, 36},
         2,
         [](LASPoint& p, std::uint64_t v) { p.SetNir(static_cast<std::uint16_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{p.GetNir()}; },
         0x9A0B},
        {"WavePacketIndex", wave(0), 1,
         [](LASPoint& p, std::uint64_t v) { p.SetWavePacketIndex(static_cast<std::uint8_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{p.GetWavePacketIndex()}; }, 0xC3},
        {"WaveformOffset", wave(1), 8, [](LASPoint& p, std::uint64_t v) { p.SetWaveformOffset(v); },
         [](const LASPoint& p) { return p.GetWaveformOffset(); }, 0x0807060504030201},
        {"WaveformSize", wave(9), 4,
         [](LASPoint& p, std::uint64_t v) { p.SetWaveformSize(static_cast<std::uint32_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{p.GetWaveformSize()}; }, 0xD4C3B2A1},
        {"WaveformLocation", wave(13), 4,
         [=](LASPoint& p, std::uint64_t v) { p.SetWaveformLocation(toFloat(v)); },
         [=](const LASPoint& p) { return fromFloat(p.GetWaveformLocation()); }, fromFloat(-123.25f)},
        {"Xt", wave(17), 4, [=](LASPoint& p, std::uint64_t v) { p.SetXt(toFloat(v)); },
         [=](const LASPoint& p) { return fromFloat(p.GetXt()); }, fromFloat(1.0e-3f)},
        {"Yt", wave(21), 4, [=](LASPoint& p, std::uint64_t v) { p.SetYt(toFloat(v)); },
         [=](const LASPoint& p) { return fromFloat(p.GetYt()); }, fromFloat(-7.5e5f)},
        {"Zt", wave(25), 4, [=](LASPoint& p, std::uint64_t v) { p.SetZt(toFloat(v)); },
         [=](const LASPoint& p) { return fromFloat(p.GetZt()); }, fromFloat(3.25f)},
    };
}

// Every field of every 1.4 format: a new point answers 0; the setter writes the value's little-endian
// bytes at the field's offset and nothing else, or changes no byte when the format lacks the field.
TEST(LASPoint14Test, EachFieldLiesAtItsOffsetInEachFormat)
{
    for (int format = kFirst; format <= 10; ++format) {
        const int length = kRecordLengths[format - kFirst];
        // Counted up front because no row of the table covers them. The common rows add 28 to
        // reach 30; format 10 then adds 6, 2 and 29 to reach 67.
        int widthSum = 2; // the two bit-field bytes 14 and 15
        for (const FieldCase& field : FieldCases()) {
            SCOPED_TRACE(std::string(field.name) + " of format " + std::to_string(format));
            // A fresh zeroed point for each field, so that the expected record holds this field's
            // bytes and nothing left over from the previous one.
            CPointBlock block = CPointBlock::Create(format, 1);
            LASPoint& point = *block.GetPoint(0);
            // Also runs for formats without the field, whose getter must answer 0 as well.
            ASSERT_EQ(field.get(point), 0u);

            field.set(point, field.value);
            Record expected(length, 0);
            const int offset = field.offsets[format - kFirst];
            if (offset != kNone) {
                for (int i = 0; i < field.width; ++i) {
                    // Takes the lowest byte first. X = 0x84838281 gives 81, 82, 83, 84 at offsets
                    // 0 to 3, independent of the byte order of the machine running the test.
                    expected[offset + i] = static_cast<std::uint8_t>(field.value >> (8 * i));
                }
                widthSum += field.width;
            }
            // Comparing the whole record catches a setter that spills into a neighbouring field.
            // When the format lacks the field, expected is still all zeros, so the setter must
            // have done nothing.
            EXPECT_EQ(RecordOf(point), expected);
            EXPECT_EQ(field.get(point), offset == kNone ? 0u : field.value);
        }
        // Ties the table to the record length: a field left out, or listed with the wrong width,
        // makes the sum differ.
        EXPECT_EQ(widthSum, length) << "format " << format;
    }
}

TEST(LASPoint14Test, ClassesAnswerTheirFormatAndRecordLength)
{
    // The classes are created directly here, not through CPointBlock. The order must follow the
    // format number, since the loop picks each object by format - 6.
    const std::array<const LASPoint*, 5> points = {new LASPoint6, new LASPoint7, new LASPoint8, new LASPoint9,
                                                   new LASPoint10};
    for (int format = kFirst; format <= 10; ++format) {
        const LASPoint& point = *points[format - kFirst];
        EXPECT_EQ(point.GetFormat(), format);
        EXPECT_EQ(point.GetRecordLength(), kRecordLengths[format - kFirst]);
        // The free function and the object's own method must agree, as buffers may be sized from
        // the one and filled from the other.
        EXPECT_EQ(FormatRecordLength(format), kRecordLengths[format - kFirst]);
        EXPECT_EQ(RecordOf(point), Record(kRecordLengths[format - kFirst], 0));
        EXPECT_FALSE(point.IsSynthetic() || point.IsKeyPoint() || point.IsWithheld() || point.IsOverlap());
        // Must stay last in the loop body, because point refers to this object. Deleting through
        // the base pointer relies on LASPoint having a virtual destructor.
        delete points[format - kFirst];
    }
}

// The bit fields of bytes 14 and 15 and the class byte 16: each setter changes its own bits only, and
// SetClassification the class byte only, every flag staying as it was.
struct BitCase {
    const char* name;
    // Written straight into the record, so a case doesn't depend on other setters to reach its
    // starting state.
    std::array<std::uint8_t, 3> before; // bytes 14, 15, 16
    std::function<void(LASPoint&)> act;
    std::array<std::uint8_t, 3> after;
};

// Byte 14 holds the return number in its low four bits and the number of returns in its high four.
// Byte 15 holds the four flags in bits 0 to 3, the scanner channel in bits 4 and 5, the scan
// direction in bit 6 and the edge of flight line in bit 7. Oversized arguments keep only the bits
// that fit: 17 is stored as 1 in four bits, 16 as 0, and channel 4 as 0 in two bits.
TEST(LASPoint14Test, BitFieldSettersAndSetClassificationKeepTheOtherBits)
{
    // Cases that clear bits mostly start from 0xFF, so that a neighbouring bit cleared by mistake
    // is visible. SetScannerChannel(4), for instance, must turn 0xFF into 0xCF, losing bits 4 and
    // 5 alone.
    const std::vector<BitCase> cases = {
        {"SetReturnNumber(9) stores 9 in 4 bits",
         {0xF0, 0, 0},
         [](LASPoint& p) { p.SetReturnNumber(9); },
         {0xF9, 0, 0}},
        {"SetReturnNumber(17) stores 1",
         {0xFF, 0, 0},
         [](LASPoint& p) { p.SetReturnNumber(17); },
         {0xF1, 0, 0}},
        {"SetNumberOfReturns(15)", {0x0F, 0, 0}, [](LASPoint& p) { p.SetNumberOfReturns(15); }, {0xFF, 0, 0}},
        {"SetNumberOfReturns(16) clears bits 4-7",
         {0xFF, 0xFF, 0xFF},
         [](LASPoint& p) { p.SetNumberOfReturns(16); },
         {0x0F, 0xFF, 0xFF}},
        {"SetScanDirectionFlag(1) in byte 15",
         {0, 0, 0},
         [](LASPoint& p) { p.SetScanDirectionFlag(1); },
         {0, 0x40, 0}},
        {"SetEdgeOfFlightLine(2) clears bit 7 of byte 15",
         {0xFF, 0xFF, 0},
         [](LASPoint& p) { p.SetEdgeOfFlightLine(2); },
         {0xFF, 0x7F, 0}},
        {"SetScannerChannel(3)", {0, 0xCF, 0}, [](LASPoint& p) { p.SetScannerChannel(3); }, {0, 0xFF, 0}},
        {"SetScannerChannel(4) stores 0",
         {0, 0xFF, 0},
         [](LASPoint& p) { p.SetScannerChannel(4); },
         {0, 0xCF, 0}},
        {"SetSynthetic(true): bit 0, class byte kept",
         {0, 0, 2},
         [](LASPoint& p) { p.SetSynthetic(true); },
         {0, 0x01, 2}},
        {"SetKeyPoint(true): bit 1", {0, 0, 2}, [](LASPoint& p) { p.SetKeyPoint(true); }, {0, 0x02, 2}},
        {"SetWithheld(true): bit 2", {0, 0, 2}, [](LASPoint& p) { p.SetWithheld(true); }, {0, 0x04, 2}},
        {"SetOverlap(true): bit 3", {0, 0, 2}, [](LASPoint& p) { p.SetOverlap(true); }, {0, 0x08, 2}},
        {"SetWithheld(false) clears bit 2 only",
         {0xFF, 0xFF, 0xFF},
         [](LASPoint& p) { p.SetWithheld(false); },
         {0xFF, 0xFB, 0xFF}},
        {"SetClassification(2) keeps every flag",
         {0xFF, 0xFF, 0x2A},
         [](LASPoint& p) { p.SetClassification(2); },
         {0xFF, 0xFF, 2}},
        {"SetClassification(1) keeps synthetic, key-point, withheld, overlap",
         {0x12, 0x0F, 0x22},
         [](LASPoint& p) { p.SetClassification(1); },
         {0x12, 0x0F, 1}},
        {"SetClassification(200): the whole byte is the class",
         {0, 0x01, 0},
         [](LASPoint& p) { p.SetClassification(200); },
         {0, 0x01, 200}},
    };
    for (const BitCase& c : cases) {
        for (int format = kFirst; format <= 10; ++format) {
            SCOPED_TRACE(std::string(c.name) + ", format " + std::to_string(format));
            CPointBlock block = CPointBlock::Create(format, 1);
            LASPoint& p = *block.GetPoint(0);
            std::copy(c.before.begin(), c.before.end(), p.GetRecordBytes() + 14);
            c.act(p);
            // Bytes outside 14 to 16 must still be zero after the setter, in each format's full
            // length.
            Record expected(kRecordLengths[format - kFirst], 0);
            std::copy(c.after.begin(), c.after.end(), expected.begin() + 14);
            EXPECT_EQ(RecordOf(p), expected);
            // The getters are checked against the expected bytes for all the fields, not just the
            // one that was set. With flags at 0xFB, only withheld reads false, the channel is 3,
            // and the direction and edge bits are both 1.
            const auto [returns, flags, classByte] = c.after;
            EXPECT_EQ(p.GetReturnNumber(), returns & 0x0F);
            EXPECT_EQ(p.GetNumberOfReturns(), returns >> 4);
            EXPECT_EQ(p.IsSynthetic(), (flags & 0x01) != 0);
            EXPECT_EQ(p.IsKeyPoint(), (flags & 0x02) != 0);
            EXPECT_EQ(p.IsWithheld(), (flags & 0x04) != 0);
            EXPECT_EQ(p.IsOverlap(), (flags & 0x08) != 0);
            EXPECT_EQ(p.GetScannerChannel(), (flags >> 4) & 0x03);
            EXPECT_EQ(p.GetScanDirectionFlag(), (flags >> 6) & 0x01);
            EXPECT_EQ(p.GetEdgeOfFlightLine(), flags >> 7);
            EXPECT_EQ(p.GetClassification(), classByte);
        }
    }
}

// The whole-degree scan angle rank of the 1.4 formats, from and to their angle in 0.006-degree steps,
// rounded half away from zero and kept within 8 bits.
TEST(LASPoint14Test, ScanAngleRankIsTheAngleInWholeDegrees)
{
    struct Case {
        std::int16_t angle;
        std::int8_t rank;
    };
    // One step is 0.006 degrees, so 83 is 0.498 and rounds to 0, while 84 is 0.504 and rounds to
    // 1. The ends exceed what 8 bits hold: 32767 is about 196.6 degrees and is kept at 127, and
    // -21417 is about -128.5, which is kept at -128.
    const Case read[] = {{0, 0},        {83, 0},      {84, 1},      {-84, -1},      {15000, 90},
                         {-15000, -90}, {21166, 127}, {32767, 127}, {-32768, -128}, {-21417, -128}};
    // The way back divides by 0.006 and rounds: 1 gives 166.67, stored as 167, and -128 gives
    // -21333.3, stored as -21333. Even the extreme ranks stay well within 16 bits.
    const Case written[] = {{0, 0},        {167, 1},     {-167, -1},    {15000, 90},
                            {-15000, -90}, {21167, 127}, {-21333, -128}};
    for (int format = kFirst; format <= 10; ++format) {
        SCOPED_TRACE("format " + std::to_string(format));
        CPointBlock block = CPointBlock::Create(format, 1);
        LASPoint& p = *block.GetPoint(0);
        for (const Case& c : read) {
            p.SetScanAngle(c.angle);
            EXPECT_EQ(p.GetScanAngleRank(), c.rank) << "angle " << c.angle;
        }
        // Angle and rank don't round-trip: an angle of 84 reads as rank 1, but writing rank 1
        // stores 167. Code that copies points loses precision if it goes through the rank.
        for (const Case& c : written) {
            p.SetScanAngleRank(c.rank);
            // The rank is an 8-bit type that a stream would print as a character, hence the
            // conversion to int.
            EXPECT_EQ(p.GetScanAngle(), c.angle) << "rank " << int(c.rank);
            // Formats 0 to 5 keep the rank in byte 16, where these formats keep the class. A
            // setter using the older position would overwrite the classification.
            EXPECT_EQ(p.GetRecordBytes()[16], 0) << "the class byte stays";
        }
    }
}

// Formats 0 to 5 lack the 1.4 fields: their getters answer 0 and their setters change no byte.
TEST(LASPoint14Test, TheLegacyFormatsLackThe14Fields)
{
    for (int format = 0; format <= 5; ++format) {
        SCOPED_TRACE("format " + std::to_string(format));
        CPointBlock block = CPointBlock::Create(format, 1);
        LASPoint& p = *block.GetPoint(0);
        // A non-zero fill is needed here: on a zeroed point, a getter that wrongly read some byte
        // of the record could still answer 0.
        std::fill_n(p.GetRecordBytes(), p.GetRecordLength(), std::uint8_t{0x5A});
        const Record before = RecordOf(p);
        EXPECT_EQ(p.GetScanAngle(), 0);
        EXPECT_EQ(p.GetScannerChannel(), 0);
        EXPECT_FALSE(p.IsOverlap());
        EXPECT_EQ(p.GetNir(), 0);
        p.SetScanAngle(1234);
        p.SetScannerChannel(3);
        p.SetOverlap(true);
        p.SetOverlap(false);
        p.SetNir(0xFFFF);
        // A setter for a missing field must be silent and harmless, so callers may use the common
        // interface without asking for the format first.
        EXPECT_EQ(RecordOf(p), before);
    }
}

TEST(LASPoint14Test, ReadTakesExactlyOneRecordAndReportsAShortOne)
{
    for (int format = kFirst; format <= 10; ++format) {
        SCOPED_TRACE("format " + std::to_string(format));
        const int length = kRecordLengths[format - kFirst];
        std::string bytes;
        // Runs one past the length, so the stream holds one surplus byte. The values count up from
        // 1, which makes each byte distinct and shows any shift.
        for (int i = 0; i <= length; ++i) {
            bytes.push_back(static_cast<char>(i + 1));
        }
        CPointBlock block = CPointBlock::Create(format, 1);
        LASPoint& point = *block.GetPoint(0);
        std::istringstream whole(bytes);
        EXPECT_TRUE(point.Read(whole));
        // The surplus byte must still be unread, so that consecutive Read calls on one stream stay
        // aligned with the records.
        EXPECT_EQ(whole.tellg(), length);
        EXPECT_EQ(RecordOf(point), Record(bytes.begin(), bytes.begin() + length));

        // One byte short of a record. Only the return value is checked, so nothing is promised
        // here about the point's content after a failed read.
        std::istringstream shortRecord(bytes.substr(0, length - 1));
        EXPECT_FALSE(point.Read(shortRecord));
    }
}

} // namespace
} // namespace plenmark::las
