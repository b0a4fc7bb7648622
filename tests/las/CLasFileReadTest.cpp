#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "las/CLasFile.h"
#include "support/LasTestSupport.h"

namespace plenmark::las {
namespace {

using test::Bytes;
using test::LasSpec;

// Runs the three read steps on bytes held in memory; "" on success, else the exception's text.
std::string ReadAll(CLasFile& file, const Bytes& bytes)
{
    std::istringstream in(test::AsString(bytes));
    try {
        file.ReadHeader(in);
        file.ReadVLRs(in);
        file.ReadPoints(in);
    } catch (const CLasException& e) {
        return e.GetFixedText();
    }
    return "";
}

// One image layout and the VLR state expected after reading it.
struct VlrCase {
    const char* name;
    LasSpec spec;
    std::vector<std::size_t> entries; // block offsets of the listed VLRs
    // The count in the header object after ReadVLRs, which can differ from the one in the file: 0
    // in the file becomes 1 when unlisted bytes are taken as an entry.
    std::uint32_t countInMemory;
    bool marked;
};

// With no VLRs counted, up to 2 bytes before the points (the 1.0 signature or padding) are ignored
// as entries, while 3 or more become a single opaque entry and set the mark. With VLRs counted,
// leftover bytes add neither an entry nor a mark. Block offsets add 54 header bytes to each data
// length: after 10 bytes the next VLR is at 64, and after an empty one at 64 + 54 = 118.
TEST(CLasFileReadTest, VlrListAndMark)
{
    const Bytes signature = {0xDD, 0xCC};
    const std::vector<VlrCase> cases = {
        {"1.2, no VLRs, points right after the 227-byte header", test::LasSpec().Minor(2), {}, 0, false},
        {"1.0, only the 2-byte signature before the points",
         test::LasSpec().Minor(0).AfterVlrs(signature),
         {},
         0,
         false},
        {"1.2, 2 padding bytes and no VLRs", test::LasSpec().Minor(2).AfterVlrs({0, 0}), {}, 0, false},
        {"0 VLRs counted, 10 bytes before the points",
         test::LasSpec().AfterVlrs(Bytes(10, 0x5A)),
         {0},
         1,
         true},
        {"0 VLRs counted, 3 bytes before the points", test::LasSpec().AfterVlrs(Bytes(3, 1)), {0}, 1, true},
        {"three VLRs of 10, 0 and 200 bytes", test::LasSpec().Vlrs({10, 0, 200}), {0, 64, 118}, 3, false},
        {"1.0, two VLRs and the signature after them",
         test::LasSpec().Minor(0).Vlrs({64, 39}).AfterVlrs(signature),
         {0, 118},
         2,
         false},
        {"VLR followed by 220 unaccounted bytes",
         test::LasSpec().Vlrs({5}).AfterVlrs(Bytes(220, 7)),
         {0},
         1,
         false},
    };
    for (const VlrCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = test::BuildLas(c.spec);
        CLasFile file;
        ASSERT_EQ(ReadAll(file, bytes), "");
        std::vector<std::size_t> entries;
        for (std::size_t i = 0; i < file.GetVlrCount(); ++i) {
            entries.push_back(file.GetVlr(i).blockOffset);
        }
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(file.GetHeader()->numberOfVariableLengthRecords, c.countInMemory);
        EXPECT_EQ(file.HasVlrMark(), c.marked);
        // The mark is kept in the header in memory: the first signature letter turns from L to V.
        EXPECT_EQ(file.GetHeader()->fileSignature[0], c.marked ? 'V' : 'L');
        const std::size_t offset = test::GetU32(bytes, test::kOffsetToPointsAt);
        const std::size_t headerSize = test::GetU16(bytes, test::kHeaderSizeAt);
        // The block holds everything from the end of the header to the points, including
        // signature, padding and bytes that no VLR accounts for.
        EXPECT_EQ(file.GetVlrBlock(), Bytes(bytes.begin() + headerSize, bytes.begin() + offset));
    }
}

// A normal entry has its fields decoded from the 54-byte VLR header. An opaque one has no such
// header, so what counts is its byteCount, here the whole 10 bytes before the points.
TEST(CLasFileReadTest, VlrHeaderFieldsAndOpaqueMark)
{
    CLasFile file;
    ASSERT_EQ(ReadAll(file, test::BuildLas(test::LasSpec().Vlrs({10, 0}))), "");
    const LASVlrHeader second = file.GetVlr(1);
    EXPECT_FALSE(second.opaque);
    EXPECT_EQ(second.userId, "TEST_VLR");
    EXPECT_EQ(second.recordId, 1001);
    EXPECT_EQ(second.recordLengthAfterHeader, 0);
    EXPECT_EQ(second.description, "test vlr 1");

    CLasFile marked;
    ASSERT_EQ(ReadAll(marked, test::BuildLas(test::LasSpec().AfterVlrs(Bytes(10, 0)))), "");
    EXPECT_TRUE(marked.GetVlr(0).opaque);
    EXPECT_EQ(marked.GetVlr(0).byteCount, 10u);
}

// The first ReadVLRs raises the count in memory from 0 to 1. A second call then meets a count of 1
// over 10 bytes, too few for a 54-byte VLR header, and must still give the one opaque entry
// instead of failing or counting it twice.
TEST(CLasFileReadTest, ReadingTheVlrsTwiceKeepsTheMark)
{
    const Bytes bytes = test::BuildLas(test::LasSpec().AfterVlrs(Bytes(10, 0)));
    std::istringstream in(test::AsString(bytes));
    CLasFile file;
    file.ReadHeader(in);
    file.ReadVLRs(in);
    file.ReadVLRs(in);
    EXPECT_TRUE(file.HasVlrMark());
    EXPECT_EQ(file.GetVlrCount(), 1u);
    EXPECT_EQ(file.GetHeader()->numberOfVariableLengthRecords, 1u);
}

// One image for ReadHeader alone; waveformStart and extraBytes are compared only when the read
// succeeds.
struct HeaderCase {
    const char* name;
    Bytes bytes;
    const char* error; // "" when the read succeeds
    std::uint64_t waveformStart;
    Bytes extraBytes;
};

TEST(CLasFileReadTest, HeaderLengthsAndWaveformStart)
{
    auto cut = [](Bytes bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    auto slice = [](const Bytes& bytes, std::size_t from, std::size_t to) {
        return Bytes(bytes.begin() + from, bytes.begin() + to);
    };
    const Bytes header10 = test::BuildLas(test::LasSpec().Minor(0).Points(0));
    const Bytes points12 = test::BuildLas(test::LasSpec().Minor(2).Points(3));
    const Bytes wave13 = test::BuildLas(test::LasSpec().Minor(3).Format(4).WaveformStart(62728));
    const Bytes long12 = test::BuildLas(test::LasSpec().Minor(2).HeaderSize(229));
    const Bytes long14 = test::BuildLas(test::LasSpec().Minor(4).HeaderSize(375).Format(3));
    const Bytes longer14 = test::BuildLas(test::LasSpec().Minor(4).HeaderSize(380).Format(6));
    const Bytes short13 = test::BuildLas(test::LasSpec().Minor(3).HeaderSize(230));
    const std::vector<HeaderCase> cases = {
        {"complete 1.0 header of 227 bytes, nothing else", header10, kReadHeaderError, 0, {}},
        {"239 bytes", cut(points12, 239), kReadHeaderError, 0, {}},
        {"exactly 240 bytes", cut(test::BuildLas(test::LasSpec().Points(0).Trailing(13)), 240), "", 0, {}},
        {"1.2: the 8 bytes after the header are point data", points12, "", 0, {}},
        {"1.3: start of waveform data read", wave13, "", 62728, {}},
        {"1.2 with a 229-byte header keeps 2 bytes", long12, "", 0, slice(long12, 227, 229)},
        {"1.4 header of 375 bytes: every byte is a 1.4 field", long14, "", 0, {}},
        {"1.4 header of 380 bytes keeps 5 bytes", longer14, "", 0, slice(longer14, 375, 380)},
        {"1.3 header of 230 bytes: no waveform field", short13, "", 0, slice(short13, 227, 230)},
        {"header larger than the file", cut(long14, 300), kReadHeaderError, 0, {}},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        CLasFile file;
        std::istringstream in(test::AsString(c.bytes));
        std::string error;
        try {
            file.ReadHeader(in);
        } catch (const CLasException& e) {
            error = e.GetFixedText();
        }
        EXPECT_EQ(error, c.error);
        if (error.empty()) {
            EXPECT_EQ(file.GetHeader()->startOfWaveformDataPacketRecord, c.waveformStart);
            EXPECT_EQ(file.GetHeader()->extraBytes, c.extraBytes);
        } else {
            EXPECT_EQ(file.GetHeader(), nullptr);
        }
    }
}

// The patched fields get a different value in each byte, so a wrong byte order or a shifted offset
// shows up.
TEST(CLasFileReadTest, HeaderFieldsAtTheirOffsets)
{
    Bytes bytes = test::BuildLas(test::LasSpec().Minor(3).Format(5).Points(2).WaveformStart(99));
    test::PutU16(bytes, 4, 0x0102);
    test::PutU16(bytes, 6, 0x0304);
    test::PutU32(bytes, 8, 0x05060708);
    // The five 4-byte counts by return start at 111, so the last one is at 111 + 4 * 4 = 127.
    test::PutU32(bytes, 111 + 16, 0x0A0B0C0D);
    std::istringstream in(test::AsString(bytes));
    CLasFile file;
    file.ReadHeader(in);
    const LASHeader& h = *file.GetHeader();
    EXPECT_EQ(std::string(h.fileSignature.begin(), h.fileSignature.end()), "LASF");
    EXPECT_EQ(h.fileSourceId, 0x0102);
    EXPECT_EQ(h.globalEncoding, 0x0304);
    EXPECT_EQ(h.projectIdGuidData1, 0x05060708u);
    EXPECT_EQ(h.versionMajor, 1);
    EXPECT_EQ(h.versionMinor, 3);
    EXPECT_EQ(std::string(h.systemIdentifier.data()), "plenmark test system");
    EXPECT_EQ(std::string(h.generatingSoftware.data()), "plenmark test writer");
    EXPECT_EQ(h.fileCreationDayOfYear, 123);
    EXPECT_EQ(h.fileCreationYear, 2024);
    // 227 bytes plus the 8-byte waveform start that version 1.3 adds.
    EXPECT_EQ(h.headerSize, 235);
    EXPECT_EQ(h.offsetToPointData, 235u);
    EXPECT_EQ(h.pointDataFormatId, 5);
    EXPECT_EQ(h.pointDataRecordLength, 63);
    EXPECT_EQ(h.numberOfPointRecords, 2u);
    EXPECT_EQ(h.numberOfPointsByReturn[0], 2u);
    EXPECT_EQ(h.numberOfPointsByReturn[4], 0x0A0B0C0Du);
    EXPECT_EQ(h.xScaleFactor, 0.01);
    EXPECT_EQ(h.yScaleFactor, 0.02);
    EXPECT_EQ(h.zScaleFactor, 0.001);
    EXPECT_EQ(h.xOffset, 1000.0);
    EXPECT_EQ(h.yOffset, 2000.0);
    EXPECT_EQ(h.zOffset, 30.0);
    // In the file each axis stores its maximum before its minimum; the values differ, so a swapped
    // pair would fail.
    EXPECT_EQ(h.maxX, 1100.0);
    EXPECT_EQ(h.minX, 1000.0);
    EXPECT_EQ(h.maxY, 2200.0);
    EXPECT_EQ(h.minY, 2000.0);
    EXPECT_EQ(h.maxZ, 60.0);
    EXPECT_EQ(h.minZ, 30.0);
    EXPECT_EQ(h.startOfWaveformDataPacketRecord, 99u);
}

// Bytes past the format's own length are kept apart from the points, in one buffer in record
// order. The formats own 20, 28, 34 and 63 bytes, so these record lengths leave 0, 8, 27 and 4
// extra bytes per point.
TEST(CLasFileReadTest, RecordsGoIntoThePointsAndExtraBytesBesideThem)
{
    for (const auto& [format, recordLength] :
         std::vector<std::pair<int, int>>{{0, 20}, {1, 36}, {3, 61}, {5, 67}}) {
        SCOPED_TRACE("format " + std::to_string(format) + ", record length " + std::to_string(recordLength));
        const Bytes bytes =
            test::BuildLas(test::LasSpec().Format(format).RecordLength(recordLength).Points(5));
        CLasFile file;
        ASSERT_EQ(ReadAll(file, bytes), "");
        const auto& list = file.GetPointList();
        ASSERT_EQ(list.size(), 5u);
        const std::size_t offset = test::GetU32(bytes, test::kOffsetToPointsAt);
        // The length the point object reports is that of its format, not the record length in the
        // header.
        const std::size_t own = static_cast<std::size_t>(list[0]->GetRecordLength());
        const std::size_t extra = recordLength - own;
        EXPECT_EQ(file.GetExtraBytesPerPoint(), extra);
        Bytes extras;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto record = bytes.begin() + static_cast<std::ptrdiff_t>(offset + i * recordLength);
            EXPECT_EQ(list[i]->GetFormat(), format);
            EXPECT_EQ(Bytes(list[i]->GetRecordBytes(), list[i]->GetRecordBytes() + own),
                      Bytes(record, record + own));
            // Only the tail of each record is collected, so the expected buffer has no gaps where
            // the points' own bytes were.
            extras.insert(extras.end(), record + own, record + recordLength);
        }
        EXPECT_EQ(file.GetExtraPointBytes(), extras);
    }
}

// The format is checked even when there are no points to read, so format 6 in this older version
// is refused with a count of 0 too. 0x83 is format 3 with the top bit set, which marks compressed
// points and calls for a compression VLR.
TEST(CLasFileReadTest, PointFormatAndCountCases)
{
    struct Case {
        const char* name;
        int format;
        std::uint32_t count;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"0 points: nothing created", 3, 0, ""},
        {"format 6", 6, 3, kUnknownPointFormatError},
        {"format 6 with a point count of 0 (a 1.4 file counts elsewhere)", 6, 0, kUnknownPointFormatError},
        {"LAZ bit without the compression VLR", 0x83, 3, kReadLazVlrMissingError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 20 trailing bytes keep the image without points above the 240 bytes the header step
        // needs: 227 + 20 = 247. The image is built as format 3 and only its format byte is
        // changed afterwards.
        Bytes bytes = test::BuildLas(test::LasSpec().Format(3).Points(c.count).Trailing(20));
        test::PutU8(bytes, test::kFormatAt, static_cast<std::uint8_t>(c.format));
        CLasFile file;
        EXPECT_EQ(ReadAll(file, bytes), c.error);
        EXPECT_TRUE(file.GetPointList().empty());
        // The header was read before the failing step and has to stay.
        EXPECT_NE(file.GetHeader(), nullptr);
    }
}

// What each failed step leaves: its own member empty, those of earlier steps as they were.
TEST(CLasFileReadTest, AFailedStepReleasesOnlyItsOwnMember)
{
    const Bytes good = test::BuildLas(test::LasSpec().Vlrs({4}).Points(3));
    CLasFile file;
    ASSERT_EQ(ReadAll(file, good), "");

    Bytes badPoints = good;
    // One byte less leaves the last record incomplete.
    badPoints.pop_back();
    std::istringstream points(test::AsString(badPoints));
    EXPECT_THROW(file.ReadPoints(points), CLasException);
    EXPECT_TRUE(file.GetPointList().empty());
    EXPECT_EQ(file.GetVlrCount(), 1u);

    Bytes badVlrs = good;
    test::PutU32(badVlrs, test::kVlrCountAt, 2);
    // ReadHeader is not run again here, so the header in memory needs the wrong count as well as
    // the bytes. The block has room for one VLR of 54 + 4 bytes and nothing for a second.
    file.GetHeader()->numberOfVariableLengthRecords = 2;
    std::istringstream vlrs(test::AsString(badVlrs));
    EXPECT_THROW(file.ReadVLRs(vlrs), CLasException);
    EXPECT_EQ(file.GetVlrCount(), 0u);
    EXPECT_TRUE(file.GetVlrBlock().empty());
    EXPECT_NE(file.GetHeader(), nullptr);

    // 100 bytes are fewer than the header step needs. The header of the earlier good read must go
    // too, not remain as if it belonged to this input.
    std::istringstream header(test::AsString(Bytes(100, 0)));
    EXPECT_THROW(file.ReadHeader(header), CLasException);
    EXPECT_EQ(file.GetHeader(), nullptr);
}

TEST(CLasFileReadTest, StepsWithoutAHeaderThrowTheirOwnText)
{
    CLasFile file;
    std::istringstream in(test::AsString(test::BuildLas(test::LasSpec())));
    try {
        file.ReadVLRs(in);
        ADD_FAILURE() << "ReadVLRs without a header";
    } catch (const CLasException& e) {
        EXPECT_STREQ(e.GetFixedText(), kReadVlrError);
    }
    try {
        file.ReadPoints(in);
        ADD_FAILURE() << "ReadPoints without a header";
    } catch (const CLasException& e) {
        EXPECT_STREQ(e.GetFixedText(), kReadPointsError);
    }
    file.CreatePoints();
    EXPECT_TRUE(file.GetPointList().empty());
}

// The number of entries comes from the header's point count. The list filled by ReadPoints is
// replaced, so its old pointers must not be expected there afterwards.
TEST(CLasFileReadTest, CreatePointsMakesOneNullEntryPerRecord)
{
    CLasFile file;
    ASSERT_EQ(ReadAll(file, test::BuildLas(test::LasSpec().Points(4))), "");
    file.CreatePoints();
    EXPECT_EQ(file.GetPointList(), std::vector<LASPoint*>(4, nullptr));
}

TEST(CLasFileReadTest, ClearReleasesEverything)
{
    test::CTempDir dir;
    const auto path = dir.path() / "cloud.las";
    // A nonzero waveform start in format 4 makes the file its own waveform source, so Clear has a
    // waveform file name to reset as well.
    test::WriteFileBytes(path, test::BuildLas(test::LasSpec().Minor(3).Format(4).Vlrs({8}).WaveformStart(9)));
    CLasFile file;
    file.SetFileName(path.string());
    file.ReadHeader();
    file.ReadVLRs();
    file.ReadPoints();
    ASSERT_EQ(file.GetWaveformFileName(), path.string());
    file.Clear();
    EXPECT_EQ(file.GetHeader(), nullptr);
    EXPECT_EQ(file.GetVlrCount(), 0u);
    EXPECT_TRUE(file.GetVlrBlock().empty());
    EXPECT_TRUE(file.GetPointList().empty());
    EXPECT_TRUE(file.GetFileName().empty());
    EXPECT_TRUE(file.GetWaveformFileName().empty());
}

TEST(CLasFileReadTest, EachStepOpensTheFileByItsName)
{
    test::CTempDir dir;
    const auto path = dir.path() / "cloud.las";
    test::WriteFileBytes(path, test::BuildLas(test::LasSpec().Vlrs({8})));
    CLasFile file;
    file.SetFileName((dir.path() / "missing.las").string());
    try {
        file.ReadHeader();
        ADD_FAILURE() << "no exception";
    } catch (const CLasException& e) {
        EXPECT_EQ(std::string(e.GetErrorText()),
                  std::string(kReadFileOpenError) + " (No such file or directory)");
        EXPECT_EQ(e.GetReason(), "No such file or directory");
    }

    file.SetFileName(path.string());
    file.ReadHeader();
    std::filesystem::remove(path);
    using Step = void (CLasFile::*)();
    for (Step step : {static_cast<Step>(&CLasFile::ReadVLRs), static_cast<Step>(&CLasFile::ReadPoints)}) {
        try {
            (file.*step)();
            ADD_FAILURE() << "no exception";
        } catch (const CLasException& e) {
            EXPECT_STREQ(e.GetFixedText(), kReadFileOpenError);
            EXPECT_EQ(e.GetReason(), "No such file or directory");
        }
    }
}

// The files placed in the folder and the waveform file name that ReadHeader should settle on.
struct WaveformCase {
    const char* name;
    int format;
    std::uint64_t waveformStart;
    bool wdpBeside;
    const char* expected; // file name within the folder, "" for none
};

// Only formats 4 and 5 get a name. A nonzero start means the packets are inside, so the LAS file
// itself is named; with a start of 0 it is the .wdp file of the same base name, provided it
// exists.
TEST(CLasFileReadTest, WaveformDataFileName)
{
    const std::vector<WaveformCase> cases = {
        {"format 4, start 0, scan.wdp beside", 4, 0, true, "scan.wdp"},
        {"format 4, start 0, nothing beside", 4, 0, false, ""},
        {"format 5, start 0, scan.wdp beside", 5, 0, true, "scan.wdp"},
        {"format 5, waveform data inside", 5, 1000, true, "scan.las"},
        {"format 1 never has one", 1, 0, true, ""},
        {"format 3 never has one", 3, 1000, true, ""},
    };
    for (const WaveformCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, so a scan.wdp written for one cannot be found by the next.
        test::CTempDir dir;
        test::WriteFileBytes(
            dir.path() / "scan.las",
            test::BuildLas(test::LasSpec().Minor(3).Format(c.format).WaveformStart(c.waveformStart)));
        if (c.wdpBeside) {
            test::WriteFileBytes(dir.path() / "scan.wdp", Bytes(4, 0));
        }
        CLasFile file;
        file.SetFileName((dir.path() / "scan.las").string());
        file.ReadHeader();
        // The first character of an empty expected text is the terminating null, which selects ""
        // instead of the folder's path.
        EXPECT_EQ(file.GetWaveformFileName(), *c.expected ? (dir.path() / c.expected).string() : "");
    }
}

// Points read on threads: a file of several 1 MiB pieces of records, with bytes beyond the format's
// record length, comes out the same on every thread count, from memory and from its path, and the
// point list runs through the block in order.
TEST(CLasFileReadTest, RecordsReadAlikeOnAnyThreadCount)
{
    // 100000 records of 31 bytes: four pieces, the last a short one.
    const Bytes image = test::BuildLas(LasSpec().Points(100000).RecordLength(31));
    const test::PointRecords records = test::RecordsOf(image);
    // The expected bytes are whole 31-byte records, so the 3 bytes past the 28 of the format are
    // compared as well.
    const Bytes expected(image.begin() + static_cast<std::ptrdiff_t>(records.offset),
                         image.begin() + static_cast<std::ptrdiff_t>(records.End()));
    test::CTempDir dir;
    const std::filesystem::path path = dir.path() / "pieces.las";
    test::WriteFileBytes(path, image);
    for (int threads : {1, 2, 7}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        CLasFile fromMemory;
        fromMemory.SetThreadCount(threads);
        ASSERT_EQ(ReadAll(fromMemory, image), "");
        EXPECT_EQ(test::DescribeDifference(expected, test::RecordBytesOf(fromMemory)), "");
        CLasFile fromPath;
        fromPath.SetThreadCount(threads);
        fromPath.SetFileName(path.string());
        fromPath.ReadHeader();
        fromPath.ReadVLRs();
        fromPath.ReadPoints();
        EXPECT_EQ(test::DescribeDifference(expected, test::RecordBytesOf(fromPath)), "");
        const std::vector<LASPoint*>& list = fromPath.GetPointList();
        ASSERT_EQ(list.size(), records.count);
        // Distances are taken in bytes. The step between the first two points is the unit, and
        // entry i must lie i steps after the first, so a list filled in the order in which threads
        // finish would fail.
        const auto* first = reinterpret_cast<const char*>(list[0]);
        const std::ptrdiff_t stride = reinterpret_cast<const char*>(list[1]) - first;
        for (std::size_t i = 0; i < list.size(); ++i) {
            ASSERT_EQ(reinterpret_cast<const char*>(list[i]) - first,
                      static_cast<std::ptrdiff_t>(i) * stride);
        }
    }
}

// Input that tells its full size but delivers no byte from limit on, like a file cut while it is read.
class CCutReadBuf : public std::stringbuf {
public:
    CCutReadBuf(const Bytes& bytes, std::size_t limit)
        : std::stringbuf(test::AsString(bytes), std::ios::in), m_limit(limit)
    {
    }

protected:
    // Bulk reads are shortened to end at the limit: with a limit of 1000, a read of 300 bytes at
    // 900 gets 100, and one at 1200 gets 0. An istream sees the short count and sets its fail
    // state. Seeking is left alone, which is why the full size is still reported.
    std::streamsize xsgetn(char* s, std::streamsize n) override
    {
        const std::streamsize at = gptr() - eback();
        const auto limit = static_cast<std::streamsize>(m_limit);
        return std::stringbuf::xsgetn(s, std::min(n, at < limit ? limit - at : 0));
    }

private:
    // Counted in bytes from the start of the input, not from the current position.
    std::size_t m_limit;
};

// Records that stop arriving in any piece fail the read with its text on every thread count, and
// leave no points; the header and VLRs read before stay.
TEST(CLasFileReadTest, RecordsCutWhileReadFailOnAnyThreadCount)
{
    const Bytes image = test::BuildLas(LasSpec().Points(100000).Vlrs({10}));
    const test::PointRecords records = test::RecordsOf(image);
    for (const std::size_t limit :
         {records.offset, records.offset + 1, records.offset + 1500000, image.size() - 1}) {
        for (int threads : {1, 2, 7}) {
            SCOPED_TRACE("cut at " + std::to_string(limit) + ", " + std::to_string(threads) + " threads");
            CLasFile file;
            file.SetThreadCount(threads);
            std::istringstream whole(test::AsString(image));
            file.ReadHeader(whole);
            file.ReadVLRs(whole);
            CCutReadBuf cut(image, limit);
            std::istream in(&cut);
            try {
                file.ReadPoints(in);
                ADD_FAILURE() << "no exception";
            } catch (const CLasException& e) {
                EXPECT_STREQ(e.GetFixedText(), kReadPointsError);
            }
            EXPECT_TRUE(file.GetPointList().empty());
            EXPECT_NE(file.GetHeader(), nullptr);
            EXPECT_EQ(file.GetVlrCount(), 1u);
        }
    }
}

} // namespace
} // namespace plenmark::las
