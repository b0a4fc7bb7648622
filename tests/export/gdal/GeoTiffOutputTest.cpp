#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <cpl_conv.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "export/RasterLayout.h"
#include "export/gdal/GdalCrs.h"
#include "export/gdal/GeoTiffOutput.h"
#include "grid/CCoreException.h"
#include "grid/ReplacingFile.h"
#include "las/CLasFile.h"
#include "las/LasCrs.h"
#include "model/CLidarModel.h"
#include "model/CoreOperations.h"
#include "support/LasTestSupport.h"
#include "support/RealData.h"
#include "view/DtmPicture.h"

namespace plenmark::output {
namespace {

using grid::DoubleGrid;
using grid::GridGeometry;
using las::test::CTempDir;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Lets DatasetPtr release through GDALClose, the counterpart of GDALDataset::Open, so that a test
// left early by a failed ASSERT still closes its file.
struct DatasetCloser {
    void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

// Opens a written file with GDAL, compound CRSs reported whole.
DatasetPtr Open(const std::string& path)
{
    GDALAllRegister();
    // Without this option GDAL can report a compound CRS without its vertical part, which the CRS
    // test looks for. It is set for this thread and cleared after the open, so that it does not
    // carry over into later calls. A failed open gives a null pointer, which the callers have to
    // check.
    CPLSetThreadLocalConfigOption("GTIFF_REPORT_COMPD_CS", "YES");
    DatasetPtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    CPLSetThreadLocalConfigOption("GTIFF_REPORT_COMPD_CS", nullptr);
    return dataset;
}

std::vector<float> ReadBand(GDALDataset& dataset)
{
    const int w = dataset.GetRasterXSize();
    const int h = dataset.GetRasterYSize();
    std::vector<float> values(static_cast<std::size_t>(w) * h);
    // The spacings of 0 mean tightly packed values, so pixel (px, py) lands at py * w + px, with
    // the top line first. The check is an EXPECT because a fatal assertion can't be used in a
    // function that returns a value.
    EXPECT_EQ(dataset.GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, values.data(), w, h, GDT_Float32, 0, 0,
                                                 nullptr),
              CE_None);
    return values;
}

las::CrsInfo CrsOfFile(const std::string& path)
{
    las::CLasFile file;
    file.SetFileName(path);
    // The header has to come first, as it says where the VLRs are and how many there are. The
    // points are not needed for the CRS and stay unread.
    file.ReadHeader();
    file.ReadVLRs();
    return las::ReadCrs(file);
}

std::string DataFile(const std::string& name) { return std::string(PLENMARK_DATA_DIR) + "/" + name; }

// True when b lies within one single-precision step of a.
bool WithinSingle(double a, double b)
{
    // The step is the gap from |a|, as a float, to the next larger float, so the tolerance grows
    // with the coordinate: 0.03125 at 500000.25 but 0.25 at 4100000.5. At a = 0 it is practically
    // nothing, and a NaN on either side gives false.
    const float f = static_cast<float>(a);
    return std::abs(a - b) <=
           std::nextafter(std::abs(f), std::numeric_limits<float>::infinity()) - std::abs(f);
}

// Checks a written raster against the DTM it came from: size, transform, values, no-data, pixel centres.
void ExpectRasterOf(const std::string& path, const DoubleGrid& dtm, const GridGeometry& geometry)
{
    const DatasetPtr dataset = Open(path);
    ASSERT_TRUE(dataset);
    // The first index of the grid runs along X, so its rows become the raster's width and its
    // columns the height. These checks are fatal because the loops below index by the geometry;
    // they leave only this helper, and the calling test goes on.
    ASSERT_EQ(dataset->GetRasterXSize(), geometry.rows);
    ASSERT_EQ(dataset->GetRasterYSize(), geometry.cols);
    ASSERT_EQ(dataset->GetRasterCount(), 1);
    GDALRasterBand* band = dataset->GetRasterBand(1);
    EXPECT_EQ(band->GetRasterDataType(), GDT_Float32);
    int hasNoData = 0;
    EXPECT_EQ(band->GetNoDataValue(&hasNoData), kNoDataValue);
    EXPECT_TRUE(hasNoData);

    double t[6] = {};
    ASSERT_EQ(dataset->GetGeoTransform(t), CE_None);
    EXPECT_EQ(t[0], geometry.minX);
    EXPECT_EQ(t[1], geometry.cellSize);
    EXPECT_EQ(t[2], 0.0);
    EXPECT_EQ(t[4], 0.0);
    EXPECT_EQ(t[5], -geometry.cellSize);
    // The origin of the transform is the upper left corner, so the top edge is a derived value and
    // is checked only to single precision. With Min Y 4100000.5 and 300 columns of 0.75 it lies at
    // 4100225.5, and 300 steps of -0.75 lead back to Min Y.
    EXPECT_TRUE(WithinSingle(t[3] + geometry.cols * t[5], geometry.minY)); // lower edge at Min Y

    const std::vector<float> values = ReadBand(*dataset);
    int wrong = 0;
    for (int py = 0; py < geometry.cols; ++py) {
        for (int px = 0; px < geometry.rows; ++px) {
            const int ix = px;
            const int iy = geometry.cols - 1 - py;
            const double z = dtm[ix][iy];
            // NaN and both infinities become the no-data value. So no NaN is ever expected, and
            // the comparison with != below can be exact.
            const float expected =
                std::isfinite(z) ? static_cast<float>(z) : static_cast<float>(kNoDataValue);
            const float actual = values[static_cast<std::size_t>(py) * geometry.rows + px];
            // The pixel centre as a GIS computes it, against the cell centre the text output writes.
            const double cx = t[0] + (px + 0.5) * t[1];
            const double cy = t[3] + (py + 0.5) * t[5];
            const bool centreOk = WithinSingle(grid::ToSingle(geometry.CentreX(ix)), cx) &&
                                  WithinSingle(grid::ToSingle(geometry.CentreY(iy)), cy);
            // The counter goes up for each bad pixel, but only the first five are described, so
            // that a transposed raster does not flood the log. The check after the loops still
            // gives the full number.
            if ((actual != expected || !centreOk) && ++wrong <= 5) {
                ADD_FAILURE() << "pixel " << px << ", " << py << " (cell " << ix << ", " << iy
                              << "): " << actual << " for " << z << (centreOk ? "" : ", centre off");
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(WriteDtmGeoTiff, CloudOptimizedFloatRasterOfTheCells)
{
    // Not square and not a multiple of the tile size, so that a transposition or an edge tile shows.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> height(-20.0, 2500.0);
    DoubleGrid dtm(600, 300);
    for (double& z : dtm) {
        z = height(random);
    }
    // The two corner cells land at the lower left and upper right pixel, the third inside the
    // raster. One of them is an infinity, to show that it is treated as a gap like NaN.
    dtm[0][0] = kNaN;
    dtm[599][299] = std::numeric_limits<double>::infinity();
    dtm[17][250] = kNaN;
    const GridGeometry geometry{500000.25, 4100000.5, 0.75, 600, 300};
    CTempDir dir;
    const std::string path = (dir.path() / "dtm.tif").string();

    const RasterCrs crs = WriteDtmGeoTiff(dtm, geometry, las::CrsInfo{}, path);
    EXPECT_FALSE(crs.HasCrs());
    EXPECT_EQ(crs.reason, "the cloud declares no CRS");
    // The exact list also shows that no temporary file or sidecar stays beside the raster.
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"dtm.tif"});
    ExpectRasterOf(path, dtm, geometry);

    const DatasetPtr dataset = Open(path);
    ASSERT_TRUE(dataset);
    EXPECT_EQ(dataset->GetSpatialRef(), nullptr);
    EXPECT_STREQ(dataset->GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE"), "COG");
    EXPECT_STREQ(dataset->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE"), "DEFLATE");
    EXPECT_STREQ(dataset->GetMetadataItem("PREDICTOR", "IMAGE_STRUCTURE"), "3");
    GDALRasterBand* band = dataset->GetRasterBand(1);
    int blockX = 0;
    int blockY = 0;
    band->GetBlockSize(&blockX, &blockY);
    EXPECT_EQ(blockX, kGeoTiffBlockSize);
    EXPECT_EQ(blockY, kGeoTiffBlockSize);
    ASSERT_EQ(band->GetOverviewCount(), 2); // 300 x 150, 150 x 75
    EXPECT_EQ(band->GetOverview(0)->GetXSize(), 300);
    EXPECT_EQ(band->GetOverview(1)->GetYSize(), 75);
}

TEST(WriteDtmGeoTiff, SmallAndThinRasters)
{
    struct Case {
        const char* name;
        int rows, cols;
    };
    const Case cases[] = {{"1 x 1", 1, 1}, {"1 x N", 1, 7}, {"N x 1", 9, 1}, {"all gaps", 3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoubleGrid dtm(c.rows, c.cols);
        for (int ix = 0; ix < c.rows; ++ix) {
            for (int iy = 0; iy < c.cols; ++iy) {
                // With at most 7 columns 10 * ix + iy differs from cell to cell, so that a swapped
                // index shows, as in 80.125 for cell (8, 0). The fraction 0.125 is exact in single
                // precision. The gaps hang on the name of the case, so renaming it changes the
                // data.
                dtm[ix][iy] = std::string(c.name) == "all gaps" ? kNaN : 10.0 * ix + iy + 0.125;
            }
        }
        const GridGeometry geometry{-100.0, 50.0, 2.0, c.rows, c.cols};
        CTempDir dir;
        const std::string path = (dir.path() / "small.tif").string();
        WriteDtmGeoTiff(dtm, geometry, las::CrsInfo{}, path);
        ExpectRasterOf(path, dtm, geometry);
        // The temporary dataset lives to the end of this statement, which keeps its band valid
        // while the overviews are counted.
        EXPECT_EQ(Open(path)->GetRasterBand(1)->GetOverviewCount(), 0);
    }
}

// The spatial reference of a WKT, as the test's independent reading of a file's own text.
std::unique_ptr<OGRSpatialReference> FromWkt(const std::string& wkt)
{
    auto srs = std::make_unique<OGRSpatialReference>();
    EXPECT_EQ(srs->importFromWkt(wkt.c_str()), OGRERR_NONE);
    // IsSame also compares the axis mapping. GDAL's GeoTIFF reader reports longitude or easting
    // first, so a CRS with the authority's axis order, such as EPSG 4326, would otherwise count as
    // different.
    srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return srs;
}

// The same CRS: identical for GDAL, or (where the file's WKT names its datum in another dialect) the
// same datum code, projection, parameters and units.
void ExpectSameCrs(const OGRSpatialReference& a, const OGRSpatialReference& b)
{
    if (a.IsSame(&b)) {
        return;
    }
    // GDAL returns null for a missing code or attribute, from which no std::string may be built.
    auto text = [](const char* value) { return std::string(value ? value : ""); };
    EXPECT_EQ(text(a.GetAuthorityCode("DATUM")), text(b.GetAuthorityCode("DATUM")));
    // Two missing codes would both read as empty and pass the comparison above, so one must really
    // be there.
    EXPECT_FALSE(text(a.GetAuthorityCode("DATUM")).empty());
    EXPECT_EQ(text(a.GetAttrValue("PROJECTION")), text(b.GetAttrValue("PROJECTION")));
    for (const char* parameter :
         {SRS_PP_STANDARD_PARALLEL_1, SRS_PP_STANDARD_PARALLEL_2, SRS_PP_LATITUDE_OF_ORIGIN,
          SRS_PP_CENTRAL_MERIDIAN, SRS_PP_FALSE_EASTING, SRS_PP_FALSE_NORTHING, SRS_PP_SCALE_FACTOR}) {
        // The default of -1 makes a parameter that both lack compare equal, while one that only a
        // single side has fails unless it happens to be -1 too.
        EXPECT_NEAR(a.GetNormProjParm(parameter, -1.0), b.GetNormProjParm(parameter, -1.0), 1e-6)
            << parameter;
    }
    EXPECT_NEAR(a.GetLinearUnits(), b.GetLinearUnits(), 1e-12);
    EXPECT_EQ(a.IsCompound(), b.IsCompound());
}

// The WKT VLR of a file, read from its VLR block whatever its version.
std::string WktRecordOf(const std::string& path)
{
    las::CLasFile file;
    file.SetFileName(path);
    file.ReadHeader();
    file.ReadVLRs();
    for (std::size_t i = 0; i < file.GetVlrCount(); ++i) {
        const las::LASVlrHeader vlr = file.GetVlr(i);
        if (vlr.userId == las::kProjectionUserId && vlr.recordId == las::kOgcWktRecord) {
            const auto* start =
                reinterpret_cast<const char*>(file.GetVlrBlock().data() + vlr.blockOffset + 54);
            // The text follows the 54-byte VLR header of the LAS format. It ends at its first NUL
            // or, when there is none, at the record's declared length, so that padding does not
            // get into the WKT.
            return std::string(start, std::find(start, start + vlr.recordLengthAfterHeader, '\0'));
        }
    }
    return {};
}

TEST(WriteDtmGeoTiff, CrsOfRealFilesTravels)
{
    PLENMARK_REQUIRE_REAL_DATA();
    struct Case {
        const char* file;
        const char* horizontalCode; // EPSG code of the horizontal CRS; "" when not an EPSG one
        const char* verticalCode;   // EPSG code of the vertical CRS; "" for none or a non-EPSG one
        double verticalUnit;        // metres per vertical unit; 0 when the CRS has no vertical part
        bool sameAsFileWkt;         // compare with the file's own WKT record
    };
    const double kUsFoot = 1200.0 / 3937.0;
    const Case cases[] = {
        {"las12_fmt3_autzen_trim.las", "", "", 0.0, true},
        {"las12_fmt1_srs_vertcs_gap220.las", "32617", "5703", 1.0, false},
        // GDAL recognises NAVD88 in US feet (EPSG 6360) from the vertical citation and units.
        {"las12_fmt3_certainty3d-color-utm-feet-navd88.las", "2229", "6360", kUsFoot, false},
        {"las12_fmt0_epsg_4326_gap377.las", "4326", "", 0.0, false},
        {"las14_fmt6_test1_4.las", "2903", "", 0.0, true},
        {"las14_fmt6_1_4_w_evlr.las", "2903", "", 0.0, true},
        {"las14_fmt7_autzen-bmx-2010.las", "2991", "6360", kUsFoot, true},
    };
    const DoubleGrid dtm(3, 2, 100.0);
    const GridGeometry geometry{1000.0, 2000.0, 1.0, 3, 2};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string source = DataFile(c.file);
        const las::CrsInfo crs = CrsOfFile(source);
        ASSERT_TRUE(crs.HasCrs());
        CTempDir dir;
        const std::string path = (dir.path() / "crs.tif").string();
        const RasterCrs written = WriteDtmGeoTiff(dtm, geometry, crs, path);
        ASSERT_TRUE(written.HasCrs()) << written.reason;
        EXPECT_FALSE(written.name.empty());

        const DatasetPtr dataset = Open(path);
        ASSERT_TRUE(dataset);
        const OGRSpatialReference* readBack = dataset->GetSpatialRef();
        ASSERT_NE(readBack, nullptr);
        const std::unique_ptr<OGRSpatialReference> expected = FromWkt(written.wkt);
        EXPECT_TRUE(readBack->IsSame(expected.get())) << written.wkt;
        if (c.sameAsFileWkt) {
            SCOPED_TRACE(WktRecordOf(source));
            ExpectSameCrs(*readBack, *FromWkt(WktRecordOf(source)));
        }
        const bool geographic = readBack->IsGeographic();
        const char* horizontal = readBack->GetAuthorityCode(geographic ? "GEOGCS" : "PROJCS");
        EXPECT_EQ(std::string(horizontal ? horizontal : ""), c.horizontalCode);
        EXPECT_EQ(readBack->IsCompound() != 0, c.verticalUnit != 0.0);
        if (c.verticalUnit != 0.0) {
            const char* vertical = readBack->GetAuthorityCode("VERT_CS");
            EXPECT_EQ(std::string(vertical ? vertical : ""), c.verticalCode);
            EXPECT_NEAR(readBack->GetTargetLinearUnits("VERT_CS"), c.verticalUnit, 1e-12);
        }
    }
}

TEST(WriteDtmGeoTiff, CloudsWithoutUsableCrsWriteNone)
{
    PLENMARK_REQUIRE_REAL_DATA();
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"las12_fmt3_simple.las", "the cloud declares no CRS"},
        {"las14_fmt3_extrabytes_rl61.las", "the cloud declares no CRS"},
        {"las12_fmt1_1.2-empty-geotiff-vlrs_rl34.las", "the cloud's GeoKeys define no horizontal CRS"},
    };
    const DoubleGrid dtm(2, 2, 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CTempDir dir;
        const std::string path = (dir.path() / "none.tif").string();
        const RasterCrs written =
            WriteDtmGeoTiff(dtm, GridGeometry{0.0, 0.0, 1.0, 2, 2}, CrsOfFile(DataFile(c.file)), path);
        EXPECT_FALSE(written.HasCrs());
        EXPECT_EQ(written.reason, c.reason);
        const DatasetPtr dataset = Open(path);
        ASSERT_TRUE(dataset);
        EXPECT_EQ(dataset->GetSpatialRef(), nullptr);
    }
}

TEST(WriteDtmGeoTiff, WktThatGdalCannotReadIsReportedNotWritten)
{
    las::CrsInfo crs;
    crs.kind = las::CrsInfo::Kind::Wkt;
    // The bracket is never closed, so the text can't be parsed as WKT.
    crs.wkt = "PROJCS[\"broken\"";
    const RasterCrs interpreted = InterpretCrs(crs);
    EXPECT_FALSE(interpreted.HasCrs());
    // Searching backwards from position 0 can match only at the start, so this compares the
    // beginning and leaves GDAL's own wording open.
    EXPECT_EQ(interpreted.reason.rfind("GDAL could not read the cloud's WKT", 0), 0u) << interpreted.reason;
}

TEST(WriteDtmGeoTiff, FailuresThrowGdalsMessageAndLeaveNothing)
{
    const DoubleGrid dtm(4, 3, 5.0);
    const GridGeometry geometry{0.0, 0.0, 1.0, 4, 3};
    CTempDir dir;

    // A folder that does not exist: GDAL can't create the file.
    const std::string missing = (dir.path() / "missing" / "dtm.tif").string();
    try {
        WriteDtmGeoTiff(dtm, geometry, las::CrsInfo{}, missing);
        ADD_FAILURE() << "no exception";
    } catch (const grid::CCoreException& error) {
        const std::string text = error.what();
        EXPECT_EQ(text.rfind("The GeoTIFF " + missing + " could not be written: ", 0), 0u) << text;
        EXPECT_GT(text.size(), ("The GeoTIFF " + missing + " could not be written: ").size() + 5) << text;
        // GDAL's own words name the path given, not the temporary file it was asked to create.
        EXPECT_EQ(text.find(grid::kTemporaryPrefix), std::string::npos) << text;
        EXPECT_NE(text.find(missing, ("The GeoTIFF " + missing).size()), std::string::npos) << text;
    }
    EXPECT_TRUE(dir.Files().empty());

    // A target that is a folder: the file is made, the rename fails, the temporary file goes.
    const std::filesystem::path folder = dir.path() / "taken.tif";
    std::filesystem::create_directories(folder / "inside");
    EXPECT_THROW(WriteDtmGeoTiff(dtm, geometry, las::CrsInfo{}, folder.string()), grid::CCoreException);
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"taken.tif"});

    // A refused layout writes nothing; an existing target is replaced only by a complete file.
    const std::string target = (dir.path() / "dtm.tif").string();
    std::ofstream(target) << "old";
    EXPECT_THROW(WriteDtmGeoTiff(DoubleGrid(), GridGeometry{}, las::CrsInfo{}, target), grid::CCoreException);
    EXPECT_EQ(las::test::AsString(las::test::ReadFileBytes(target)), "old");
    WriteDtmGeoTiff(dtm, geometry, las::CrsInfo{}, target);
    ExpectRasterOf(target, dtm, geometry);
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"dtm.tif", "taken.tif"}));
}

