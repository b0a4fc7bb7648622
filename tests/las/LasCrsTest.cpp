#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "las/CLasFile.h"
#include "las/LasCrs.h"
#include "support/LasTestSupport.h"
#include "support/RealData.h"

namespace plenmark::las {
namespace {

using test::Bytes;

// The name is relative to PLENMARK_DATA_DIR. ReadCrs works on what the two reads left in the
// CLasFile, so both must come before it.
CrsInfo CrsOfFile(const std::string& name)
{
    CLasFile file;
    file.SetFileName(std::string(PLENMARK_DATA_DIR) + "/" + name);
    file.ReadHeader();
    file.ReadVLRs();
    return ReadCrs(file);
}

// One VLR for a file image: user id, record id and payload.
struct Vlr {
    std::string userId;
    std::uint16_t recordId = 0;
    Bytes payload;
};

// A LAS 1.minor image of no points whose VLRs are the given ones, read back as ReadCrs sees it.
CrsInfo CrsOfVlrs(int minor, const std::vector<Vlr>& vlrs)
{
    // BuildLas is given payload sizes only, so it lays out VLRs of the right length and the loop
    // further down writes the ids and payloads over them.
    std::vector<int> sizes;
    for (const Vlr& vlr : vlrs) {
        sizes.push_back(static_cast<int>(vlr.payload.size()));
    }
    Bytes image = test::BuildLas(test::LasSpec().Minor(minor).Points(0).Vlrs(sizes));
    // The first VLR starts where the header ends; taking that offset from the image keeps it right
    // for each minor version, as their headers differ in length.
    std::size_t at = test::GetU16(image, test::kHeaderSizeAt);
    for (const Vlr& vlr : vlrs) {
        // In the 54-byte VLR header the user id stands at 2 and the record id at 18. An id longer
        // than the 16 bytes between them would run into the record id.
        std::copy(vlr.userId.begin(), vlr.userId.end(), image.begin() + at + 2);
        test::PutU16(image, at + 18, vlr.recordId);
        std::copy(vlr.payload.begin(), vlr.payload.end(), image.begin() + at + 54);
        at += 54 + vlr.payload.size();
    }
    std::istringstream in(test::AsString(image));
    CLasFile file;
    file.ReadHeader(in);
    file.ReadVLRs(in);
    return ReadCrs(file);
}

// Two bytes for each value, so Shorts({1, 1}) is 4 bytes, half of the four-short header a
// GeoKeyDirectory begins with.
Bytes Shorts(const std::vector<std::uint16_t>& values)
{
    Bytes bytes(values.size() * 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        test::PutU16(bytes, 2 * i, values[i]);
    }
    return bytes;
}

TEST(ReadCrs, RealFiles)
{
    PLENMARK_REQUIRE_REAL_DATA();
    struct Case {
        const char* file;
        CrsInfo::Kind kind;
        std::size_t keys; // GeoKeys: number of keys in the directory
        std::size_t doubles;
        const char* textStart; // start of the WKT or of the GeoAsciiParams
    };
    using Kind = CrsInfo::Kind;
    const Case cases[] = {
        {"las12_fmt3_autzen_trim.las", Kind::GeoKeys, 21, 9, "NAD_1983_HARN_Lambert_Conformal_Conic|"},
        {"las12_fmt1_srs_vertcs_gap220.las", Kind::GeoKeys, 8, 5, "North American Vertical Datum of 1988|"},
        {"las12_fmt3_certainty3d-color-utm-feet-navd88.las", Kind::GeoKeys, 5, 0, "NAVD88 via Geoid09;"},
        {"las12_fmt0_epsg_4326_gap377.las", Kind::GeoKeys, 7, 2, "WGS 84|"},
        {"las12_fmt1_Topography.las", Kind::GeoKeys, 1, 0, ""},
        {"las14_fmt6_test1_4.las", Kind::Wkt, 0, 0, "PROJCS[\"NAD83(HARN) / New Mexico Central (ftUS)\""},
        {"las14_fmt7_autzen-bmx-2010.las", Kind::Wkt, 0, 0, "COMPD_CS["},
        {"las12_fmt3_simple.las", Kind::None, 0, 0, ""},
        {"las10_fmt1_nocrs.las", Kind::None, 0, 0, ""},
        {"las14_fmt3_extrabytes_rl61.las", Kind::None, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const CrsInfo crs = CrsOfFile(c.file);
        ASSERT_EQ(crs.kind, c.kind);
        EXPECT_EQ(crs.HasCrs(), c.kind != Kind::None);
        if (c.kind == Kind::GeoKeys) {
            ASSERT_GE(crs.geoKeyDirectory.size(), 4u);
            EXPECT_EQ(crs.geoKeyDirectory[0], 1); // directory version
            EXPECT_EQ(crs.geoKeyDirectory[3], c.keys);
            EXPECT_EQ(crs.geoKeyDirectory.size(), 4 + 4 * c.keys);
            EXPECT_EQ(crs.geoDoubleParams.size(), c.doubles);
            EXPECT_EQ(crs.geoAsciiParams.rfind(c.textStart, 0), 0u) << crs.geoAsciiParams;
            EXPECT_TRUE(crs.wkt.empty());
        }
        if (c.kind == Kind::Wkt) {
            EXPECT_EQ(crs.wkt.rfind(c.textStart, 0), 0u) << crs.wkt.substr(0, 80);
            EXPECT_EQ(crs.wkt.find('\0'), std::string::npos);
            EXPECT_TRUE(crs.geoKeyDirectory.empty());
        }
    }
}

TEST(ReadCrs, KeyValuesAndDoublesAsStored)
{
    PLENMARK_REQUIRE_REAL_DATA();
    // srs_vertcs: WGS 84 / UTM 17N (3072 = 32617) with the vertical CRS NAVD88 (4096 = 5703).
    const CrsInfo crs = CrsOfFile("las12_fmt1_srs_vertcs_gap220.las");
    ASSERT_EQ(crs.geoKeyDirectory.size(), 36u);
    EXPECT_EQ(crs.geoKeyDirectory[4 + 4 * 2], 3072);
    EXPECT_EQ(crs.geoKeyDirectory[4 + 4 * 2 + 3], 32617);
    EXPECT_EQ(crs.geoKeyDirectory[4 + 4 * 4], 4096);
    EXPECT_EQ(crs.geoKeyDirectory[4 + 4 * 4 + 3], 5703);
    const CrsInfo autzen = CrsOfFile("las12_fmt3_autzen_trim.las");
    ASSERT_EQ(autzen.geoDoubleParams.size(), 9u);
    EXPECT_EQ(autzen.geoDoubleParams[0], 41.75);
    EXPECT_EQ(autzen.geoDoubleParams[7], 6378137.0);
}

TEST(ReadCrs, ChoiceBetweenRecordsAndDamagedRecords)
{
    // The header has a key count of 1 in its fourth short, then comes the one key: id 3072,
    // location 0, count 1, value 32617. Location 0 means that the value stands in the entry
    // itself.
    const Bytes keys = Shorts({1, 1, 0, 1, 3072, 0, 1, 32617});
    const Bytes wkt = test::AsBytes(std::string("GEOGCS[\"x\"]") + '\0' + "junk");
    const Vlr keyVlr{kProjectionUserId, kGeoKeyDirectoryRecord, keys};
    const Vlr wktVlr{kProjectionUserId, kOgcWktRecord, wkt};
    using Kind = CrsInfo::Kind;
    struct Case {
        const char* name;
        int minor;
        std::vector<Vlr> vlrs;
        Kind kind;
        const char* ignored; // start of the note, "" for none
    };
    // In the first two cases the record that should lose comes first in the file, so a choice by
    // file order would fail both.
    const Case cases[] = {
        {"1.2 takes the GeoKeys before a WKT", 2, {wktVlr, keyVlr}, Kind::GeoKeys, ""},
        {"1.4 takes the WKT before GeoKeys", 4, {keyVlr, wktVlr}, Kind::Wkt, ""},
        {"1.2 falls back on a WKT", 2, {wktVlr}, Kind::Wkt, ""},
        {"1.4 falls back on GeoKeys", 4, {keyVlr}, Kind::GeoKeys, ""},
        {"another user id does not count", 2, {{"LASF_Spec", kGeoKeyDirectoryRecord, keys}}, Kind::None, ""},
        {"directory shorter than its header",
         2,
         {{kProjectionUserId, kGeoKeyDirectoryRecord, Shorts({1, 1})}},
         Kind::None,
         "the GeoKeyDirectory record is shorter"},
        {"directory of no keys",
         2,
         {{kProjectionUserId, kGeoKeyDirectoryRecord, Shorts({1, 1, 0, 0})}},
         Kind::None,
         "the GeoKeyDirectory record holds no keys"},
        {"directory counting more keys than it holds",
         2,
         {{kProjectionUserId, kGeoKeyDirectoryRecord, Shorts({1, 1, 0, 2, 3072, 0, 1, 32617})}},
         Kind::None,
         "the GeoKeyDirectory record counts 2 keys but holds only 1"},
        {"a damaged directory falls back on the WKT",
         2,
         {{kProjectionUserId, kGeoKeyDirectoryRecord, Shorts({1, 1, 0, 0})}, wktVlr},
         Kind::Wkt,
         ""},
        {"empty WKT",
         4,
         {{kProjectionUserId, kOgcWktRecord, Bytes{0}}},
         Kind::None,
         "the WKT record is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CrsInfo crs = CrsOfVlrs(c.minor, c.vlrs);
        EXPECT_EQ(crs.kind, c.kind);
        EXPECT_EQ(crs.ignored.rfind(c.ignored, 0), 0u) << crs.ignored;
        if (c.kind == Kind::Wkt) {
            EXPECT_EQ(crs.wkt, "GEOGCS[\"x\"]");
        }
        // Each damaged directory in the table expects another kind, so GeoKeys here means the one
        // good directory, copied whole with its header.
        if (c.kind == Kind::GeoKeys) {
            EXPECT_EQ(crs.geoKeyDirectory, (std::vector<std::uint16_t>{1, 1, 0, 1, 3072, 0, 1, 32617}));
        }
    }
}

// A file of three points whose VLRs are another user's record and the GeoKeys, then two padding bytes.
struct AssignCase {
    const char* name;
    int minor;
    CrsInfo assigned;
    bool wktBit;
};

TEST(AssignCrs, ReplacesTheProjectionRecordsAndKeepsTheRest)
{
    CrsInfo keys;
    keys.kind = CrsInfo::Kind::GeoKeys;
    keys.geoKeyDirectory = {1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 28992};
    keys.geoDoubleParams = {0.5, 2.25};
    keys.geoAsciiParams = "Amersfoort / RD New|";
    CrsInfo wkt;
    wkt.kind = CrsInfo::Kind::Wkt;
    wkt.wkt = "PROJCS[\"Amersfoort / RD New\"]";
    const AssignCase cases[] = {
        {"1.2 with GeoKeys", 2, keys, false},   {"1.0 with GeoKeys", 0, keys, false},
        {"1.4 with WKT", 4, wkt, true},         {"1.4 with GeoKeys", 4, keys, false},
        {"1.2 with none", 2, CrsInfo{}, false},
    };
    const Bytes otherPayload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Bytes oldKeys = Shorts({1, 1, 0, 1, 3072, 0, 1, 32617});
    for (const AssignCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::LasSpec spec = test::LasSpec().Minor(c.minor).Vlrs({10, static_cast<int>(oldKeys.size())});
        spec.afterVlrs = {0xAB, 0xCD};
        Bytes image = test::BuildLas(spec);
        const std::size_t first = test::GetU16(image, test::kHeaderSizeAt);
        std::copy_n("LASF_Spec", 9, image.begin() + first + 2);
        test::PutU16(image, first + 18, 4);
        std::copy(otherPayload.begin(), otherPayload.end(), image.begin() + first + 54);
        const std::size_t second = first + 54 + otherPayload.size();
        std::copy_n(kProjectionUserId, 15, image.begin() + second + 2);
        test::PutU16(image, second + 18, kGeoKeyDirectoryRecord);
        std::copy(oldKeys.begin(), oldKeys.end(), image.begin() + second + 54);

        CLasFile file;
        std::istringstream in(test::AsString(image));
        file.ReadHeader(in);
        file.ReadVLRs(in);
        file.ReadPoints(in);
        AssignCrs(file, c.assigned);
        std::ostringstream out;
        file.Write(out);

        const Bytes written = test::AsBytes(out.str());
        std::istringstream back(out.str());
        CLasFile reread;
        reread.ReadHeader(back);
        reread.ReadVLRs(back);
        const CrsInfo crs = ReadCrs(reread);
        EXPECT_EQ(crs, c.assigned);
        EXPECT_EQ((reread.GetHeader()->globalEncoding & kWktGlobalEncodingBit) != 0, c.wktBit);
        ASSERT_GE(reread.GetVlrCount(), 1u);
        const LASVlrHeader other = reread.GetVlr(0);
        EXPECT_EQ(other.userId, "LASF_Spec");
        const Bytes& block = reread.GetVlrBlock();
        EXPECT_TRUE(std::equal(otherPayload.begin(), otherPayload.end(), block.begin() + 54));
        // The padding after the chain and every point record stay, right before the points.
        const std::size_t points = reread.GetHeader()->offsetToPointData;
        const std::size_t oldPoints = test::GetU32(image, test::kOffsetToPointsAt);
        ASSERT_EQ(written.size() - points, image.size() - oldPoints);
        EXPECT_TRUE(std::equal(written.begin() + points - 2, written.end(), image.begin() + oldPoints - 2));
    }
}

} // namespace
} // namespace plenmark::las
