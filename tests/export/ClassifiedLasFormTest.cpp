#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "export/ClassifiedLasOutput.h"
#include "las/CLasException.h"
#include "las/LASPoints.h"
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

bool IsLegacy(int format) { return format < las::kFirstLas14PointFormat; }

// A flat field of 6 x 4 points, every field of every point set to a value of its own, gridded and all
// cells ground, so that the classification gives each point class 2 or 1.
std::unique_ptr<model::CLidarModel> Scene(int format, int versionMinor)
{
    test::CloudSpec spec;
    spec.maxX = 5.0;
    spec.maxY = 3.0;
    spec.format = format;
    spec.versionMinor = versionMinor;
    for (int x = 0; x <= 5; ++x) {
        for (int y = 0; y <= 3; ++y) {
            spec.points.push_back({static_cast<double>(x), static_cast<double>(y), 100.0 + (x == 2 ? 5 : 0)});
        }
    }
    auto model = test::MakeCloud(spec);
    for (std::size_t i = 0; i < model->GetPointList().size(); ++i) {
        las::LASPoint& p = *model->GetPointList()[i];
        const int n = static_cast<int>(i);
        p.SetIntensity(static_cast<std::uint16_t>(1000 + n));
        p.SetReturnNumber(static_cast<std::uint8_t>(n % 3 + 1));
        p.SetNumberOfReturns(3);
        p.SetScanDirectionFlag(static_cast<std::uint8_t>(n % 2));
        p.SetScanAngleRank(static_cast<std::int8_t>(n - 12));
        p.SetUserData(static_cast<std::uint8_t>(n * 3));
        p.SetPointSourceId(static_cast<std::uint16_t>(500 + n));
        p.SetGpsTime(1000.25 * n);
        p.SetRed(static_cast<std::uint16_t>(n * 257));
        p.SetGreen(static_cast<std::uint16_t>(n * 263));
        p.SetBlue(static_cast<std::uint16_t>(n * 269));
        p.SetNir(static_cast<std::uint16_t>(n * 271));
    }
    model::GridLowestPoints(*model, 1.0);
    model->m_filter.m_classes.assign(model->m_xyzGrid.rows(), model->m_xyzGrid.cols(), 2);
    EXPECT_NO_THROW(model::ClassifyPoints(*model, 0.25));
    return model;
}

// The point records of a file image, without the header and the VLRs.
Bytes RecordBytes(const Bytes& image)
{
    const las::test::PointRecords records = las::test::RecordsOf(image);
    return Bytes(image.begin() + static_cast<std::ptrdiff_t>(records.offset),
                 image.begin() + static_cast<std::ptrdiff_t>(records.End()));
}

struct FormCase {
    const char* name;
    int format;
    int versionMinor;
    int toFormat;
    int toMinor;
    const char* extension;
    // Back in the cloud's own form, the records are those of the plain classified cloud: the target
    // holds every field the scene sets.
    bool exactBack;
};

const FormCase kFormCases[] = {
    {"1.2 format 3 as 1.4 format 7", 3, 2, 7, 4, ".las", true},
    {"1.2 format 3 as 1.4 format 8, compressed", 3, 2, 8, 4, ".laz", true},
    {"1.2 format 1 as 1.4 format 6, compressed", 1, 2, 6, 4, ".laz", true},
    {"1.4 format 7 as 1.2 format 3", 7, 4, 3, 2, ".las", true},
    {"1.4 format 6 as 1.4 format 1", 6, 4, 1, 4, ".las", true},
    {"1.2 format 0 as 1.3 format 1", 0, 2, 1, 3, ".las", true},
    {"1.2 format 3 as 1.2 format 0", 3, 2, 0, 2, ".las", false},
    {"1.4 format 8 as 1.3 format 1, compressed", 8, 4, 1, 3, ".laz", false},
};

