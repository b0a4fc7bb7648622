#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "las/CLasFile.h"
#include "las/FileUnits.h"
#include "las/LasCrs.h"
#include "support/RealData.h"

namespace plenmark::las {
namespace {

using U = LengthUnit;

// A GeoKeys CRS of the keys given as {id, value} pairs, inline; a key with value kInDoubles points at
// the first GeoDoubleParams value instead.
constexpr std::uint16_t kInDoubles = 0xFFFF;
CrsInfo Keys(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& keys,
             std::vector<double> doubles = {})
{
    CrsInfo crs;
    crs.kind = CrsInfo::Kind::GeoKeys;
    crs.geoKeyDirectory = {1, 1, 0, static_cast<std::uint16_t>(keys.size())};
    for (const auto& [id, value] : keys) {
        const bool inDoubles = value == kInDoubles;
        crs.geoKeyDirectory.insert(crs.geoKeyDirectory.end(),
                                   {id, static_cast<std::uint16_t>(inDoubles ? kGeoDoubleParamsRecord : 0), 1,
                                    static_cast<std::uint16_t>(inDoubles ? 0 : value)});
    }
    crs.geoDoubleParams = std::move(doubles);
    return crs;
}

CrsInfo Wkt(const std::string& text)
{
    CrsInfo crs;
    crs.kind = CrsInfo::Kind::Wkt;
    crs.wkt = text;
    return crs;
}

TEST(FileUnits, MetresPerUnitAndConversionsBothWays)
{
    EXPECT_EQ(MetresPerUnit(U::Metre), 1.0);
    EXPECT_EQ(MetresPerUnit(U::Unknown), 1.0);
    EXPECT_EQ(MetresPerUnit(U::Foot), 0.3048);
    EXPECT_DOUBLE_EQ(MetresPerUnit(U::UsSurveyFoot), 0.3048006096012192);
    // Metres stay the very same numbers: existing results are unchanged.
    for (const double v : {50.0, 0.05, 0.15, 0.25, 1e-300}) {
        EXPECT_EQ(FromMetres(v, U::Metre), v);
        EXPECT_EQ(FromMetres(v, U::Unknown), v);
    }
    EXPECT_DOUBLE_EQ(FromMetres(50.0, U::Foot), 164.04199475065616);
    EXPECT_DOUBLE_EQ(FromMetres(50.0, U::UsSurveyFoot), 164.04166666666666);
    EXPECT_DOUBLE_EQ(ToMetres(FromMetres(0.25, U::UsSurveyFoot), U::UsSurveyFoot), 0.25);
}

TEST(FileUnits, FromGeoKeysAndWkt)
{
    struct Case {
        const char* name;
        CrsInfo crs;
        FileUnits expected;
    };
    const FileUnits none;
    const FileUnits metres{U::Metre, U::Metre, false, true};
    const FileUnits feet{U::Foot, U::Foot, false, true};
    const FileUnits usFeet{U::UsSurveyFoot, U::UsSurveyFoot, false, true};
    const Case cases[] = {
        {"no CRS", CrsInfo{}, none},
        {"projected, linear units key in feet", Keys({{1024, 1}, {3072, 32767}, {3076, 9002}}), feet},
        {"the units key wins over the code's unit", Keys({{1024, 1}, {3072, 2994}, {3076, 9001}}), metres},
        {"implied by EPSG:2994 (ft)w", Keys({{1024, 1}, {3072, 2994}}), feet},
        {"implied by EPSG:2232 (US ft)w", Keys({{1024, 1}, {3072, 2232}}), usFeet},
        {"implied by EPSG:32610 (UTM, m)w", Keys({{1024, 1}, {3072, 32610}}), metres},
        {"implied by EPSG:28992 (m)w", Keys({{1024, 1}, {3072, 28992}}), metres},
        {"user-defined code, no units key",
         Keys({{1024, 1}, {3072, 32767}}),
         {U::Unknown, U::Unknown, false, true}},
        {"user-defined unit by its size",
         Keys({{1024, 1}, {3076, 32767}, {3077, kInDoubles}}, {0.3048006096012192}), usFeet},
        {"vertical units key",
         Keys({{1024, 1}, {3072, 2994}, {4099, 9001}}),
         {U::Foot, U::Metre, false, false}},
        {"vertical implied by EPSG:6360 (NAVD88 ftUS)w",
         Keys({{1024, 1}, {3072, 32610}, {4096, 6360}}),
         {U::Metre, U::UsSurveyFoot, false, false}},
        {"vertical implied by EPSG:5703 (NAVD88 m)w",
         Keys({{1024, 1}, {3072, 2994}, {4096, 5703}}),
         {U::Foot, U::Metre, false, false}},
        {"geographic", Keys({{1024, 2}, {2048, 4326}}), {U::Unknown, U::Unknown, true, false}},
        {"WKT 1 projected in US feet",
         Wkt(R"w(PROJCS["NAD83(HARN) / New Mexico Central (ftUS)",GEOGCS["NAD83(HARN)",UNIT["degree",0.0174532925199433]],)w"
             R"w(PROJECTION["Transverse_Mercator"],UNIT["US survey foot",0.3048006096012192,AUTHORITY["EPSG","9003"]],)w"
             R"w(AXIS["Easting",EAST],AXIS["Northing",NORTH]])w"),
         usFeet},
        {"WKT 1 compound: feet over metres",
         Wkt(R"w(COMPD_CS["x",PROJCS["p",GEOGCS["g",UNIT["degree",0.0174532925199433]],UNIT["foot",0.3048]],)w"
             R"w(VERT_CS["v",VERT_DATUM["d",2005],UNIT["metre",1],AXIS["Up",UP]]])w"),
         {U::Foot, U::Metre, false, false}},
        {"WKT 2 projected, unit on the axes",
         Wkt(R"w(PROJCRS["Amersfoort / RD New",BASEGEOGCRS["Amersfoort",ANGLEUNIT["degree",0.0174532925199433]],)w"
             R"w(CONVERSION["RD New",METHOD["Oblique Stereographic"]],CS[Cartesian,2],)w"
             R"w(AXIS["easting (X)",east,ORDER[1],LENGTHUNIT["metre",1]],AXIS["northing (Y)",north,ORDER[2],)w"
             R"w(LENGTHUNIT["metre",1]],ID["EPSG",28992]])w"),
         metres},
        {"WKT 2 compound: US feet over US feet",
         Wkt(R"w(COMPOUNDCRS["c",PROJCRS["p",BASEGEOGCRS["g",ANGLEUNIT["degree",0.0174532925199433]],CS[Cartesian,2],)w"
             R"w(AXIS["x",east],AXIS["y",north],LENGTHUNIT["US survey foot",0.304800609601219]],)w"
             R"w(VERTCRS["v",VDATUM["d"],CS[vertical,1],AXIS["up",up,LENGTHUNIT["US survey foot",0.304800609601219]]]])w"),
         {U::UsSurveyFoot, U::UsSurveyFoot, false, false}},
        {"WKT 2 geographic",
         Wkt(R"w(GEOGCRS["WGS 84",CS[ellipsoidal,2],ANGLEUNIT["degree",0.0174532925199433]])w"),
         {U::Unknown, U::Unknown, true, false}},
        {"WKT 2 geocentric", Wkt(R"w(GEODCRS["WGS 84",CS[Cartesian,3],LENGTHUNIT["metre",1]])w"), metres},
        {"a unit of another length",
         Wkt(R"w(PROJCS["p",UNIT["Clarke's foot",0.3047972654]])w"),
         {U::Unknown, U::Unknown, false, true}},
        {"text that is not WKT", Wkt("EPSG:2994"), none},
        {"WKT cut short", Wkt(R"w(PROJCS["p",UNIT["foot",0.3048])w"), none},
        {"a quote never closed", Wkt(R"w(PROJCS["p)w"), none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileUnits units = ReadFileUnits(c.crs);
        EXPECT_EQ(units.horizontal, c.expected.horizontal) << UnitName(units.horizontal);
        EXPECT_EQ(units.vertical, c.expected.vertical) << UnitName(units.vertical);
        EXPECT_EQ(units.geographic, c.expected.geographic);
        EXPECT_EQ(units.verticalAssumed, c.expected.verticalAssumed);
    }
}

TEST(FileUnits, DescribedForMessages)
{
    EXPECT_EQ(DescribeUnits({U::Foot, U::Foot, false, false}), "foot");
    EXPECT_EQ(DescribeUnits({U::UsSurveyFoot, U::UsSurveyFoot, false, true}),
              "US survey foot, heights taken in the same unit");
    EXPECT_EQ(DescribeUnits({U::Metre, U::UsSurveyFoot, false, false}),
              "metre horizontally, US survey foot vertically");
    EXPECT_EQ(DescribeUnits({U::Unknown, U::Unknown, true, false}),
              "degree (geographic) horizontally, unknown vertically");
}

TEST(FileUnits, DeeplyNestedWktEndsWithoutUnits)
{
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        text += "A[";
    }
    EXPECT_EQ(ReadFileUnits(Wkt(text)), FileUnits{});
}

TEST(FileUnits, RealFiles)
{
    PLENMARK_REQUIRE_REAL_DATA();
    struct Case {
        const char* file;
        FileUnits expected;
    };
    const Case cases[] = {
        {"las12_fmt3_autzen_trim.las", {U::Foot, U::Foot, false, true}},
        {"las12_fmt3_certainty3d-color-utm-feet-navd88.las",
         {U::UsSurveyFoot, U::UsSurveyFoot, false, false}},
        {"las12_fmt1_srs_vertcs_gap220.las", {U::Metre, U::Metre, false, false}},
        {"las12_fmt0_epsg_4326_gap377.las", {U::Unknown, U::Unknown, true, false}},
        {"las14_fmt6_test1_4.las", {U::UsSurveyFoot, U::UsSurveyFoot, false, true}},
        {"las14_fmt7_autzen-bmx-2010.las", {U::Metre, U::UsSurveyFoot, false, false}},
        {"las12_fmt3_simple.las", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CLasFile file;
        file.SetFileName((test::RealLasFolder() / c.file).string());
        file.ReadHeader();
        file.ReadVLRs();
        const FileUnits units = ReadFileUnits(ReadCrs(file));
        EXPECT_EQ(units.horizontal, c.expected.horizontal) << UnitName(units.horizontal);
        EXPECT_EQ(units.vertical, c.expected.vertical) << UnitName(units.vertical);
        EXPECT_EQ(units.geographic, c.expected.geographic);
        EXPECT_EQ(units.verticalAssumed, c.expected.verticalAssumed);
    }
}

} // namespace
} // namespace plenmark::las
