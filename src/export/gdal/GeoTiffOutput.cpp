#include "export/gdal/GeoTiffOutput.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "export/RasterLayout.h"
#include "export/gdal/GdalSupport.h"
#include "grid/CCoreException.h"
#include "grid/ReplacingFile.h"

namespace plenmark::output {

namespace {

struct DatasetCloser {
    void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

// What GDAL may make beside the file it writes: the overviews' and the mask's temporary files, a mask and
// the auxiliary metadata (of the file and of its mask).
const std::vector<std::string> kSidecarSuffixes = {".ovr.tmp", ".msk.ovr.tmp", ".msk",
                                                   ".ovr",     ".aux.xml",     ".msk.aux.xml"};

// Removes whatever GDAL made beside the temporary file, whether the write failed or not: once the file is
// renamed, nothing reads them under the temporary name. Beside a target written directly (a device, a
// FIFO) the names may be someone else's files, and they stay.
class CTemporaryFiles {
public:
    explicit CTemporaryFiles(const grid::CReplacingTarget& target)
        : m_path(target.TemporaryPath()), m_active(!target.IsDirect())
    {
    }
    ~CTemporaryFiles()
    {
        if (!m_active) {
            return;
        }
        for (const std::string& suffix : kSidecarSuffixes) {
            std::error_code ignored;
            std::filesystem::remove(m_path + suffix, ignored);
        }
    }
    CTemporaryFiles(const CTemporaryFiles&) = delete;
    CTemporaryFiles& operator=(const CTemporaryFiles&) = delete;

private:
    std::string m_path;
    bool m_active;
};

[[noreturn]] void Fail(const std::string& path, const gdal::CGdalErrorTrap& trap, const std::string& fallback)
{
    throw grid::CCoreException("The GeoTIFF " + path + " could not be written: " + trap.Message(fallback));
}

// Fail for the write to the temporary file: GDAL's message names the path the user gave instead (its
// folder may be missing, say), since the temporary name means nothing to them.
[[noreturn]] void FailNamingTarget(const std::string& path, const std::string& temporaryPath,
                                   const gdal::CGdalErrorTrap& trap, const std::string& fallback)
{
    std::string message = trap.Message(fallback);
    if (!temporaryPath.empty() && temporaryPath != path) {
        for (std::size_t at = message.find(temporaryPath); at != std::string::npos;
             at = message.find(temporaryPath, at + path.size())) {
            message.replace(at, temporaryPath.size(), path);
        }
    }
    throw grid::CCoreException("The GeoTIFF " + path + " could not be written: " + message);
}

// The DTM in memory as GDAL's source raster, north up.
DatasetPtr MemoryRaster(const grid::DoubleGrid& dtm, const grid::GridGeometry& geometry,
                        const OGRSpatialReference* srs, const std::string& path,
                        const gdal::CGdalErrorTrap& trap)
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("MEM");
    if (!driver) {
        Fail(path, trap, "GDAL has no MEM driver");
    }
    // Grid rows run along the raster's x axis: 300 rows and 200 columns give a raster 300 wide and
    // 200 high.
    const int width = geometry.rows;
    const int height = geometry.cols;
    DatasetPtr raster(driver->Create("", width, height, 1, GDT_Float32, nullptr));
    if (!raster) {
        Fail(path, trap, "the raster could not be made in memory");
    }
    std::array<double, 6> transform = NorthUpTransform(geometry);
    raster->SetGeoTransform(transform.data());
    if (srs) {
        raster->SetSpatialRef(srs);
    }
    GDALRasterBand* band = raster->GetRasterBand(1);
    band->SetNoDataValue(kNoDataValue);
    std::vector<float> line(static_cast<std::size_t>(width));
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            const double v = PixelValue(dtm, px, py);
            // The test comes before the narrowing, so NaN and infinities become the no-data value
            // the band declares above.
            line[px] = static_cast<float>(std::isfinite(v) ? grid::ToSingle(v) : kNoDataValue);
        }
        if (band->RasterIO(GF_Write, 0, py, width, 1, line.data(), width, 1, GDT_Float32, 0, 0, nullptr) !=
            CE_None) {
            Fail(path, trap, "the raster could not be filled");
        }
    }
    return raster;
}

} // namespace

RasterCrs WriteDtmGeoTiff(const grid::DoubleGrid& dtm, const grid::GridGeometry& geometry,
                          const las::CrsInfo& crs, const std::string& path)
{
    CheckRasterLayout(dtm, geometry);
    std::string reason;
    const std::unique_ptr<OGRSpatialReference> srs = gdal::SpatialReferenceOf(crs, reason);
    const RasterCrs written = gdal::DescribeCrs(srs.get(), reason);

    gdal::CGdalErrorTrap trap;
    // No .aux.xml beside the temporary file: everything the raster holds goes into the TIFF.
    gdal::CScopedConfigOption noSidecars("GDAL_PAM_ENABLED", "NO");
    const DatasetPtr source = MemoryRaster(dtm, geometry, srs.get(), path, trap);

    GDALDriver* cog = GetGDALDriverManager()->GetDriverByName("COG");
    if (!cog) {
        Fail(path, trap, "GDAL has no COG driver");
    }
    CPLStringList options;
    options.SetNameValue("COMPRESS", "DEFLATE");
    options.SetNameValue("PREDICTOR", "FLOATING_POINT");
    options.SetNameValue("BLOCKSIZE", std::to_string(kGeoTiffBlockSize).c_str());
    options.SetNameValue("OVERVIEWS", "AUTO");
    options.SetNameValue("OVERVIEW_RESAMPLING", "AVERAGE");
    // A temporary name whose sidecars no file has either: they are removed afterwards.
    grid::CReplacingTarget target(path, kSidecarSuffixes);
    const std::string& temporaryPath = target.TemporaryPath();
    const CTemporaryFiles temporary(target);
    {
        DatasetPtr copy(
            cog->CreateCopy(temporaryPath.c_str(), source.get(), TRUE, options.List(), nullptr, nullptr));
        if (!copy || trap.Failed()) {
            FailNamingTarget(path, temporaryPath, trap, "GDAL's COG driver failed");
        }
    }
    // Closing the copy writes its last blocks; a failure there is reported too.
    if (trap.Failed()) {
        FailNamingTarget(path, temporaryPath, trap, "the file could not be completed");
    }
    if (const std::error_code error = target.Commit()) {
        throw grid::CCoreException("The GeoTIFF " + path + " could not be replaced: " + error.message() +
                                   ".");
    }
    return written;
}

} // namespace plenmark::output