TEST(WriteClassifiedLasInAForm, EachFormReadsBackWithThePointsAndTheirClasses)
{
    for (const FormCase& form : kFormCases) {
        SCOPED_TRACE(form.name);
        auto model = Scene(form.format, form.versionMinor);
        CTempDir dir;
        const std::string path = (dir.path() / (std::string("form") + form.extension)).string();
        const std::vector<std::string> notes =
            WriteClassifiedLas(*model, path, LasForm{form.toMinor, form.toFormat}, 1);
        // The cloud keeps its own header.
        EXPECT_EQ(model->GetHeader()->pointDataFormatId, form.format);
        EXPECT_EQ(model->GetHeader()->versionMinor, form.versionMinor);

        las::CLasFile written;
        test::ReadLas(written, path);
        const las::LASHeader& header = *written.GetHeader();
        EXPECT_EQ(header.versionMinor, form.toMinor);
        EXPECT_EQ(header.pointDataFormatId, form.toFormat);
        EXPECT_EQ(header.pointDataRecordLength, las::FormatRecordLength(form.toFormat));
        EXPECT_EQ(header.headerSize, form.toMinor == 4 ? 375 : (form.toMinor == 3 ? 235 : 227));
        EXPECT_EQ(written.IsCompressed(), std::string(form.extension) == ".laz");
        ASSERT_EQ(las::PointCount(header), 24u);
        EXPECT_EQ(test::HeaderAgainstPoints(written), "");
        const auto has = [](int format, int las::LASPointLayout::*group) {
            return las::kPointLayouts[format].*group >= 0;
        };
        const bool gps = has(form.format, &las::LASPointLayout::gpsTimeOffset) &&
                         has(form.toFormat, &las::LASPointLayout::gpsTimeOffset);
        const bool colour = has(form.format, &las::LASPointLayout::colourOffset) &&
                            has(form.toFormat, &las::LASPointLayout::colourOffset);
        int mismatches = 0;
        for (std::size_t i = 0; i < 24; ++i) {
            const las::LASPoint& p = *model->GetPointList()[i];
            const las::LASPoint& q = *written.GetPointList()[i];
            const int classOf = p.GetClassification() & (IsLegacy(form.format) ? 0x1F : 0xFF);
            mismatches += q.GetX() != p.GetX() || q.GetY() != p.GetY() || q.GetZ() != p.GetZ() ||
                          (q.GetClassification() & (IsLegacy(form.toFormat) ? 0x1F : 0xFF)) != classOf ||
                          q.GetIntensity() != p.GetIntensity() ||
                          q.GetReturnNumber() != p.GetReturnNumber() ||
                          q.GetScanAngleRank() != p.GetScanAngleRank() ||
                          q.GetPointSourceId() != p.GetPointSourceId() ||
                          q.GetGpsTimeBits() != (gps ? p.GetGpsTimeBits() : 0) ||
                          q.GetRed() != (colour ? p.GetRed() : 0);
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(notes.empty(), form.exactBack) << (notes.empty() ? "" : notes.front());

        if (form.exactBack) {
            const std::string back = (dir.path() / "back.las").string();
            // Back it says what the trip added and it drops (the NIR of format 8, the GPS time of 1).
            WriteClassifiedLas(written, back, LasForm{form.versionMinor, form.format}, 1);
            ASSERT_TRUE(WriteClassifiedLas(*model, (dir.path() / "own.las").string()));
            EXPECT_EQ(
                las::test::DescribeDifference(RecordBytes(las::test::ReadFileBytes(dir.path() / "own.las")),
                                              RecordBytes(las::test::ReadFileBytes(back))),
                "");
        }
    }
}

TEST(WriteClassifiedLasInAForm, EveryThreadCountWritesTheSameBytes)
{
    for (const char* extension : {".las", ".laz"}) {
        SCOPED_TRACE(extension);
        auto model = Scene(3, 2);
        CTempDir dir;
        std::vector<Bytes> images;
        for (const int threads : {1, 2, 7}) {
            const auto path = dir.path() / ("t" + std::to_string(threads) + extension);
            model->SetThreadCount(threads);
            WriteClassifiedLas(*model, path.string(), LasForm{4, 8}, threads);
            images.push_back(las::test::ReadFileBytes(path));
        }
        EXPECT_EQ(las::test::DescribeDifference(images[0], images[1]), "");
        EXPECT_EQ(las::test::DescribeDifference(images[0], images[2]), "");
    }
}

TEST(WriteClassifiedLasInAForm, TheCloudsOwnFormWritesWhatThePlainWriteWrites)
{
    for (const LasForm& form :
         {LasForm{}, LasForm{2, std::nullopt}, LasForm{std::nullopt, 3}, LasForm{2, 3}}) {
        auto model = Scene(3, 2);
        CTempDir dir;
        ASSERT_TRUE(WriteClassifiedLas(*model, (dir.path() / "plain.las").string()));
        EXPECT_TRUE(WriteClassifiedLas(*model, (dir.path() / "form.las").string(), form, 3).empty());
        EXPECT_EQ(las::test::DescribeDifference(las::test::ReadFileBytes(dir.path() / "plain.las"),
                                                las::test::ReadFileBytes(dir.path() / "form.las")),
                  "");
    }
}

TEST(WriteClassifiedLasInAForm, WhatCantBeKeptIsRefusedBeforeTheTargetChanges)
{
    // A 1.4 class a legacy format can't hold, on the 7th point: the existing target stays as it was.
    auto model = Scene(6, 4);
    model->GetPointList()[6]->SetClassification(40);
    CTempDir dir;
    const auto path = dir.path() / "out.las";
    las::test::WriteFileBytes(path, las::test::AsBytes("before"));
    try {
        WriteClassifiedLas(*model, path.string(), LasForm{2, 1}, 3);
        ADD_FAILURE() << "class 40 was written in format 1";
    } catch (const las::CLasException& error) {
        EXPECT_STREQ(error.GetFixedText(), las::kConvertFormatError);
        EXPECT_EQ(error.GetContext(),
                  "point 7: a point of class 40: point formats 0 to 5 hold classes 0 to 31");
    }
    EXPECT_EQ(las::test::AsString(las::test::ReadFileBytes(path)), "before");
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"out.las"});
    EXPECT_EQ(model->GetHeader()->pointDataFormatId, 6);

    // A form the version can't hold, refused on the header alone.
    EXPECT_THROW(PlanLasForm(*model->GetHeader(), LasForm{3, std::nullopt}), las::CLasException);
    EXPECT_THROW(PlanLasForm(*Scene(5, 3)->GetHeader(), LasForm{std::nullopt, 3}), las::CLasException);
    EXPECT_FALSE(PlanLasForm(*model->GetHeader(), LasForm{4, 6}).changed);
}