// The DTM of a real tile as the command line makes it, with its geometry.
struct RealDtm {
    model::CLidarModel model;
    GridGeometry geometry;
};

std::unique_ptr<RealDtm> MakeRealDtm(const std::string& name)
{
    // The steps depend on each other: filtering needs the loaded cloud and the generation needs
    // the filtered surface. The geometry is put together last, since the cell size and the
    // dimensions of the surface belong to the finished DTM.
    auto dtm = std::make_unique<RealDtm>();
    model::LoadLas(dtm->model, DataFile(name));
    model::FilterSurface(dtm->model, 50.0, 0.05, 0.15);
    model::GenerateDtm(dtm->model, 0.05, 0.15);
    const las::LASHeader& header = *dtm->model.GetHeader();
    dtm->geometry = {header.minX, header.minY, dtm->model.m_cellSize, dtm->model.m_surface.rows(),
                     dtm->model.m_surface.cols()};
    return dtm;
}

TEST(WriteDtmGeoTiff, RealTileMatchesTheDtmAndTheTextOutputsCentres)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const std::unique_ptr<RealDtm> dtm = MakeRealDtm("las12_fmt3_autzen_trim.las");
    CTempDir dir;
    const std::string path = (dir.path() / "autzen_DTM.tif").string();
    const RasterCrs written =
        WriteDtmGeoTiff(dtm->model.m_surface, dtm->geometry, las::ReadCrs(dtm->model), path);
    EXPECT_TRUE(written.HasCrs()) << written.reason;
    ExpectRasterOf(path, dtm->model.m_surface, dtm->geometry);

    // Where a cell has no point of its own, the text output writes its centre: the pixel's centre.
    const DatasetPtr dataset = Open(path);
    double t[6] = {};
    ASSERT_EQ(dataset->GetGeoTransform(t), CE_None);
    const model::CLidarModel& m = dtm->model;
    int gapCells = 0;
    for (int ix = 0; ix < m.m_xyzGrid.rows(); ++ix) {
        for (int iy = 0; iy < m.m_xyzGrid.cols(); ++iy) {
            if (m.m_cellPoints[ix][iy] != las::kNoPoint) {
                continue;
            }
            ++gapCells;
            const int py = m.m_xyzGrid.cols() - 1 - iy;
            ASSERT_TRUE(WithinSingle(m.m_xyzGrid[ix][iy].x, t[0] + (ix + 0.5) * t[1])) << ix << ", " << iy;
            ASSERT_TRUE(WithinSingle(m.m_xyzGrid[ix][iy].y, t[3] + (py + 0.5) * t[5])) << ix << ", " << iy;
        }
    }
    EXPECT_GT(gapCells, 0);
}

