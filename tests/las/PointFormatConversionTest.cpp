#include "las/PointFormatConversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "las/CLasException.h"
#include "las/CPointBlock.h"
#include "las/LASPoints.h"

namespace plenmark::las {
namespace {

using Record = std::vector<std::uint8_t>;

bool IsLegacy(int format) { return format < kFirstLas14PointFormat; }

// A record of format with every field set to a value of its own, through the point classes' setters.
Record FullRecord(int format)
{
    CPointBlock block = CPointBlock::Create(format, 1);
    LASPoint& p = *block.GetPoint(0);
    p.SetX(-123456789);
    p.SetY(987654321);
    p.SetZ(-4242);
    p.SetIntensity(0xA1B2);
    p.SetReturnNumber(3);
    p.SetNumberOfReturns(5);
    p.SetScanDirectionFlag(1);
    p.SetEdgeOfFlightLine(1);
    p.SetClassification(6);
    p.SetSynthetic(true);
    p.SetWithheld(true);
    if (IsLegacy(format)) {
        p.SetScanAngleRank(-13);
    } else {
        p.SetScanAngle(-2167); // -13.002 degrees
        p.SetScannerChannel(0);
    }
    p.SetUserData(0x5A);
    p.SetPointSourceId(0xBEEF);
    p.SetGpsTime(123456.789);
    p.SetRed(0x1111);
    p.SetGreen(0x2222);
    p.SetBlue(0x3333);
    p.SetNir(0x4444);
    p.SetWavePacketIndex(7);
    p.SetWaveformOffset(0x0102030405060708ull);
    p.SetWaveformSize(0x0A0B0C0D);
    p.SetWaveformLocation(1.5f);
    p.SetXt(-0.25f);
    p.SetYt(0.5f);
    p.SetZt(2.0f);
    return Record(p.GetRecordBytes(), p.GetRecordBytes() + p.GetRecordLength());
}

// The record as a point of its format, for its accessors.
CPointBlock PointOf(int format, const Record& record)
{
    CPointBlock block = CPointBlock::Create(format, 1);
    std::memcpy(block.GetPoint(0)->GetRecordBytes(), record.data(), FormatRecordLength(format));
    return block;
}

Record Convert(const Record& in, int from, int to, std::size_t extraBytes, ConversionLosses& losses)
{
    Record out(FormatRecordLength(to) + extraBytes, 0xEE);
    ConvertRecord(in.data(), from, out.data(), to, extraBytes, losses);
    return out;
}

bool CanConvert(int from, int to)
{
    try {
        CheckRecordConversion(from, to);
        return true;
    } catch (const CLasException&) {
        return false;
    }
}

// Every pair of formats, field by field: a field both formats have arrives as it was, a field only the
// target has is zero, and the class flags and scan angle cross between the two layouts.
TEST(PointFormatConversionTest, EveryPairOfFormatsKeepsTheFieldsBothHave)
{
    for (int from = 0; from <= kMaxPointFormat; ++from) {
        for (int to = 0; to <= kMaxPointFormat; ++to) {
            SCOPED_TRACE("format " + std::to_string(from) + " to " + std::to_string(to));
            const bool wavesLost =
                kPointLayouts[from].wavePacketOffset >= 0 && kPointLayouts[to].wavePacketOffset < 0;
            ASSERT_EQ(CanConvert(from, to), !wavesLost);
            if (wavesLost) {
                continue;
            }
            const Record in = FullRecord(from);
            ConversionLosses losses;
            const Record out = Convert(in, from, to, 0, losses);
            EXPECT_FALSE(losses.Any());
            const CPointBlock a = PointOf(from, in);
            const CPointBlock b = PointOf(to, out);
            const LASPoint& p = *a.GetPoint(0);
            const LASPoint& q = *b.GetPoint(0);
            EXPECT_EQ(q.GetX(), p.GetX());
            EXPECT_EQ(q.GetY(), p.GetY());
            EXPECT_EQ(q.GetZ(), p.GetZ());
            EXPECT_EQ(q.GetIntensity(), p.GetIntensity());
            EXPECT_EQ(q.GetReturnNumber(), 3);
            EXPECT_EQ(q.GetNumberOfReturns(), 5);
            EXPECT_EQ(q.GetScanDirectionFlag(), 1);
            EXPECT_EQ(q.GetEdgeOfFlightLine(), 1);
            EXPECT_EQ(q.GetClassification() & (IsLegacy(to) ? 0x1F : 0xFF), 6);
            EXPECT_TRUE(q.IsSynthetic());
            EXPECT_FALSE(q.IsKeyPoint());
            EXPECT_TRUE(q.IsWithheld());
            EXPECT_FALSE(q.IsOverlap());
            EXPECT_EQ(q.GetScanAngleRank(), -13);
            if (!IsLegacy(from) && !IsLegacy(to)) {
                EXPECT_EQ(q.GetScanAngle(), -2167);
            }
            EXPECT_EQ(q.GetUserData(), 0x5A);
            EXPECT_EQ(q.GetPointSourceId(), 0xBEEF);
            const auto has = [](int format, int LASPointLayout::*group) {
                return kPointLayouts[format].*group >= 0;
            };
            const bool gps =
                has(from, &LASPointLayout::gpsTimeOffset) && has(to, &LASPointLayout::gpsTimeOffset);
            EXPECT_EQ(q.GetGpsTimeBits(), gps ? p.GetGpsTimeBits() : 0u);
            const bool colour =
                has(from, &LASPointLayout::colourOffset) && has(to, &LASPointLayout::colourOffset);
            EXPECT_EQ(q.GetRed(), colour ? 0x1111 : 0);
            EXPECT_EQ(q.GetGreen(), colour ? 0x2222 : 0);
            EXPECT_EQ(q.GetBlue(), colour ? 0x3333 : 0);
            const bool nir = has(from, &LASPointLayout::nirOffset) && has(to, &LASPointLayout::nirOffset);
            EXPECT_EQ(q.GetNir(), nir ? 0x4444 : 0);
            const bool wave =
                has(from, &LASPointLayout::wavePacketOffset) && has(to, &LASPointLayout::wavePacketOffset);
            EXPECT_EQ(q.GetWavePacketIndex(), wave ? 7 : 0);
            EXPECT_EQ(q.GetWaveformOffset(), wave ? 0x0102030405060708ull : 0u);
            EXPECT_EQ(q.GetWaveformSize(), wave ? 0x0A0B0C0Du : 0u);
            EXPECT_EQ(q.GetWaveformLocation(), wave ? 1.5f : 0.0f);
            EXPECT_EQ(q.GetXt(), wave ? -0.25f : 0.0f);
            EXPECT_EQ(q.GetYt(), wave ? 0.5f : 0.0f);
            EXPECT_EQ(q.GetZt(), wave ? 2.0f : 0.0f);
        }
    }
}

// The rules between the legacy formats and those of 1.4, one record each: what the target holds and
// what was counted as lost.
struct RuleCase {
    const char* name;
    int from;
    int to;
    void (*set)(LASPoint&);
    void (*check)(const LASPoint&);
    ConversionLosses losses;
};

const RuleCase kRuleCases[] = {
    {"legacy class 12 becomes the overlap flag on class 1",
     1,
     6,
     [](LASPoint& p) { p.SetClassification(12 | 0x40); },
     [](const LASPoint& q) {
         EXPECT_EQ(q.GetClassification(), 1);
         EXPECT_TRUE(q.IsOverlap());
         EXPECT_TRUE(q.IsKeyPoint());
     },
     {}},
    {"the overlap flag on class 1 becomes legacy class 12",
     6,
     1,
     [](LASPoint& p) {
         p.SetClassification(1);
         p.SetOverlap(true);
     },
     [](const LASPoint& q) { EXPECT_EQ(q.GetClassification(), 12); },
     {}},
    {"the overlap flag on ground is dropped, the class kept",
     7,
     3,
     [](LASPoint& p) {
         p.SetClassification(2);
         p.SetOverlap(true);
         p.SetSynthetic(true);
     },
     [](const LASPoint& q) { EXPECT_EQ(q.GetClassification(), 2 | 0x20); },
     {0, 1, 0}},
    {"return numbers above 7 are stored as 7",
     6,
     0,
     [](LASPoint& p) {
         p.SetReturnNumber(9);
         p.SetNumberOfReturns(12);
     },
     [](const LASPoint& q) {
         EXPECT_EQ(q.GetReturnNumber(), 7);
         EXPECT_EQ(q.GetNumberOfReturns(), 7);
     },
     {1, 0, 0}},
    {"returns of 7 and below pass as they are",
     8,
     3,
     [](LASPoint& p) {
         p.SetReturnNumber(7);
         p.SetNumberOfReturns(7);
     },
     [](const LASPoint& q) {
         EXPECT_EQ(q.GetReturnNumber(), 7);
         EXPECT_EQ(q.GetNumberOfReturns(), 7);
     },
     {}},
    {"the scanner channel is dropped",
     6,
     1,
     [](LASPoint& p) { p.SetScannerChannel(2); },
     [](const LASPoint& q) { EXPECT_EQ(q.GetScannerChannel(), 0); },
     {0, 0, 1}},
    {"a scan angle half a degree off rounds away from zero",
     6,
     1,
     [](LASPoint& p) { p.SetScanAngle(-2250); }, // -13.5 degrees
     [](const LASPoint& q) { EXPECT_EQ(q.GetScanAngleRank(), -14); },
     {}},
    {"a scan angle beyond 8 bits is held at the end",
     6,
     1,
     [](LASPoint& p) { p.SetScanAngle(30000); }, // 180 degrees
     [](const LASPoint& q) { EXPECT_EQ(q.GetScanAngleRank(), 127); },
     {}},
    {"a rank becomes the nearest 0.006-degree step",
     0,
     6,
     [](LASPoint& p) { p.SetScanAngleRank(1); },
     [](const LASPoint& q) { EXPECT_EQ(q.GetScanAngle(), 167); },
     {}},
    {"the classes of 1.4 above 31 pass between 1.4 formats",
     6,
     8,
     [](LASPoint& p) { p.SetClassification(200); },
     [](const LASPoint& q) { EXPECT_EQ(q.GetClassification(), 200); },
     {}},
    {"legacy class 12 stays between legacy formats",
     0,
     3,
     [](LASPoint& p) { p.SetClassification(12); },
     [](const LASPoint& q) { EXPECT_EQ(q.GetClassification(), 12); },
     {}},
};

TEST(PointFormatConversionTest, RulesBetweenLegacyAnd14Formats)
{
    for (const RuleCase& rule : kRuleCases) {
        SCOPED_TRACE(rule.name);
        CPointBlock source = CPointBlock::Create(rule.from, 1);
        rule.set(*source.GetPoint(0));
        const std::uint8_t* bytes = source.GetPoint(0)->GetRecordBytes();
        const Record in(bytes, bytes + FormatRecordLength(rule.from));
        ConversionLosses losses;
        const CPointBlock target = PointOf(rule.to, Convert(in, rule.from, rule.to, 0, losses));
        rule.check(*target.GetPoint(0));
        EXPECT_EQ(losses.returnsClamped, rule.losses.returnsClamped);
        EXPECT_EQ(losses.overlapDropped, rule.losses.overlapDropped);
        EXPECT_EQ(losses.channelsDropped, rule.losses.channelsDropped);
        EXPECT_EQ(losses.Describe().size(), static_cast<std::size_t>(rule.losses.Any() ? 1 : 0));
    }
}

TEST(PointFormatConversionTest, WhatCantBeKeptIsRefused)
{
    // A class a legacy format can't hold, and out is left alone.
    CPointBlock source = CPointBlock::Create(6, 1);
    source.GetPoint(0)->SetClassification(32);
    Record out(20, 0xEE);
    ConversionLosses losses;
    try {
        ConvertRecord(source.GetPoint(0)->GetRecordBytes(), 6, out.data(), 0, 0, losses);
        FAIL() << "class 32 was converted";
    } catch (const CLasException& error) {
        EXPECT_STREQ(error.GetFixedText(), kConvertFormatError);
        EXPECT_NE(error.GetContext().find("class 32"), std::string::npos) << error.GetContext();
    }
    EXPECT_EQ(out, Record(20, 0xEE));
    // Wave packets into a format without them, and formats that don't exist.
    for (const auto& [from, to] : {std::pair{4, 1}, {5, 3}, {9, 6}, {10, 8}, {10, 3}, {11, 1}, {1, -1}}) {
        EXPECT_THROW(CheckRecordConversion(from, to), CLasException) << from << " to " << to;
    }
    for (const auto& [from, to] : {std::pair{4, 9}, {9, 4}, {5, 10}, {10, 5}, {4, 10}, {1, 4}}) {
        EXPECT_NO_THROW(CheckRecordConversion(from, to)) << from << " to " << to;
    }
}

TEST(PointFormatConversionTest, ExtraBytesFollowTheStandardFields)
{
    Record in = FullRecord(1);
    for (const std::uint8_t byte : {0xC1, 0xC2, 0xC3}) {
        in.push_back(byte);
    }
    ConversionLosses losses;
    const Record out = Convert(in, 1, 6, 3, losses);
    ASSERT_EQ(out.size(), 33u);
    EXPECT_EQ(Record(out.begin() + 30, out.end()), (Record{0xC1, 0xC2, 0xC3}));
    const Record back = Convert(out, 6, 1, 3, losses);
    EXPECT_EQ(back, in);
}

// Random records of each legacy format through a 1.4 format that holds all their fields and back, and
// between 1.4 formats through one that holds more: byte for byte the records they were.
TEST(PointFormatConversionTest, RoundTripsThroughAWiderFormatAreExact)
{
    struct Trip {
        int format;
        int via;
    };
    const Trip trips[] = {{0, 6}, {1, 6}, {2, 7}, {3, 7}, {3, 8}, {4, 9},  {5, 10}, {0, 3},
                          {1, 4}, {2, 5}, {6, 7}, {7, 8}, {6, 9}, {9, 10}, {7, 10}, {1, 8}};
    std::mt19937 random(27);
    for (const Trip& trip : trips) {
        SCOPED_TRACE("format " + std::to_string(trip.format) + " through " + std::to_string(trip.via));
        int mismatches = 0;
        for (int i = 0; i < 2000; ++i) {
            Record in(FormatRecordLength(trip.format) + 2);
            for (std::uint8_t& byte : in) {
                byte = static_cast<std::uint8_t>(random());
            }
            if (!IsLegacy(trip.format) && IsLegacy(trip.via)) {
                continue;
            }
            ConversionLosses losses;
            const Record there = Convert(in, trip.format, trip.via, 2, losses);
            const Record back = Convert(there, trip.via, trip.format, 2, losses);
            mismatches += back != in;
            EXPECT_FALSE(losses.Any());
        }
        EXPECT_EQ(mismatches, 0);
    }
}

LASHeader Header(int minor, int format, std::uint64_t points, int extraBytes = 0)
{
    LASHeader header;
    header.fileSignature = {'L', 'A', 'S', 'F'};
    header.versionMajor = 1;
    header.versionMinor = static_cast<std::uint8_t>(minor);
    header.headerSize = minor == 4 ? 375 : (minor == 3 ? 235 : 227);
    header.offsetToPointData = header.headerSize + 100; // 100 bytes of VLRs
    header.numberOfVariableLengthRecords = 1;
    header.pointDataFormatId = static_cast<std::uint8_t>(format);
    header.pointDataRecordLength = static_cast<std::uint16_t>(FormatRecordLength(format) + extraBytes);
    header.globalEncoding = minor == 4 ? 0x11 : 0x01;
    header.fileSourceId = 77;
    header.xScaleFactor = 0.01;
    SetPointCount(header, points);
    if (minor == 4) {
        header.numberOfPointsByReturn64 = {60, 30, 10};
    }
    if (format < kFirstLas14PointFormat) {
        header.numberOfPointsByReturn = {60, 30, 10};
    }
    return header;
}

TEST(PointFormatConversionTest, HeadersFollowTheVersion)
{
    // 1.2 format 1 with 2 extra bytes to 1.4 format 6: the 1.4 header, the 64-bit counts and the legacy
    // ones 0 for a 1.4 format, the VLRs moved along with the header's end.
    HeaderConversion up = ConvertHeader(Header(2, 1, 100, 2), 4, 6);
    EXPECT_EQ(up.header.versionMinor, 4);
    EXPECT_EQ(up.header.headerSize, 375);
    EXPECT_EQ(up.header.offsetToPointData, 475u);
    EXPECT_EQ(up.header.pointDataFormatId, 6);
    EXPECT_EQ(up.header.pointDataRecordLength, 32);
    EXPECT_EQ(up.header.numberOfPointRecords, 0u);
    EXPECT_EQ(up.header.numberOfPointRecords64, 100u);
    EXPECT_EQ(PointCount(up.header), 100u);
    EXPECT_EQ(up.header.numberOfPointsByReturn[0], 0u);
    EXPECT_EQ(up.header.numberOfPointsByReturn64[1], 30u);
    EXPECT_EQ(up.header.numberOfEvlrs, 0u);
    EXPECT_EQ(up.header.globalEncoding, 0x01);
    EXPECT_EQ(up.header.fileSourceId, 77);
    EXPECT_EQ(up.header.xScaleFactor, 0.01);
    EXPECT_TRUE(up.notes.empty());

    // 1.4 format 8 with EVLRs and a WKT CRS to 1.2 format 1: legacy counts, no EVLRs, no WKT bit, and
    // notes for the EVLRs, the colours, the near infrared and the WKT.
    LASHeader rich = Header(4, 8, 100);
    rich.numberOfEvlrs = 2;
    rich.startOfFirstEvlr = 123456;
    HeaderConversion down = ConvertHeader(rich, 2, 1);
    EXPECT_EQ(down.header.headerSize, 227);
    EXPECT_EQ(down.header.offsetToPointData, 327u);
    EXPECT_EQ(down.header.pointDataRecordLength, 28);
    EXPECT_EQ(down.header.numberOfPointRecords, 100u);
    EXPECT_EQ(PointCount(down.header), 100u);
    EXPECT_EQ(down.header.numberOfPointsByReturn[0], 60u);
    EXPECT_EQ(down.header.globalEncoding, 0x01);
    EXPECT_EQ(down.header.numberOfEvlrs, 0u);
    EXPECT_EQ(down.notes.size(), 4u);

    // 1.4 keeps a legacy format's legacy counts, and its EVLRs.
    HeaderConversion legacy14 = ConvertHeader(rich, 4, 3);
    EXPECT_EQ(legacy14.header.numberOfPointRecords, 100u);
    EXPECT_EQ(legacy14.header.numberOfPointsByReturn[2], 10u);
    EXPECT_EQ(legacy14.header.numberOfEvlrs, 2u);
    EXPECT_EQ(legacy14.header.globalEncoding, 0x11);

    // The same version keeps header bytes beyond the standard fields; another drops them, with a note.
    LASHeader longer = Header(2, 3, 5);
    longer.headerSize = 229;
    longer.offsetToPointData = 329;
    longer.extraBytes = {1, 2};
    EXPECT_EQ(ConvertHeader(longer, 2, 2).header.headerSize, 229);
    EXPECT_TRUE(ConvertHeader(longer, 2, 2).notes.size() == 1); // the GPS times
    const HeaderConversion to13 = ConvertHeader(longer, 3, 3);
    EXPECT_EQ(to13.header.headerSize, 235);
    EXPECT_EQ(to13.header.offsetToPointData, 335u);
    EXPECT_EQ(to13.notes.size(), 1u);
}

TEST(PointFormatConversionTest, HeadersThatCantBeWrittenAreRefused)
{
    struct Refusal {
        const char* name;
        LASHeader header;
        int minor;
        int format;
        const char* says;
    };
    LASHeader internalWaves = Header(3, 4, 10);
    internalWaves.globalEncoding = 0x02;
    const Refusal refusals[] = {
        {"a 1.4 format in 1.3", Header(2, 1, 10), 3, 6, "needs LAS 1.4"},
        {"wave packets in 1.2", Header(3, 4, 10), 2, 4, "needs LAS 1.3"},
        {"colour in 1.1", Header(2, 2, 10), 1, 2, "needs LAS 1.2"},
        {"wave packets dropped", Header(3, 5, 10), 3, 3, "wave packets"},
        {"version 1.5", Header(2, 1, 10), 5, 1, "LAS 1.0 to 1.4 expected"},
        {"more points than 32 bits count", Header(4, 6, 5'000'000'000ull), 3, 1, "5000000000 points"},
        {"waveform data inside a file of another version", internalWaves, 4, 9, "inside the file"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        try {
            ConvertHeader(refusal.header, refusal.minor, refusal.format);
            ADD_FAILURE() << "not refused";
        } catch (const CLasException& error) {
            EXPECT_NE(std::string(error.GetErrorText()).find(refusal.says), std::string::npos)
                << error.GetErrorText();
        }
    }
    // Internal waveform data stay where they are when only the format changes.
    LASHeader keep = Header(3, 4, 10);
    keep.globalEncoding = 0x02;
    keep.startOfWaveformDataPacketRecord = 4096;
    EXPECT_EQ(ConvertHeader(keep, 3, 5).header.startOfWaveformDataPacketRecord, 4096u);
    EXPECT_EQ(ConvertHeader(Header(3, 4, 10), 3, 4).notes.size(), 0u);
}

} // namespace
} // namespace plenmark::las