TEST(WriteClassifiedLasInAForm, RealFilesKeepTheirExtraBytesAndWavePackets)
{
    PLENMARK_REQUIRE_REAL_DATA();
    struct RealCase {
        const char* name;
        LasForm there;
        const char* extension;
        const char* note; // a part of the one note expected, or "" for none
    };
    const RealCase cases[] = {
        {"las12_fmt3_extrabytes_rl61.las", {4, 7}, ".laz", ""},
        {"las14_fmt3_extrabytes_rl61.las", {2, 3}, ".las", ""},
        {"las13_fmt5_pdrf5-1.3_rl67.las", {4, 10}, ".las", ""},
        {"las14_fmt6_1_4_w_evlr.las", {4, 1}, ".las", "overlap"},
        {"las14_fmt7_autzen-bmx-2010.las", {4, 3}, ".laz", ""},
    };
    for (const RealCase& real : cases) {
        SCOPED_TRACE(real.name);
        const std::string input = test::DataDir() + "/" + real.name;
        model::CLidarModel model;
        model::LoadLas(model, input);
        ASSERT_NO_THROW(model::FilterSurface(model, 50.0, 0.05, 0.15));
        ASSERT_NO_THROW(model::ClassifyPoints(model, 0.25));
        CTempDir dir;
        const std::string path = (dir.path() / (std::string("there") + real.extension)).string();
        const std::vector<std::string> notes = WriteClassifiedLas(model, path, real.there, 4);
        if (std::string(real.note).empty()) {
            EXPECT_TRUE(notes.empty()) << notes.front();
        } else {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_NE(notes[0].find(real.note), std::string::npos) << notes[0];
        }
        las::CLasFile written;
        test::ReadLas(written, path);
        ASSERT_EQ(las::PointCount(*written.GetHeader()), model.GetPointList().size());
        EXPECT_EQ(written.GetExtraBytesPerPoint(), model.GetExtraBytesPerPoint());
        EXPECT_TRUE(written.GetExtraPointBytes() == model.GetExtraPointBytes());
        EXPECT_EQ(written.GetVlrCount(),
                  model.GetVlrCount() - (model.IsCompressed() ? 1 : 0) + (written.IsCompressed() ? 1 : 0));
        EXPECT_EQ(test::HeaderAgainstPoints(written), "");
        int mismatches = 0;
        for (std::size_t i = 0; i < model.GetPointList().size(); ++i) {
            const las::LASPoint& p = *model.GetPointList()[i];
            const las::LASPoint& q = *written.GetPointList()[i];
            mismatches += q.GetX() != p.GetX() || q.GetZ() != p.GetZ() ||
                          q.GetWaveformOffset() != p.GetWaveformOffset() ||
                          q.GetWaveformSize() != p.GetWaveformSize() ||
                          q.GetGpsTimeBits() != p.GetGpsTimeBits();
        }
        EXPECT_EQ(mismatches, 0);
    }
}

} // namespace
} // namespace plenmark::output
