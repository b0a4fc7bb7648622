#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "las/CLasException.h"
#include "las/CLasFile.h"
#include "las/LazTestFiles.h"
#include "las/laz/LazVlr.h"
#include "support/LasTestSupport.h"
#include "support/ModelTestSupport.h"
#include "support/RealData.h"

namespace plenmark::las {
namespace {

namespace fs = std::filesystem;
using laz::test::LasDataDir;

// Every LAZ file of the data folders with its uncompressed twin ("" for none).
std::vector<laz::test::LazTwin> AllLazFiles()
{
    std::vector<laz::test::LazTwin> files = laz::test::PointwiseLazFiles();
    files.push_back({"laz/laz14_fmt6_Topography.laz", "laz/las14_fmt6_Topography.las"});
    files.push_back({"laz/laz14_fmt7_autzen_trim.laz", "laz/las14_fmt7_autzen_trim.las"});
    files.push_back({"laz/laz14_fmt8_autzen_trim.laz", "laz/las14_fmt8_autzen_trim.las"});
    return files;
}

fs::path DataPath(const char* relative) { return LasDataDir() / ".." / relative; }

void Read(CLasFile& file, const fs::path& path, int threads)
{
    test::ReadFromPath(file, path.string(), threads);
}

// The user id / record id of every VLR, in order.
std::vector<std::string> VlrNames(const CLasFile& file)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < file.GetVlrCount(); ++i) {
        const LASVlrHeader vlr = file.GetVlr(i);
        names.push_back(vlr.userId + "/" + std::to_string(vlr.recordId));
    }
    return names;
}

// The bytes of a LAZ file's compressed point data: from the offset to point data to its EVLRs or its end.
std::uint64_t CompressedSize(const fs::path& path)
{
    CLasFile file;
    file.SetFileName(path.string());
    file.ReadHeader();
    const LASHeader& header = *file.GetHeader();
    const std::uint64_t end =
        HasLas14Fields(header) && header.numberOfEvlrs != 0 ? header.startOfFirstEvlr : fs::file_size(path);
    return end - header.offsetToPointData;
}

TEST(CLasFileLaz, ReadsTheRecordsOfTheTwinOnAnyThreadCount)
{
    PLENMARK_REQUIRE_REAL_DATA();
    for (const laz::test::LazTwin& pair : AllLazFiles()) {
        SCOPED_TRACE(pair.laz);
        CLasFile one;
        Read(one, DataPath(pair.laz), 1);
        EXPECT_TRUE(one.IsCompressed());
        EXPECT_GT(one.GetLazChunkCount(), 0u);
        CLasFile many;
        Read(many, DataPath(pair.laz), 7);
        const test::Bytes records = test::RecordBytesOf(one);
        EXPECT_TRUE(records == test::RecordBytesOf(many));
        if (*pair.twin == '\0') {
            continue;
        }
        CLasFile twin;
        Read(twin, DataPath(pair.twin), 1);
        EXPECT_FALSE(twin.IsCompressed());
        const LASHeader& a = *one.GetHeader();
        const LASHeader& b = *twin.GetHeader();
        EXPECT_EQ(a.pointDataFormatId, b.pointDataFormatId);
        EXPECT_EQ(a.pointDataRecordLength, b.pointDataRecordLength);
        EXPECT_EQ(PointCount(a), PointCount(b));
        EXPECT_EQ(a.xScaleFactor, b.xScaleFactor);
        EXPECT_EQ(a.xOffset, b.xOffset);
        EXPECT_EQ(a.minX, b.minX);
        EXPECT_EQ(a.maxY, b.maxY);
        EXPECT_EQ(test::DescribeDifference(test::RecordBytesOf(twin), records), "");
    }
}

// Our LAZ output of each twin: the same bytes for any thread count, the same records read back, the
// other VLRs kept, and about the size of the other software's file for the same points.
TEST(CLasFileLaz, WritesLazByTheOutputNameAndReadsItBack)
{
    PLENMARK_REQUIRE_REAL_DATA();
    test::CTempDir dir;
    for (const laz::test::LazTwin& pair : AllLazFiles()) {
        if (*pair.twin == '\0') {
            continue;
        }
        SCOPED_TRACE(pair.twin);
        CLasFile twin;
        Read(twin, DataPath(pair.twin), 1);
        const fs::path one = dir.path() / "one.laz";
        const fs::path many = dir.path() / "many.LAZ";
        twin.SetThreadCount(1);
        twin.Write(one.string());
        twin.SetThreadCount(7);
        twin.Write(many.string());
        const test::Bytes bytes = test::ReadFileBytes(one);
        EXPECT_TRUE(bytes == test::ReadFileBytes(many));
        // At most 3 % larger than the other software's (smaller where it chose shorter chunks).
        EXPECT_LE(static_cast<double>(CompressedSize(one)),
                  1.03 * static_cast<double>(CompressedSize(DataPath(pair.laz))));

        CLasFile reread;
        Read(reread, one, 3);
        EXPECT_TRUE(reread.IsCompressed());
        EXPECT_EQ(test::DescribeDifference(test::RecordBytesOf(twin), test::RecordBytesOf(reread)), "");
        std::vector<std::string> expected = VlrNames(twin);
        expected.push_back(std::string(laz::kLazVlrUserId) + "/" + std::to_string(laz::kLazVlrRecordId));
        EXPECT_EQ(VlrNames(reread), expected);
        EXPECT_EQ(reread.GetEvlrCount(), twin.GetEvlrCount());

        // And back to LAS: without the compression VLR, the file the twin itself writes.
        const fs::path plain = dir.path() / "plain.las";
        reread.Write(plain.string());
        const fs::path direct = dir.path() / "direct.las";
        twin.Write(direct.string());
        EXPECT_EQ(test::DescribeDifference(test::ReadFileBytes(direct), test::ReadFileBytes(plain)), "");
    }
}

