#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "export/ClassifiedLasOutput.h"
#include "model/CLidarModel.h"
#include "model/CoreOperations.h"
#include "model/Gridding.h"
#include "support/LasTestSupport.h"
#include "support/ModelTestSupport.h"
#include "support/RealData.h"

namespace plenmark::output {
namespace {

using las::test::Bytes;
using las::test::CTempDir;

// Classify in LAS File after Load and Filter with the page's defaults: the point classification, then
// the write.
Bytes ClassifyAndWrite(model::CLidarModel& model, const std::filesystem::path& path)
{
    EXPECT_NO_THROW(model::ClassifyPoints(model, 0.25));
    EXPECT_TRUE(WriteClassifiedLas(model, path.string()));
    return las::test::ReadFileBytes(path);
}

TEST(WriteClassifiedLas, RealFilesComeBackWithOnlyTheirClassificationBytesChanged)
{
    PLENMARK_REQUIRE_REAL_DATA();
    // A 1.0 file with the start-of-data signature, bytes between header and points without VLRs,
    // format 5 records with extra bytes, and 1.4 files of formats 6 (with an EVLR after the points) and 7.
    for (const char* name :
         {"las10_fmt1_Example.las", "las12_fmt3_autzen-thin_novlr_gap108.las",
          "las13_fmt5_pdrf5-1.3_rl67.las", "las14_fmt6_1_4_w_evlr.las", "las14_fmt7_autzen-bmx-2010.las"}) {
        SCOPED_TRACE(name);
        const std::string input = test::DataDir() + "/" + name;
        CTempDir dir;
        model::CLidarModel model;
        model::LoadLas(model, input);
        ASSERT_NO_THROW(model::FilterSurface(model, 50.0, 0.05, 0.15));
        const Bytes first = ClassifyAndWrite(model, dir.path() / "first_OUT.las");

        EXPECT_EQ(las::test::DifferenceBesidesClassification(las::test::ReadFileBytes(input), first), "");
        Bytes classes;
        for (const las::LASPoint* point : model.GetPointList()) {
            EXPECT_TRUE(point->GetClassification() == 1 || point->GetClassification() == 2);
            classes.push_back(point->GetClassification());
        }
        EXPECT_EQ(las::test::DescribeDifference(classes, las::test::ClassificationBytes(first)), "");
        // The command run again with the same parameters writes the same file.
        EXPECT_EQ(
            las::test::DescribeDifference(first, ClassifyAndWrite(model, dir.path() / "second_OUT.las")), "");
    }
}

TEST(WriteClassifiedLas, TheWholeClassificationByteIsReplaced)
{
    // A flat field of 6 x 4 points, one per cell of size 1, all ground; point 9 lies on it, point 13 is
    // raised 5 above it after gridding, so that the DTM stays flat.
    test::CloudSpec spec;
    spec.maxX = 5.0;
    spec.maxY = 3.0;
    for (int x = 0; x <= 5; ++x) {
        for (int y = 0; y <= 3; ++y) {
            spec.points.push_back({static_cast<double>(x), static_cast<double>(y), 100.0});
        }
    }
    auto model = test::MakeCloud(spec);
    model::GridLowestPoints(*model, 1.0);
    model->m_filter.m_classes.assign(model->m_xyzGrid.rows(), model->m_xyzGrid.cols(), 2);
    las::LASPoint& synthetic = *model->GetPointList()[9];
    las::LASPoint& withheld = *model->GetPointList()[13];
    synthetic.SetClassification(0x22); // ground, synthetic
    withheld.SetClassification(0x89);  // class 9, withheld
    withheld.SetZ(withheld.GetZ() + static_cast<std::int32_t>(std::lround(5.0 / spec.scale)));

    CTempDir dir;
    const Bytes classes =
        las::test::ClassificationBytes(ClassifyAndWrite(*model, dir.path() / "flat_OUT.las"));
    ASSERT_EQ(classes.size(), 24u);
    EXPECT_EQ(classes[9], 0x02);
    EXPECT_EQ(classes[13], 0x01);
}

// In the 1.4 formats the class has a byte of its own: the classification writes it and leaves the
// flags of byte 15 (synthetic, key-point, withheld, overlap, scanner channel, scan direction, edge) as
// they were.
TEST(WriteClassifiedLas, The14FormatsKeepTheirFlags)
{
    test::CloudSpec spec;
    spec.maxX = 5.0;
    spec.maxY = 3.0;
    spec.format = 6;
    spec.versionMinor = 4;
    for (int x = 0; x <= 5; ++x) {
        for (int y = 0; y <= 3; ++y) {
            spec.points.push_back({static_cast<double>(x), static_cast<double>(y), 100.0});
        }
    }
    auto model = test::MakeCloud(spec);
    model::GridLowestPoints(*model, 1.0);
    model->m_filter.m_classes.assign(model->m_xyzGrid.rows(), model->m_xyzGrid.cols(), 2);
    std::vector<std::uint8_t> flags;
    for (std::size_t i = 0; i < model->GetPointList().size(); ++i) {
        las::LASPoint& point = *model->GetPointList()[i];
        point.GetRecordBytes()[15] = static_cast<std::uint8_t>(i * 11);
        point.SetClassification(static_cast<std::uint8_t>(40 + i));
        flags.push_back(point.GetRecordBytes()[15]);
    }

    CTempDir dir;
    const Bytes written = ClassifyAndWrite(*model, dir.path() / "flat_OUT.las");
    const las::test::PointRecords records = las::test::RecordsOf(written);
    ASSERT_EQ(records.count, 24u);
    EXPECT_EQ(records.length, 30u);
    for (std::size_t i = 0; i < records.count; ++i) {
        EXPECT_EQ(written[records.offset + i * records.length + 15], flags[i]) << "point " << i;
        EXPECT_EQ(written[records.offset + i * records.length + 16], 2) << "point " << i;
    }
}

TEST(WriteClassifiedLas, WithoutPointsNothingIsWritten)
{
    CTempDir dir;
    model::CLidarModel model;
    EXPECT_FALSE(WriteClassifiedLas(model, (dir.path() / "none_OUT.las").string()));
    EXPECT_TRUE(dir.Files().empty());
}

} // namespace
} // namespace plenmark::output
