/*
 * Pins down the byte layout of point formats 0 to 5 through the LASPoint interface, along with the
 * table of class names. Field and bit cases are held in tables and run against each format on a
 * zeroed one-point CPointBlock; after the setter runs, the full record is compared with the
 * expected bytes and the getters are read back. In these formats the classification shares its
 * byte with three flags, which shapes the expectations for both the bit fields and the class
 * names.
 */
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "las/CLasException.h"
#include "las/CPointBlock.h"
#include "las/LASClassNames.h"
#include "las/LASPoints.h"

namespace plenmark::las {
namespace {

// Indexed by format. The base is 20 bytes; GPS time adds 8, colour 6 and the wave packet fields
// 29. Format 5 has them all: 20 + 8 + 6 + 29 = 63.
constexpr std::array<int, 6> kRecordLengths = {20, 28, 26, 34, 57, 63};
// Marks an absent field; it can't be 0, which is the real offset of X.
constexpr int kNone = -1;

using Record = std::vector<std::uint8_t>;

Record RecordOf(const LASPoint& point)
{
    return Record(point.GetRecordBytes(), point.GetRecordBytes() + point.GetRecordLength());
}

// Lays a record out ten bytes to a row for failure messages, so byte 14 is the fifth value of the
// second row. The conversion to int matters, because a std::uint8_t would be printed as a
// character. Values below 16 appear as a single digit.
std::string Hex(const Record& record)
{
    std::ostringstream text;
    for (std::size_t i = 0; i < record.size(); ++i) {
        text << (i % 10 == 0 ? (i ? "\n  " : "  ") : " ") << std::hex << int(record[i]);
    }
    return text.str();
}

// One whole-width field of the record: where it lies in each format (kNone when the format lacks it),
// its width, and its accessors moving the value's bit pattern.
struct FieldCase {
    const char* name;
    // Indexed by format number directly, so the order of the entries matters.
    std::array<int, 6> offsets;
    int width;
    // Setter and getter both use 64 bits, so fields of different types share one loop. A getter
    // for a signed field converts to the unsigned type of the same width first; otherwise sign
    // extension would fill the upper bits and the comparison would fail.
    std::function<void(LASPoint&, std::uint64_t)> set;
    std::function<std::uint64_t(const LASPoint&)> get;
    std::uint64_t value;
    // GpsTimeBits reads and writes the same eight bytes as GpsTime. Counting both would make
    // format 1 add up to 36 instead of 28.
    bool countsTowardsLength = true; // false for a second view of a field already counted
};

// Supplies the rows for the layout test. The offsets are written out here independently of the
// point classes, so a change of layout there has to be matched by hand in this table.
std::vector<FieldCase> FieldCases()
{
    const std::array<int, 6> common0 = {0, 0, 0, 0, 0, 0};
    auto at = [](int offset) { return std::array<int, 6>{offset, offset, offset, offset, offset, offset}; };
    // GPS time follows the 20 base bytes directly wherever it is present; formats 0 and 2 have
    // none.
    const std::array<int, 6> gps = {kNone, 20, kNone, 20, 20, 20};
    // Colour starts at 20 in format 2, which has no GPS time, and at 28 in formats 3 and 5, where
    // the eight bytes of time come first. Blue, at relative 4, lies at 24 or 32.
    auto colour = [](int relative) {
        return std::array<int, 6>{kNone, kNone, 20 + relative, 28 + relative, kNone, 28 + relative};
    };
    // The wave packet fields come last: from 28 in format 4, and from 34 in format 5, where colour
    // lies in between. Zt, at relative 25, ends the record in both, at 28 + 25 + 4 = 57 and 34 +
    // 25 + 4 = 63.
    auto wave = [](int relative) {
        return std::array<int, 6>{kNone, kNone, kNone, kNone, 28 + relative, 34 + relative};
    };
    auto floatBits = [](float v) { return std::uint64_t{std::bit_cast<std::uint32_t>(v)}; };
    // Floats travel as their 32-bit patterns, so the test requires the exact bits back and not
    // merely a nearly equal number. The lambdas that use this helper hold their own copy of it.
    auto toFloat = [](std::uint64_t bits) { return std::bit_cast<float>(static_cast<std::uint32_t>(bits)); };
    auto fromFloat = [](float v) { return std::uint64_t{std::bit_cast<std::uint32_t>(v)}; };
    // Values with a different byte in every position, so that a shifted or swapped field shows.
    return {
        {"X", common0, 4, [](LASPoint& p, std::uint64_t v) { p.SetX(static_cast<std::int32_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{static_cast<std::uint32_t>(p.GetX())}; }, 0x84838281},
        {"Y", at(4), 4, [](LASPoint& p, std::uint64_t v) { p.SetY(static_cast<std::int32_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{static_cast<std::uint32_t>(p.GetY())}; }, 0x14131211},
        {"Z", at(8), 4, [](LASPoint& p, std::uint64_t v) { p.SetZ(static_cast<std::int32_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{static_cast<std::uint32_t>(p.GetZ())}; }, 0xF4F3F2F1},
        {"Intensity", at(12), 2,
         [](LASPoint& p, std::uint64_t v) { p.SetIntensity(static_cast<std::uint16_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{p.GetIntensity()}; }, 0xFE01},
        {"Flags (return number bits)", at(14), 1,
         [](LASPoint& p, std::uint64_t v) { p.SetReturnNumber(static_cast<std::uint8_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{p.GetReturnNumber()}; }, 0x05},
        {"Classification", at(15), 1,
         [](LASPoint& p, std::uint64_t v) { p.SetClassification(static_cast<std::uint8_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{p.GetClassification()}; }, 0xA9},
        {"ScanAngleRank", at(16), 1,
         [](LASPoint& p, std::uint64_t v) { p.SetScanAngleRank(static_cast<std::int8_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{static_cast<std::uint8_t>(p.GetScanAngleRank())}; },
         0xE2},
        {"UserData", at(17), 1,
         [](LASPoint& p, std::uint64_t v) { p.SetUserData(static_cast<std::uint8_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{p.GetUserData()}; }, 0x77},
        {"PointSourceId", at(18), 2,
         [](LASPoint& p, std::uint64_t v) { p.SetPointSourceId(static_cast<std::uint16_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{p.GetPointSourceId()}; }, 0xBEEF},
        {"GpsTime", gps, 8, [](LASPoint& p, std::uint64_t v) { p.SetGpsTime(std::bit_cast<double>(v)); },
         [](const LASPoint& p) { return std::bit_cast<std::uint64_t>(p.GetGpsTime()); },
         std::bit_cast<std::uint64_t>(1234.5678)},
        {"GpsTimeBits", gps, 8, [](LASPoint& p, std::uint64_t v) { p.SetGpsTimeBits(v); },
         [](const LASPoint& p) { return p.GetGpsTimeBits(); }, 0x1122334455667788, false},
        {"Red", colour(0), 2, [](LASPoint& p, std::uint64_t v) { p.SetRed(static_cast<std::uint16_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{p.GetRed()}; }, 0xFFFF},
        {"Green", colour(2), 2,
         [](LASPoint& p, std::uint64_t v) { p.SetGreen(static_cast<std::uint16_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{p.GetGreen()}; }, 0x3412},
        {"Blue", colour(4), 2, [](LASPoint& p, std::uint64_t v) { p.SetBlue(static_cast<std::uint16_t>(v)); },
         [](const LASPoint& p) { return std::uint64_t{p.GetBlue()}; }, 0x7856},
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
         [=](const LASPoint& p) { return fromFloat(p.GetWaveformLocation()); }, floatBits(-123.25f)},
        {"Xt", wave(17), 4, [=](LASPoint& p, std::uint64_t v) { p.SetXt(toFloat(v)); },
         [=](const LASPoint& p) { return fromFloat(p.GetXt()); }, floatBits(1.0e-3f)},
        {"Yt", wave(21), 4, [=](LASPoint& p, std::uint64_t v) { p.SetYt(toFloat(v)); },
         [=](const LASPoint& p) { return fromFloat(p.GetYt()); }, floatBits(-7.5e5f)},
        {"Zt", wave(25), 4, [=](LASPoint& p, std::uint64_t v) { p.SetZt(toFloat(v)); },
         [=](const LASPoint& p) { return fromFloat(p.GetZt()); }, floatBits(3.25f)},
    };
}

// Every field of every format: a new point answers 0; the setter writes the value's little-endian bytes
// at the field's offset and nothing else, or changes no byte when the format lacks the field.
TEST(LASPointTest, EachFieldLiesAtItsOffsetInEachFormat)
{
    for (int format = 0; format <= 5; ++format) {
        int widthSum = 1; // the flags byte beyond the return number bits
        for (const FieldCase& field : FieldCases()) {
            SCOPED_TRACE(std::string(field.name) + " of format " + std::to_string(format));
            // Each field starts from a new zeroed point, so bytes written for the previous field
            // can't hide or cause a mismatch.
            CPointBlock block = CPointBlock::Create(format, 1);
            LASPoint& point = *block.GetPoint(0);
            ASSERT_EQ(field.get(point), 0u);

            field.set(point, field.value);
            Record expected(kRecordLengths[format], 0);
            const int offset = field.offsets[format];
            if (offset != kNone) {
                for (int i = 0; i < field.width; ++i) {
                    // Lowest byte first: PointSourceId 0xBEEF puts EF at offset 18 and BE at 19.
                    expected[offset + i] = static_cast<std::uint8_t>(field.value >> (8 * i));
                }
                // Offset 14 is left out because the flags byte is already in the starting value of
                // widthSum. The remaining common rows add 19, which gives the 20 bytes of format
                // 0.
                if (field.countsTowardsLength && field.offsets[format] != 14) {
                    widthSum += field.width;
                }
            }
            // A mismatch prints both records in rows, since a shifted field is easier to spot that
            // way.
            EXPECT_EQ(RecordOf(point), expected) << "expected\n"
                                                 << Hex(expected) << "\nactual\n"
                                                 << Hex(RecordOf(point));
            // For a field the format lacks, the value just set must be dropped and the getter must
            // keep answering 0.
            EXPECT_EQ(field.get(point), offset == kNone ? 0u : field.value);
        }
        EXPECT_EQ(widthSum, kRecordLengths[format]) << "format " << format;
    }
}

TEST(LASPointTest, ClassesAnswerTheirFormatAndRecordLength)
{
    // Listed in format order, because the loop uses the format as the index. These raw pointers
    // are owned by the test and released one by one at the end of each pass.
    const std::array<const LASPoint*, 6> points = {new LASPoint0, new LASPoint1, new LASPoint2,
                                                   new LASPoint3, new LASPoint4, new LASPoint5};
    for (int format = 0; format <= 5; ++format) {
        EXPECT_EQ(points[format]->GetFormat(), format);
        EXPECT_EQ(points[format]->GetRecordLength(), kRecordLengths[format]);
        EXPECT_EQ(FormatRecordLength(format), kRecordLengths[format]);
        EXPECT_EQ(RecordOf(*points[format]), Record(kRecordLengths[format], 0));
        EXPECT_FALSE(points[format]->IsSynthetic() || points[format]->IsKeyPoint() ||
                     points[format]->IsWithheld());
        delete points[format];
    }
    // An unknown format gives a length of 0 instead of an exception, unlike CPointBlock::Create,
    // which throws. Callers must check for 0 before dividing by the length or stepping through
    // records with it. 0x86 is 6 with the top bit set and is not reduced to 6.
    EXPECT_EQ(FormatRecordLength(11), 0);
    EXPECT_EQ(FormatRecordLength(0x86), 0);
    EXPECT_EQ(FormatRecordLength(-1), 0);
}

// The bit fields of bytes 14 and 15: each setter changes its own bits only.
struct BitCase {
    const char* name;
    // The starting values of bytes 14 and 15 are written directly into the record, bypassing the
    // setters under test.
    std::uint8_t flagsBefore;
    std::uint8_t classBefore;
    std::function<void(LASPoint&)> act;
    std::uint8_t flagsAfter;
    std::uint8_t classAfter;
};

// Byte 14 holds the return number in bits 0 to 2, the number of returns in bits 3 to 5, the scan
// direction in bit 6 and the edge of flight line in bit 7. Arguments are cut to the width of their
// field: 9 is 1001 in binary, so three bits keep 1, and over 0xC7 SetNumberOfReturns(9) gives
// 0xCF. One-bit fields keep the lowest bit, so 2 clears and 3 sets.
TEST(LASPointTest, BitFieldSettersKeepTheOtherBits)
{
    const std::vector<BitCase> cases = {
        {"SetReturnNumber(9) stores 1", 0xF8, 0, [](LASPoint& p) { p.SetReturnNumber(9); }, 0xF9, 0},
        {"SetReturnNumber(0) clears only bits 0-2", 0xFF, 0, [](LASPoint& p) { p.SetReturnNumber(0); }, 0xF8,
         0},
        {"SetNumberOfReturns(7)", 0x00, 0, [](LASPoint& p) { p.SetNumberOfReturns(7); }, 0x38, 0},
        {"SetNumberOfReturns(9) stores 1", 0xC7, 0, [](LASPoint& p) { p.SetNumberOfReturns(9); }, 0xCF, 0},
        {"SetScanDirectionFlag(1)", 0x00, 0, [](LASPoint& p) { p.SetScanDirectionFlag(1); }, 0x40, 0},
        {"SetScanDirectionFlag(2) clears", 0xFF, 0, [](LASPoint& p) { p.SetScanDirectionFlag(2); }, 0xBF, 0},
        {"SetEdgeOfFlightLine(2) clears", 0xBF, 0, [](LASPoint& p) { p.SetEdgeOfFlightLine(2); }, 0x3F, 0},
        {"SetEdgeOfFlightLine(3) sets", 0x3F, 0, [](LASPoint& p) { p.SetEdgeOfFlightLine(3); }, 0xBF, 0},
        {"SetSynthetic on class 2 gives 34", 0, 2, [](LASPoint& p) { p.SetSynthetic(true); }, 0, 34},
        {"SetClassification(2) clears the flags", 0, 0,
         [](LASPoint& p) {
             // After the three flag setters the byte is 0x02 + 0x20 + 0x40 + 0x80 = 0xE2. The
             // second SetClassification replaces the whole byte, so the flags are lost; a caller
             // who wants to keep them must set them again afterwards. In formats 6 to 10 the flags
             // have a byte of their own and survive this call.
             p.SetClassification(2);
             p.SetSynthetic(true);
             p.SetKeyPoint(true);
             p.SetWithheld(true);
             p.SetClassification(2);
         },
         0, 2},
        {"SetKeyPoint(true)", 0, 0x1F, [](LASPoint& p) { p.SetKeyPoint(true); }, 0, 0x5F},
        {"SetWithheld(false) clears bit 7 only", 0, 0xFF, [](LASPoint& p) { p.SetWithheld(false); }, 0, 0x7F},
        {"SetSynthetic(false) clears bit 5 only", 0, 0xFF, [](LASPoint& p) { p.SetSynthetic(false); }, 0,
         0xDF},
    };
    for (const BitCase& c : cases) {
        for (int format = 0; format <= 5; ++format) {
            SCOPED_TRACE(std::string(c.name) + ", format " + std::to_string(format));
            CPointBlock block = CPointBlock::Create(format, 1);
            LASPoint& p = *block.GetPoint(0);
            p.GetRecordBytes()[14] = c.flagsBefore;
            p.GetRecordBytes()[15] = c.classBefore;
            c.act(p);
            // All other bytes must remain zero, whichever fields the format has beyond the base.
            Record expected(kRecordLengths[format], 0);
            expected[14] = c.flagsAfter;
            expected[15] = c.classAfter;
            EXPECT_EQ(RecordOf(p), expected);
            EXPECT_EQ(p.GetReturnNumber(), c.flagsAfter & 7);
            EXPECT_EQ(p.GetNumberOfReturns(), (c.flagsAfter >> 3) & 7);
            EXPECT_EQ(p.GetScanDirectionFlag(), (c.flagsAfter >> 6) & 1);
            EXPECT_EQ(p.GetEdgeOfFlightLine(), c.flagsAfter >> 7);
            // GetClassification answers the whole byte, flags included: class 2 with the synthetic
            // flag reads as 34. The bare class code is in the low five bits.
            EXPECT_EQ(p.GetClassification(), c.classAfter);
            EXPECT_EQ(p.IsSynthetic(), (c.classAfter & 0x20) != 0);
            EXPECT_EQ(p.IsKeyPoint(), (c.classAfter & 0x40) != 0);
            EXPECT_EQ(p.IsWithheld(), (c.classAfter & 0x80) != 0);
        }
    }
}

TEST(LASPointTest, ReadTakesExactlyOneRecordAndReportsAShortOne)
{
    for (int format = 0; format <= 5; ++format) {
        SCOPED_TRACE("format " + std::to_string(format));
        const int length = kRecordLengths[format];
        std::string bytes;
        // Produces one byte more than a record, each with a different value, so that reading too
        // far or from a shifted position is noticed.
        for (int i = 0; i <= length; ++i) {
            bytes.push_back(static_cast<char>(i + 1));
        }
        CPointBlock block = CPointBlock::Create(format, 1);
        LASPoint& point = *block.GetPoint(0);
        std::istringstream whole(bytes);
        EXPECT_TRUE(point.Read(whole));
        // The position must be exactly one record on, with the surplus byte left for the next
        // read.
        EXPECT_EQ(whole.tellg(), length);
        EXPECT_EQ(RecordOf(point), Record(bytes.begin(), bytes.begin() + length));

        // With the last byte missing, Read must report failure by its return value instead of
        // accepting a partial record.
        std::istringstream shortRecord(bytes.substr(0, length - 1));
        EXPECT_FALSE(point.Read(shortRecord));
    }
}

TEST(LASPointTest, ClassNamesFollowTheClassCodes)
{
    // An assertion that stops the test, because the lines below index up to 31. The 32 entries
    // match the five class bits, so a raw classification byte with flags set, such as 34, is not a
    // valid index.
    ASSERT_EQ(LASClassNames.size(), 32u);
    const std::vector<std::pair<int, std::string>> named = {
        {0, "Created"},           {1, "Unclassified"},    {2, "Ground"},         {3, "Low Vegetation"},
        {4, "Medium Vegetation"}, {5, "High Vegetation"}, {6, "Building"},       {7, "Low Point(noise)"},
        {8, "Model Key-point"},   {9, "Water"},           {12, "Overlap Points"}};
    for (const auto& [code, name] : named) {
        // name is a std::string, so this compares text. The entries checked with EXPECT_STREQ
        // below face a plain literal, where EXPECT_EQ could compare addresses.
        EXPECT_EQ(LASClassNames[code], name) << "code " << code;
    }
    // Samples the unnamed codes: the gap before 12, its neighbour 13, one from the middle and the
    // last entry.
    for (int code : {10, 11, 13, 20, 31}) {
        EXPECT_STREQ(LASClassNames[code], "Reserved") << "code " << code;
    }
}

} // namespace
} // namespace plenmark::las