// A format 9 cloud made here in three chunks: scanner channels in runs, wave packets back to back,
// repeated, a little or far apart, with either zero; the other fields as the test writer drew them.
void MakeFormat9Cloud(CLasFile& file)
{
    test::ReadFromMemory(file, test::BuildLas(test::LasSpec().Minor(4).Format(9).Points(120000)));
    std::uint64_t offset = 5000;
    std::uint32_t size = 120;
    std::int32_t x = 0;
    std::uint32_t i = 0;
    for (LASPoint* point : file.GetPointList()) {
        x += static_cast<std::int32_t>(i % 7) - 3;
        point->SetX(x);
        point->SetScannerChannel(static_cast<std::uint8_t>(i / 300 % 3 == 2 ? i % 4 : i / 1000 % 4));
        switch (i % 9) {
        case 0:
        case 1:
        case 2:
        case 3:
            offset += size;
            break;
        case 4:
            offset += i % 50;
            break;
        case 5:
            offset += std::uint64_t{i} << 28;
            break;
        default:
            break;
        }
        size = i % 1000 == 0 ? 100 + i % 64 : size;
        point->SetWavePacketIndex(static_cast<std::uint8_t>(1 + i / 5000 % 3));
        point->SetWaveformOffset(offset);
        point->SetWaveformSize(size);
        point->SetWaveformLocation(static_cast<float>(i % 100) * 0.5f);
        point->SetXt(i % 11 == 0 ? -0.0f : 0.0f);
        point->SetYt(0.125f);
        point->SetZt(static_cast<float>(i % 3) - 1.0f);
        ++i;
    }
}

void ReadRealFormat10(CLasFile& file) { Read(file, LasDataDir() / "las14_fmt10_pdrf10-1.4.las", 1); }

// The wave packet formats, of which no LAZ written by other software is at hand: our LAZ is the same
// bytes on 1 and 7 threads, carries the layered wave packet item, reads back to the records on either
// thread count, and goes back to the LAS the cloud itself writes.
TEST(CLasFileLaz, WritesTheWavePacketFormatsAsLazAndReadsThemBack)
{
    PLENMARK_REQUIRE_REAL_DATA();
    struct Case {
        const char* name;
        void (*load)(CLasFile&);
        // The bytes of the compressed points: another open implementation of the format writes the same
        // stream for these records, byte for byte.
        std::uint64_t compressedSize;
        std::uint64_t chunks;
    };
    const Case cases[] = {{"real format 10", ReadRealFormat10, 46743, 1},
                          {"made format 9", MakeFormat9Cloud, 3955662, 3}};
    test::CTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLasFile source;
        c.load(source);
        const test::Bytes records = test::RecordBytesOf(source);
        const fs::path one = dir.path() / "one.laz";
        const fs::path many = dir.path() / "many.laz";
        source.SetThreadCount(1);
        source.Write(one.string());
        source.SetThreadCount(7);
        source.Write(many.string());
        EXPECT_TRUE(test::ReadFileBytes(one) == test::ReadFileBytes(many));
        EXPECT_EQ(CompressedSize(one), c.compressedSize);

        for (const int threads : {1, 7}) {
            CLasFile reread;
            Read(reread, one, threads);
            EXPECT_TRUE(reread.IsCompressed());
            const std::vector<laz::LazItem>& items = reread.GetLazVlr().items;
            EXPECT_TRUE(std::find(items.begin(), items.end(), laz::LazItem{laz::kItemWavePacket14, 29, 3}) !=
                        items.end());
            EXPECT_EQ(test::DescribeDifference(records, test::RecordBytesOf(reread)), "") << threads;
            EXPECT_EQ(reread.GetLazChunkCount(), c.chunks);
            if (threads == 1) {
                const fs::path plain = dir.path() / "plain.las";
                reread.Write(plain.string());
                const fs::path direct = dir.path() / "direct.las";
                source.Write(direct.string());
                EXPECT_EQ(test::DescribeDifference(test::ReadFileBytes(direct), test::ReadFileBytes(plain)),
                          "");
            }
        }
    }
}

// Cut files, read on several threads: a point-wise LAZ of other software and our LAZ of format 10.
TEST(CLasFileLaz, ADamagedFileIsRefusedWithItsText)
{
    PLENMARK_REQUIRE_REAL_DATA();
    test::CTempDir dir;
    CLasFile format10;
    ReadRealFormat10(format10);
    const fs::path ours = dir.path() / "format10.laz";
    format10.Write(ours.string());
    const fs::path path = dir.path() / "cut.laz";
    for (const fs::path& whole : {DataPath("las/laz12_fmt3_autzen_trim.laz"), ours}) {
        const test::Bytes original = test::ReadFileBytes(whole);
        for (const double share : {0.2, 0.5, 0.9, 0.999}) {
            SCOPED_TRACE(whole.filename().string() + " cut at " + std::to_string(share));
            const test::Bytes cut(original.begin(),
                                  original.begin() + static_cast<std::ptrdiff_t>(original.size() * share));
            test::WriteFileBytes(path, cut);
            CLasFile file;
            try {
                Read(file, path, 4);
                ADD_FAILURE() << "a cut file was read";
            } catch (const CLasException& error) {
                EXPECT_TRUE(std::string(error.GetErrorText()).starts_with("ReadError::"))
                    << error.GetErrorText();
            }
            EXPECT_TRUE(file.GetPointList().empty());
        }
    }
}

} // namespace
} // namespace plenmark::las
