#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "las/CLasFile.h"
#include "las/LASPoints.h"
#include "support/LasTestSupport.h"
#include "support/RealData.h"

namespace plenmark::las {
namespace {

using test::Bytes;
using test::LasSpec;
using test::ReadFromMemory;
using test::WriteToMemory;

// "" when the image reads and writes, else the text of the failing step.
std::string ReadAll(const Bytes& bytes)
{
    CLasFile file;
    try {
        ReadFromMemory(file, bytes);
        WriteToMemory(file);
    } catch (const CLasException& e) {
        return e.GetFixedText();
    }
    return "";
}

Bytes Records(const CLasFile& file)
{
    Bytes bytes;
    for (const LASPoint* point : file.GetPointList()) {
        bytes.insert(bytes.end(), point->GetRecordBytes(),
                     point->GetRecordBytes() + point->GetRecordLength());
    }
    return bytes;
}

// A 1.4 header made in memory, as a caller building a cloud would fill it.
LASHeader Header14(int format, std::uint64_t count)
{
    LASHeader header;
    std::copy_n("LASF", 4, header.fileSignature.begin());
    header.versionMajor = 1;
    header.versionMinor = 4;
    header.headerSize = kLas14HeaderSize;
    header.offsetToPointData = kLas14HeaderSize;
    header.pointDataFormatId = static_cast<std::uint8_t>(format);
    header.pointDataRecordLength = static_cast<std::uint16_t>(FormatRecordLength(format));
    header.xScaleFactor = header.yScaleFactor = header.zScaleFactor = 0.01;
    SetPointCount(header, count);
    header.numberOfPointsByReturn64[0] = count;
    return header;
}

TEST(CLasFile14Test, PointCountAndSetPointCountFollowTheVersionAndFormat)
{
    struct Case {
        const char* name;
        int minor;
        int format;
        std::uint32_t legacy;
        std::uint64_t count64;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"1.2: the legacy count", 2, 1, 7, 99, 7},
        {"1.4 format 6: the 64-bit count", 4, 6, 0, 5000000000, 5000000000},
        {"1.4 format 6 with a stray legacy count: still the 64-bit one", 4, 6, 12, 0, 0},
        {"1.4 format 3: the 64-bit count", 4, 3, 12, 13, 13},
        {"1.4 format 3 with no 64-bit count: the legacy one", 4, 3, 12, 0, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LASHeader header = Header14(c.format, 0);
        header.versionMinor = static_cast<std::uint8_t>(c.minor);
        header.numberOfPointRecords = c.legacy;
        header.numberOfPointRecords64 = c.count64;
        EXPECT_EQ(PointCount(header), c.expected);
    }

    // What SetPointCount writes: the legacy count only where the format and its 32 bits allow.
    LASHeader legacy14 = Header14(3, 0);
    SetPointCount(legacy14, 42);
    EXPECT_EQ(legacy14.numberOfPointRecords, 42u);
    EXPECT_EQ(legacy14.numberOfPointRecords64, 42u);
    SetPointCount(legacy14, 0x100000000);
    EXPECT_EQ(legacy14.numberOfPointRecords, 0u);
    EXPECT_EQ(PointCount(legacy14), 0x100000000u);
    LASHeader format6 = Header14(6, 0);
    SetPointCount(format6, 42);
    EXPECT_EQ(format6.numberOfPointRecords, 0u);
    EXPECT_EQ(PointCount(format6), 42u);
    LASHeader old = Header14(1, 0);
    old.versionMinor = 2;
    old.headerSize = 227;
    SetPointCount(old, 42);
    EXPECT_EQ(old.numberOfPointRecords, 42u);
    EXPECT_EQ(old.numberOfPointRecords64, 0u);
}

// A cloud of each 1.4 format made in memory: written as a 1.4 file (legacy counts 0, 64-bit counts
// set), read back with the same records, written again to the same bytes.
TEST(CLasFile14Test, InMemoryCloudsOfEveryFormatRoundTrip)
{
    for (int format = 6; format <= 10; ++format) {
        SCOPED_TRACE("format " + std::to_string(format));
        const std::size_t count = 5;
        CLasFile file;
        file.SetHeader(Header14(format, count));
        CPointBlock block = CPointBlock::Create(format, count);
        std::mt19937 random(static_cast<unsigned>(format));
        for (std::size_t i = 0; i < count; ++i) {
            LASPoint& point = *block.GetPoint(i);
            std::generate_n(point.GetRecordBytes(), point.GetRecordLength(),
                            [&] { return static_cast<std::uint8_t>(random()); });
        }
        file.SetPoints(std::move(block));

        const Bytes image = WriteToMemory(file);
        const std::size_t length = static_cast<std::size_t>(FormatRecordLength(format));
        ASSERT_EQ(image.size(), kLas14HeaderSize + count * length);
        EXPECT_EQ(image[24], 1);
        EXPECT_EQ(image[25], 4);
        EXPECT_EQ(test::GetU16(image, test::kHeaderSizeAt), kLas14HeaderSize);
        EXPECT_EQ(image[test::kFormatAt], format);
        EXPECT_EQ(test::GetU32(image, test::kPointCountAt), 0u);
        EXPECT_EQ(test::GetU64(image, test::kPointCount64At), count);
        EXPECT_EQ(test::GetU64(image, 255), count);
        EXPECT_EQ(test::GetU32(image, test::kEvlrCountAt), 0u);

        CLasFile again;
        ReadFromMemory(again, image);
        EXPECT_EQ(PointCount(*again.GetHeader()), count);
        ASSERT_EQ(again.GetPointList().size(), count);
        EXPECT_EQ(again.GetPointList()[0]->GetFormat(), format);
        EXPECT_EQ(Records(again), Records(file));
        EXPECT_EQ(test::DescribeDifference(image, WriteToMemory(again)), "");
    }
}

// EVLRs after the points: listed with their 60-byte headers, 64-bit lengths included, and written back
// byte for byte after the records.
TEST(CLasFile14Test, EvlrsAreListedAndWrittenBack)
{
    const Bytes image =
        test::BuildLas(LasSpec().Minor(4).Format(7).Vlrs({8}).Points(4).Evlrs({0, 100, 70000}));
    CLasFile file;
    ReadFromMemory(file, image);
    ASSERT_EQ(file.GetEvlrCount(), 3u);
    const std::size_t offsets[] = {0, 60, 220};
    const std::uint64_t lengths[] = {0, 100, 70000};
    for (std::size_t i = 0; i < 3; ++i) {
        const LASEvlrHeader evlr = file.GetEvlr(i);
        EXPECT_EQ(evlr.blockOffset, offsets[i]);
        EXPECT_EQ(evlr.userId, "TEST_EVLR");
        EXPECT_EQ(evlr.recordId, 2000 + i);
        EXPECT_EQ(evlr.recordLengthAfterHeader, lengths[i]);
        EXPECT_EQ(evlr.description, "test evlr " + std::to_string(i));
    }
    const std::size_t endOfPoints = 375 + 62 + 4 * 36;
    EXPECT_EQ(file.GetEvlrBlock(), Bytes(image.begin() + endOfPoints, image.end()));
    EXPECT_EQ(test::DescribeDifference(image, WriteToMemory(file)), "");
}

// The EVLRs go right after the records that are written: with fewer points, and without bytes that lay
// between the points and the EVLRs in the file read; waveform data inside an EVLR move with it.
TEST(CLasFile14Test, TheEvlrStartFollowsTheRecordsWritten)
{
    Bytes image = test::BuildLas(LasSpec().Minor(4).Format(9).Points(3).Evlrs({40, 8}));
    const std::size_t endOfPoints = 375 + 3 * 59;
    ASSERT_EQ(test::GetU64(image, test::kEvlrStartAt), endOfPoints);
    // 10 stray bytes before the EVLRs, and waveform packets in the data of the first EVLR.
    image.insert(image.begin() + endOfPoints, 10, 0xEE);
    test::PutU64(image, test::kEvlrStartAt, endOfPoints + 10);
    test::PutU64(image, 227, endOfPoints + 10 + 60);

    CLasFile file;
    ReadFromMemory(file, image);
    const Bytes evlrs(image.begin() + endOfPoints + 10, image.end());
    ASSERT_EQ(file.GetEvlrBlock(), evlrs);

    Bytes expected(endOfPoints + evlrs.size());
    std::copy_n(image.begin(), endOfPoints, expected.begin());
    std::copy(evlrs.begin(), evlrs.end(), expected.begin() + endOfPoints);
    test::PutU64(expected, test::kEvlrStartAt, endOfPoints);
    test::PutU64(expected, 227, endOfPoints + 60);
    EXPECT_EQ(test::DescribeDifference(expected, WriteToMemory(file)), "");

    // Two points of the three: the EVLRs follow the second.
    file.GetPointList().pop_back();
    SetPointCount(*file.GetHeader(), 2);
    const Bytes shorter = WriteToMemory(file);
    EXPECT_EQ(test::GetU64(shorter, test::kEvlrStartAt), endOfPoints - 59);
    CLasFile again;
    ReadFromMemory(again, shorter);
    EXPECT_EQ(PointCount(*again.GetHeader()), 2u);
    EXPECT_EQ(again.GetEvlrBlock(), evlrs);
    EXPECT_EQ(again.GetHeader()->startOfWaveformDataPacketRecord, endOfPoints - 59 + 60);
    // The header in memory is as it was read.
    EXPECT_EQ(file.GetHeader()->startOfFirstEvlr, endOfPoints + 10);
}

struct HostileCase {
    const char* name;
    std::size_t at;
    int width;
    std::uint64_t value;
    const char* expected;
};

// 1.4 header fields overwritten with values that contradict the file: each is refused by the step
// that reads them, without an allocation of the sizes they claim.
TEST(CLasFile14Test, Hostile14HeaderFieldsAndEvlrChains)
{
    const Bytes base = test::BuildLas(LasSpec().Minor(4).Format(6).Vlrs({10}).Points(5).Evlrs({16, 20}));
    const std::uint64_t size = base.size();
    const std::uint64_t start = test::GetU64(base, test::kEvlrStartAt);
    const std::uint64_t offset = test::GetU32(base, test::kOffsetToPointsAt);
    const std::size_t secondEvlr = static_cast<std::size_t>(start) + 60 + 16;
    const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::vector<HostileCase> cases = {
        {"intact", 0, 0, 0, ""},
        {"header size 374: too short for the 1.4 counts", test::kHeaderSizeAt, 2, 374, kReadHeaderError},
        {"header size 235", test::kHeaderSizeAt, 2, 235, kReadHeaderError},
        {"version 1.3 with format 6", 25, 1, 3, kUnknownPointFormatError},
        {"format 6 with the LAZ bit, no compression VLR", test::kFormatAt, 1, 0x86, kReadLazVlrMissingError},
        {"format 11", test::kFormatAt, 1, 11, kUnknownPointFormatError},
        {"EVLR count 4 billion", test::kEvlrCountAt, 4, 0xFFFFFFFF, kReadVlrError},
        {"EVLR count one too many", test::kEvlrCountAt, 4, 3, kReadVlrError},
        {"EVLR start before the point data", test::kEvlrStartAt, 8, offset - 1, kReadVlrError},
        {"EVLR start 0", test::kEvlrStartAt, 8, 0, kReadVlrError},
        {"EVLR start past the end", test::kEvlrStartAt, 8, size + 1, kReadVlrError},
        {"EVLR start at the end", test::kEvlrStartAt, 8, size, kReadVlrError},
        {"EVLR start 2^64 - 1", test::kEvlrStartAt, 8, kMax, kReadVlrError},
        {"first EVLR length 2^64 - 1", static_cast<std::size_t>(start) + 20, 8, kMax, kReadVlrError},
        {"first EVLR length 2^64 - 60: wraps to the start", static_cast<std::size_t>(start) + 20, 8,
         kMax - 59, kReadVlrError},
        {"last EVLR one byte past the end", secondEvlr + 20, 8, 21, kReadVlrError},
        {"64-bit count 2^64 - 1", test::kPointCount64At, 8, kMax, kReadPointsError},
        {"64-bit count 4 billion", test::kPointCount64At, 8, 0xFFFFFFFF, kReadPointsError},
        {"one point more: its record would overlap the EVLRs", test::kPointCount64At, 8, 6, kReadPointsError},
        {"64-bit count 0: no points, whatever the legacy count", test::kPointCount64At, 8, 0, ""},
        {"a legacy count beside the 64-bit one is not used", test::kPointCountAt, 4, 0xFFFFFFFF, ""},
        {"EVLRs not counted: the bytes after the points are not read", test::kEvlrCountAt, 4, 0, ""},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = base;
        for (int i = 0; i < c.width; ++i) {
            bytes[c.at + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
        }
        EXPECT_EQ(ReadAll(bytes), c.expected);
    }
}

// A 1.4 file with an EVLR cut at every length: short of the header it fails there, short of the end of
// the EVLRs in the VLR step that reads them, before the points are read.
TEST(CLasFile14Test, ARealFileWithAnEvlrCutShort)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const Bytes whole = test::ReadFileBytes(std::string(PLENMARK_DATA_DIR) + "/las14_fmt6_1_4_w_evlr.las");
    const std::size_t offset = test::GetU32(whole, test::kOffsetToPointsAt);
    for (std::size_t length = 0; length <= whole.size();
         length += length < offset || length + 200 > whole.size() ? 1 : 37) {
        SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
        const char* expected = length < 375 ? kReadHeaderError : length < whole.size() ? kReadVlrError : "";
        ASSERT_EQ(ReadAll(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length))),
                  expected);
    }
}

// A stream that takes every byte but the last fails in the EVLR step, with its text.
TEST(CLasFile14Test, AFailedEvlrWriteReportsTheVlrStep)
{
    const Bytes image = test::BuildLas(LasSpec().Minor(4).Format(6).Points(3).Evlrs({16}));
    CLasFile file;
    ReadFromMemory(file, image);
    test::CFailingStreamBuf buffer(image.size() - 1);
    std::ostream out(&buffer);
    try {
        file.Write(out);
        ADD_FAILURE() << "no exception";
    } catch (const CLasException& e) {
        EXPECT_STREQ(e.GetFixedText(), kWriteVlrError);
    }
}

} // namespace
} // namespace plenmark::las
