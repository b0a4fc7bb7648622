#include <gtest/gtest.h>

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
    file.SetThreadCount(threads);
    file.SetFileName(path.string());
    file.ReadHeader();
    file.ReadVLRs();
    file.ReadPoints();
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

TEST(CLasFileLaz, ADamagedFileIsRefusedWithItsText)
{
    const test::Bytes original = test::ReadFileBytes(DataPath("las/laz12_fmt3_autzen_trim.laz"));
    test::CTempDir dir;
    const fs::path path = dir.path() / "cut.laz";
    for (const double share : {0.2, 0.5, 0.9, 0.999}) {
        SCOPED_TRACE(share);
        const test::Bytes cut(original.begin(),
                              original.begin() + static_cast<std::ptrdiff_t>(original.size() * share));
        test::WriteFileBytes(path, cut);
        CLasFile file;
        try {
            Read(file, path, 4);
            ADD_FAILURE() << "a cut file was read";
        } catch (const CLasException& error) {
            EXPECT_TRUE(std::string(error.GetErrorText()).starts_with("ReadError::")) << error.GetErrorText();
        }
        EXPECT_TRUE(file.GetPointList().empty());
    }
}

} // namespace
} // namespace plenmark::las
