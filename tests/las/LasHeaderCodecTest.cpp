#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "las/LasHeaderCodec.h"

namespace plenmark::las {
namespace {

// A header of the given version and size with a distinct value in every field, so that a field read
// from another's bytes shows.
LASHeader DistinctHeader(std::uint8_t minor, std::uint16_t headerSize)
{
    LASHeader h;
    h.fileSignature = {'L', 'A', 'S', 'F'};
    h.fileSourceId = 0x0102;
    h.globalEncoding = 0x0304;
    h.projectIdGuidData1 = 0x05060708;
    h.projectIdGuidData2 = 0x090A;
    h.projectIdGuidData3 = 0x0B0C;
    h.projectIdGuidData4 = {1, 2, 3, 4, 5, 6, 7, 8};
    h.versionMajor = 1;
    h.versionMinor = minor;
    h.systemIdentifier[0] = 's';
    h.generatingSoftware[31] = 'g';
    h.fileCreationDayOfYear = 77;
    h.fileCreationYear = 2024;
    h.headerSize = headerSize;
    h.offsetToPointData = headerSize + 100u;
    h.numberOfVariableLengthRecords = 2;
    h.pointDataFormatId = 3;
    h.pointDataRecordLength = 34;
    h.numberOfPointRecords = 123456;
    h.numberOfPointsByReturn = {1, 2, 3, 4, 5};
    h.xScaleFactor = 0.01;
    h.yScaleFactor = 0.02;
    h.zScaleFactor = 0.03;
    h.xOffset = 1.5;
    h.yOffset = 2.5;
    h.zOffset = 3.5;
    h.maxX = 10;
    h.minX = -10;
    h.maxY = 20;
    h.minY = -20;
    h.maxZ = 30;
    h.minZ = -30;
    if (HeaderFieldsLength(h) >= kLongHeaderFields) {
        h.startOfWaveformDataPacketRecord = 0x1122334455667788u;
    }
    if (HasLas14Fields(h)) {
        h.startOfFirstEvlr = 99999;
        h.numberOfEvlrs = 3;
        h.numberOfPointRecords64 = 123456;
        for (std::size_t i = 0; i < h.numberOfPointsByReturn64.size(); ++i) {
            h.numberOfPointsByReturn64[i] = 1000 + i;
        }
    }
    h.extraBytes.assign(headerSize - HeaderFieldsLength(h), 0xAB);
    return h;
}

void ExpectSameHeader(const LASHeader& a, const LASHeader& b)
{
    // Encoding both compares every field, the extra bytes included.
    EXPECT_EQ(EncodeHeader(a), EncodeHeader(b));
    EXPECT_EQ(a.extraBytes, b.extraBytes);
    EXPECT_EQ(a.startOfWaveformDataPacketRecord, b.startOfWaveformDataPacketRecord);
    EXPECT_EQ(a.numberOfPointsByReturn64, b.numberOfPointsByReturn64);
}

TEST(LasHeaderCodecTest, HeadersRoundTripAtEveryLayout)
{
    struct Case {
        const char* name;
        std::uint8_t minor;
        std::uint16_t headerSize;
        std::size_t fieldsLength;
    };
    const Case cases[] = {
        {"1.0, 227 bytes", 0, 227, 227},
        {"1.2 with user bytes", 2, 240, 227},
        {"1.3, 235 bytes", 3, 235, 235},
        {"1.3 too short for waveform start", 3, 230, 227},
        {"1.4, 375 bytes", 4, 375, 375},
        {"1.4 with user bytes", 4, 380, 375},
        {"1.4 too short for its own fields", 4, 300, 235},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LASHeader header = DistinctHeader(c.minor, c.headerSize);
        EXPECT_EQ(HeaderFieldsLength(header), c.fieldsLength);
        const std::vector<std::uint8_t> bytes = EncodeHeader(header);
        ASSERT_EQ(bytes.size(), c.headerSize);
        // Fields land at their file offsets.
        EXPECT_EQ(bytes[24], 1);
        EXPECT_EQ(bytes[25], c.minor);
        EXPECT_EQ(bytes[104], 3);
        EXPECT_EQ(bytes[kHeaderSizeOffset], c.headerSize & 0xFF);
        ExpectSameHeader(DecodeHeader(bytes), header);
    }
}

TEST(LasHeaderCodecTest, VlrAndEvlrHeadersRoundTripAndCutLongTexts)
{
    LASVlrHeader vlr;
    vlr.userId = "a user id longer than sixteen";
    vlr.recordId = 34735;
    vlr.recordLengthAfterHeader = 0xBEEF;
    vlr.description = "a description longer than the thirty-two bytes it has";
    std::uint8_t vlrBytes[kVlrHeaderSize];
    EncodeVlrHeader(vlr, vlrBytes);
    EXPECT_EQ(vlrBytes[0], 0);
    EXPECT_EQ(vlrBytes[kVlrLengthOffset], 0xEF);
    const LASVlrHeader vlrBack = DecodeVlrHeader(vlrBytes);
    EXPECT_EQ(vlrBack.userId, vlr.userId.substr(0, 16));
    EXPECT_EQ(vlrBack.recordId, vlr.recordId);
    EXPECT_EQ(vlrBack.recordLengthAfterHeader, vlr.recordLengthAfterHeader);
    EXPECT_EQ(vlrBack.description, vlr.description.substr(0, 32));
    EXPECT_EQ(vlrBack.byteCount, kVlrHeaderSize + 0xBEEF);

    LASEvlrHeader evlr;
    evlr.userId = "LASF_Spec";
    evlr.recordId = 65535;
    evlr.recordLengthAfterHeader = 0x0102030405060708u;
    evlr.description = "waveform";
    std::uint8_t evlrBytes[kEvlrHeaderSize];
    EncodeEvlrHeader(evlr, evlrBytes);
    EXPECT_EQ(evlrBytes[kEvlrLengthOffset], 0x08);
    const LASEvlrHeader evlrBack = DecodeEvlrHeader(evlrBytes);
    EXPECT_EQ(evlrBack.userId, evlr.userId);
    EXPECT_EQ(evlrBack.recordId, evlr.recordId);
    EXPECT_EQ(evlrBack.recordLengthAfterHeader, evlr.recordLengthAfterHeader);
    EXPECT_EQ(evlrBack.description, evlr.description);
}

} // namespace
} // namespace plenmark::las