TEST(WriteDtmPicture, RealTilePictureDecodes)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const std::unique_ptr<RealDtm> dtm = MakeRealDtm("las12_fmt1_Topography.las");
    CTempDir dir;
    const std::string path = (dir.path() / "dtm.png").string();
    view::WriteDtmPicture(dtm->model.m_surface, dtm->geometry, path);
    const view::CBitmapEx bitmap = view::DrawDtmPicture(dtm->model.m_surface, dtm->geometry);
    // GDAL's PNG driver as an independent decoder.
    const DatasetPtr png = Open(path);
    ASSERT_TRUE(png);
    EXPECT_STREQ(png->GetDriver()->GetDescription(), "PNG");
    EXPECT_EQ(png->GetRasterXSize(), bitmap.GetWidth());
    EXPECT_EQ(png->GetRasterYSize(), bitmap.GetHeight());
    ASSERT_EQ(png->GetRasterCount(), 3);
    std::vector<unsigned char> red(static_cast<std::size_t>(bitmap.GetWidth()));
    ASSERT_EQ(png->GetRasterBand(1)->RasterIO(GF_Read, 0, 20, bitmap.GetWidth(), 1, red.data(),
                                              bitmap.GetWidth(), 1, GDT_Byte, 0, 0, nullptr),
              CE_None);
    for (int x = 0; x < bitmap.GetWidth(); ++x) {
        ASSERT_EQ(red[x], bitmap.GetPixel(bitmap.GetHeight() - 1 - 20, x) >> 16) << x;
    }
}

} // namespace
} // namespace plenmark::output
