#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include "las/CLasException.h"
#include "las/CLasFile.h"
#include "las/LASPoints.h"
#include "support/LasTestSupport.h"
#include "synth/SyntheticLas.h"

namespace plenmark::las {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::DescribeDifference;
using test::ReadFileBytes;

void Read(CLasFile& file, const fs::path& path, int threads)
{
    test::ReadFromPath(file, path.string(), threads);
}

// The synthetic scene in the version and format asked for. The wave packet formats of 1.4, which the
// scene does not make, take the records of the format they extend (6 for 9, 8 for 10) followed by
// wave packet bytes of a fixed pattern.
void MakeCloud(int versionMinor, int format, std::uint64_t points, CLasFile& file)
{
    const int base = format == 9 ? 6 : format == 10 ? 8 : format;
    synth::SyntheticLasOptions options;
    options.scene.points = points;
    options.scene.seed = static_cast<std::uint64_t>(format) + 1;
    options.format = base;
    options.versionMinor = versionMinor;
    synth::BuildSyntheticCloud(options, file);
    if (base == format) {
        return;
    }
    LASHeader header = *file.GetHeader();
    header.pointDataFormatId = static_cast<std::uint8_t>(format);
    header.pointDataRecordLength = static_cast<std::uint16_t>(FormatRecordLength(format));
    CPointBlock block = CPointBlock::Create(format, points);
    const std::size_t baseLength = static_cast<std::size_t>(FormatRecordLength(base));
    for (std::size_t i = 0; i < points; ++i) {
        std::uint8_t* record = block.GetPoint(i)->GetRecordBytes();
        std::memcpy(record, file.GetPointList()[i]->GetRecordBytes(), baseLength);
        for (std::size_t b = baseLength; b < header.pointDataRecordLength; ++b) {
            record[b] = static_cast<std::uint8_t>((i * 31 + b * 7) % 251);
        }
    }
    file.Clear();
    file.SetHeader(header);
    file.SetPoints(std::move(block));
}

// LAZ of every version and format from clouds the project makes, so that the compressed reader and
// writer are tested without any file of other software: the same bytes on 1 and 7 threads, more than
// one chunk, the records back on either thread count, the LAS written from the LAZ equal to the LAS
// written from the cloud, and a cut file refused.
TEST(CLasFileLaz, MadeCloudsOfEveryVersionAndFormatRoundTrip)
{
    struct Case {
        const char* name;
        int versionMinor;
        int format;
    };
    const Case cases[] = {
        {"1.0 format 0", 0, 0}, {"1.1 format 1", 1, 1}, {"1.2 format 2", 2, 2},   {"1.2 format 3", 2, 3},
        {"1.3 format 4", 3, 4}, {"1.3 format 5", 3, 5}, {"1.4 format 6", 4, 6},   {"1.4 format 7", 4, 7},
        {"1.4 format 8", 4, 8}, {"1.4 format 9", 4, 9}, {"1.4 format 10", 4, 10},
    };
    // Past the 50 000 points of one chunk.
    constexpr std::uint64_t kPoints = 60'000;
    test::CTempDir dir;
    const fs::path one = dir.path() / "one.laz";
    const fs::path many = dir.path() / "many.laz";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLasFile cloud;
        MakeCloud(c.versionMinor, c.format, kPoints, cloud);
        const Bytes records = test::RecordBytesOf(cloud);
        cloud.SetThreadCount(1);
        cloud.Write(one.string());
        cloud.SetThreadCount(7);
        cloud.Write(many.string());
        const Bytes laz = ReadFileBytes(one);
        EXPECT_TRUE(laz == ReadFileBytes(many));
        EXPECT_EQ(laz[test::kFormatAt], 0x80 | c.format);

        for (const int threads : {1, 3}) {
            CLasFile reread;
            Read(reread, one, threads);
            EXPECT_TRUE(reread.IsCompressed());
            EXPECT_GT(reread.GetLazChunkCount(), 1u);
            EXPECT_EQ(reread.GetHeader()->versionMinor, c.versionMinor);
            EXPECT_EQ(PointCount(*reread.GetHeader()), kPoints);
            EXPECT_EQ(DescribeDifference(records, test::RecordBytesOf(reread)), "") << threads;
            if (threads == 1) {
                reread.Write((dir.path() / "from-laz.las").string());
                cloud.Write((dir.path() / "direct.las").string());
                Bytes direct = ReadFileBytes(dir.path() / "direct.las");
                if (c.versionMinor == 0) {
                    // A cloud made in memory has no bytes of its own after its 227-byte header: its LAS gets
                    // the 1.0 start-of-point-data signature there, its LAZ zeros.
                    direct[227] = direct[228] = 0;
                }
                EXPECT_EQ(DescribeDifference(direct, ReadFileBytes(dir.path() / "from-laz.las")), "");
            }
        }

        const fs::path cut = dir.path() / "cut.laz";
        test::WriteFileBytes(cut,
                             Bytes(laz.begin(), laz.begin() + static_cast<std::ptrdiff_t>(laz.size() / 2)));
        CLasFile damaged;
        try {
            Read(damaged, cut, 4);
            ADD_FAILURE() << "a cut file was read";
        } catch (const CLasException& error) {
            EXPECT_TRUE(std::string(error.GetErrorText()).starts_with("ReadError::")) << error.GetErrorText();
        }
    }
}

} // namespace
} // namespace plenmark::las
