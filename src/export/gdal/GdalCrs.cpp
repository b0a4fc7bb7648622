#include "export/gdal/GdalCrs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <xtiffio.h>

#include "export/gdal/GdalSupport.h"

namespace plenmark::output {

namespace {

// A TIFF file image growing in memory, for libtiff's client I/O.
struct MemoryTiff {
    std::vector<unsigned char> bytes;
    // Shared by reads and writes; after a seek it may lie past the end of bytes.
    toff_t position = 0;
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* file = static_cast<MemoryTiff*>(handle);
    // This test also protects the subtraction below, which is unsigned and would wrap for a
    // position past the end.
    if (file->position >= file->bytes.size() || size <= 0) {
        return 0;
    }
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(size), file->bytes.size() - file->position);
    std::memcpy(buffer, file->bytes.data() + file->position, n);
    file->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* file = static_cast<MemoryTiff*>(handle);
    if (size <= 0) {
        return 0;
    }
    // A write after a seek past the end fills the gap with zeros: at position 100 of an 8-byte
    // image, 4 bytes make it 104 long.
    const std::size_t end = file->position + static_cast<std::size_t>(size);
    if (end > file->bytes.size()) {
        file->bytes.resize(end);
    }
    std::memcpy(file->bytes.data() + file->position, buffer, static_cast<std::size_t>(size));
    file->position = end;
    return size;
}

// An offset from the start (SEEK_SET) is taken as it is. The image is not enlarged here; only a
// write does that.
toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<MemoryTiff*>(handle);
    if (whence == SEEK_CUR) {
        offset += file->position;
    } else if (whence == SEEK_END) {
        offset += file->bytes.size();
    }
    file->position = offset;
    return offset;
}

// Nothing to release: the vector belongs to the caller, who reads it after the TIFF is closed.
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return static_cast<MemoryTiff*>(handle)->bytes.size(); }
// Returning 0 declines memory mapping, so libtiff reads through ReadProc instead.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// A one-pixel TIFF whose only georeferencing is the cloud's three GeoKey records.
std::vector<unsigned char> TiffWithGeoKeys(const las::CrsInfo& crs)
{
    MemoryTiff file;
    // The XTIFF variant of the open call registers the GeoTIFF tags, without which libtiff would
    // not know the three set below. The file name serves only for messages, as all I/O goes
    // through the callbacks.
    TIFF* tif = XTIFFClientOpen("plenmark-geokeys.tif", "w", &file, ReadProc, WriteProc, SeekProc, CloseProc,
                                SizeProc, MapProc, UnmapProc);
    if (!tif) {
        return {};
    }
    // The layout must be set before the scanline is written. One 8-bit sample makes the line a
    // single byte, the size of pixel.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
    std::vector<std::uint16_t> directory = crs.geoKeyDirectory;
    // The count is cast because the arguments are variadic: the callee reads an int, and a size_t
    // would not be converted. libtiff copies the values, so the local vectors need not outlive the
    // calls.
    TIFFSetField(tif, TIFFTAG_GEOKEYDIRECTORY, static_cast<int>(directory.size()), directory.data());
    if (!crs.geoDoubleParams.empty()) {
        std::vector<double> doubles = crs.geoDoubleParams;
        TIFFSetField(tif, TIFFTAG_GEODOUBLEPARAMS, static_cast<int>(doubles.size()), doubles.data());
    }
    if (!crs.geoAsciiParams.empty()) {
        TIFFSetField(tif, TIFFTAG_GEOASCIIPARAMS, crs.geoAsciiParams.c_str());
    }
    unsigned char pixel = 0;
    const bool written = TIFFWriteScanline(tif, &pixel, 0, 0) == 1;
    // Closing writes the TIFF directory with the tags into file, so bytes is a complete image only
    // after this line.
    XTIFFClose(tif);
    return written ? file.bytes : std::vector<unsigned char>{};
}

std::unique_ptr<OGRSpatialReference> FromGeoKeys(const las::CrsInfo& crs, std::string& reason)
{
    gdal::CGdalErrorTrap trap;
    std::vector<unsigned char> image = TiffWithGeoKeys(crs);
    if (image.empty()) {
        reason = "the GeoKeys could not be put into a TIFF: " + trap.Message("libtiff failed");
        return nullptr;
    }
    const std::string name = gdal::UniqueMemoryFileName("geokeys");
    // FALSE leaves the buffer with image, which must therefore live until VSIUnlink below. Closing
    // the returned handle does not remove the memory file; it stays available under its name.
    VSIFCloseL(VSIFileFromMemBuffer(name.c_str(), image.data(), image.size(), FALSE));
    std::unique_ptr<OGRSpatialReference> srs;
    {
        // Without this GDAL reports only the horizontal part of the keys.
        gdal::CScopedConfigOption compound("GTIFF_REPORT_COMPD_CS", "YES");
        // Keeps GDAL from looking for .aux.xml files that could add to or override what the keys
        // say.
        gdal::CScopedConfigOption noSidecars("GDAL_PAM_ENABLED", "NO");
        // Only the GeoTIFF driver may try the image.
        const char* const drivers[] = {"GTiff", nullptr};
        GDALDatasetH dataset =
            GDALOpenEx(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr);
        if (dataset) {
            if (const OGRSpatialReferenceH found = GDALGetSpatialRef(dataset)) {
                // The reference belongs to the dataset and goes away with GDALClose, hence the
                // clone.
                srs.reset(OGRSpatialReference::FromHandle(found)->Clone());
            }
            GDALClose(dataset);
        }
    }
    VSIUnlink(name.c_str());
    if (!srs || srs->IsEmpty()) {
        reason = "GDAL found no CRS in the cloud's GeoKeys" + (trap.Failed() ? ": " + trap.Message("") : "");
        return nullptr;
    }
    // Keys with units but no model type give an engineering CRS without a datum: no place on Earth.
    if (!srs->IsProjected() && !srs->IsGeographic() && !srs->IsGeocentric()) {
        reason = "the cloud's GeoKeys define no horizontal CRS";
        return nullptr;
    }
    return srs;
}

std::unique_ptr<OGRSpatialReference> FromWkt(const las::CrsInfo& crs, std::string& reason)
{
    gdal::CGdalErrorTrap trap;
    auto srs = std::make_unique<OGRSpatialReference>();
    // An import can succeed and still leave nothing defined, so emptiness counts as a failure too.
    if (srs->importFromWkt(crs.wkt.c_str()) != OGRERR_NONE || srs->IsEmpty()) {
        reason = "GDAL could not read the cloud's WKT" + (trap.Failed() ? ": " + trap.Message("") : "");
        return nullptr;
    }
    return srs;
}

// "EPSG:code" of the node key of srs (the whole CRS for null), empty when it has no EPSG code.
std::string EpsgCode(const OGRSpatialReference& srs, const char* key)
{
    const char* authority = srs.GetAuthorityName(key);
    const char* code = srs.GetAuthorityCode(key);
    if (!authority || !code || !EQUAL(authority, "EPSG")) {
        return "";
    }
    return std::string("EPSG:") + code;
}

// The EPSG code of srs, and how sure GDAL is of it (100 when srs carries the code itself).
std::string IdentifyEpsg(const OGRSpatialReference& srs, int& confidence)
{
    confidence = 100;
    if (std::string code = EpsgCode(srs, nullptr); !code.empty()) {
        return code;
    }
    // GeoKeys and a WKT without AUTHORITY nodes may still match an EPSG entry: GDAL rates each match, and
    // gdalsrsinfo -e names one from 70 % (a projection written out by its parameters, with a datum
    // name of another spelling, rates so).
    {
        gdal::CGdalErrorTrap quiet;
        int count = 0;
        int* confidences = nullptr;
        OGRSpatialReferenceH* matches = srs.FindMatches(nullptr, &count, &confidences);
        std::string found;
        for (int i = 0; i < count && found.empty(); ++i) {
            const OGRSpatialReference* match = OGRSpatialReference::FromHandle(matches[i]);
            if (confidences[i] >= 70) {
                found = EpsgCode(*match, nullptr);
                confidence = confidences[i];
            }
        }
        OSRFreeSRSArray(matches);
        CPLFree(confidences);
        if (!found.empty()) {
            return found;
        }
    }
    confidence = 100;
    if (!srs.IsCompound()) {
        return "";
    }
    std::string horizontal = EpsgCode(srs, "PROJCS");
    if (horizontal.empty()) {
        horizontal = EpsgCode(srs, "GEOGCS");
    }
    const std::string vertical = EpsgCode(srs, "VERT_CS");
    if (horizontal.empty() || vertical.empty()) {
        return horizontal.empty() ? vertical : horizontal;
    }
    return horizontal + " + " + vertical;
}

// The GeoKeys GDAL's GeoTIFF writer gives srs: a one-pixel GeoTIFF in memory, its three tags read back.
las::CrsInfo GeoKeysOf(const OGRSpatialReference& srs)
{
    gdal::CGdalErrorTrap trap;
    gdal::CScopedConfigOption noSidecars("GDAL_PAM_ENABLED", "NO");
    const std::string name = gdal::UniqueMemoryFileName("srs");
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (!driver) {
        return {};
    }
    GDALDataset* dataset = driver->Create(name.c_str(), 1, 1, 1, GDT_Byte, nullptr);
    if (!dataset) {
        return {};
    }
    dataset->SetSpatialRef(&srs);
    GDALClose(GDALDataset::ToHandle(dataset));
    MemoryTiff file;
    vsi_l_offset size = 0;
    if (const GByte* data = VSIGetMemFileBuffer(name.c_str(), &size, FALSE)) {
        file.bytes.assign(data, data + size);
    }
    VSIUnlink(name.c_str());
    las::CrsInfo crs;
    TIFF* tif = XTIFFClientOpen("plenmark-srs.tif", "r", &file, ReadProc, WriteProc, SeekProc, CloseProc,
                                SizeProc, MapProc, UnmapProc);
    if (!tif) {
        return crs;
    }
    std::uint16_t count = 0;
    std::uint16_t* keys = nullptr;
    if (TIFFGetField(tif, TIFFTAG_GEOKEYDIRECTORY, &count, &keys) == 1 && keys && count >= 4) {
        crs.kind = las::CrsInfo::Kind::GeoKeys;
        crs.geoKeyDirectory.assign(keys, keys + count);
        double* doubles = nullptr;
        if (TIFFGetField(tif, TIFFTAG_GEODOUBLEPARAMS, &count, &doubles) == 1 && doubles) {
            crs.geoDoubleParams.assign(doubles, doubles + count);
        }
        char* ascii = nullptr;
        if (TIFFGetField(tif, TIFFTAG_GEOASCIIPARAMS, &ascii) == 1 && ascii) {
            crs.geoAsciiParams = ascii;
        }
    }
    XTIFFClose(tif);
    return crs;
}

CrsDescription Describe(const OGRSpatialReference* srs, const std::string& reason)
{
    CrsDescription description;
    if (!srs) {
        description.reason = reason;
        return description;
    }
    gdal::CGdalErrorTrap trap;
    if (const char* name = srs->GetName()) {
        description.name = name;
    }
    description.epsg = IdentifyEpsg(*srs, description.epsgConfidence);
    char* wkt = nullptr;
    if (srs->exportToWkt(&wkt) == OGRERR_NONE && wkt) {
        description.wkt = wkt;
    } else {
        description.reason =
            "GDAL could not write the CRS as WKT" + (trap.Failed() ? ": " + trap.Message("") : "");
    }
    CPLFree(wkt);
    wkt = nullptr;
    const char* const esri[] = {"FORMAT=WKT1_ESRI", nullptr};
    if (srs->exportToWkt(&wkt, esri) == OGRERR_NONE && wkt) {
        description.esriWkt = wkt;
    }
    CPLFree(wkt);
    description.geoKeys = GeoKeysOf(*srs);
    return description;
}

} // namespace

namespace gdal {

// Gives every CRS, whichever record it came from, the same axis order. On a null result reason
// holds the explanation.
std::unique_ptr<OGRSpatialReference> SpatialReferenceOf(const las::CrsInfo& crs, std::string& reason)
{
    EnsureGdalRegistered();
    std::unique_ptr<OGRSpatialReference> srs;
    switch (crs.kind) {
    case las::CrsInfo::Kind::None:
        reason = crs.ignored.empty() ? "the cloud declares no CRS"
                                     : "the cloud declares no usable CRS: " + crs.ignored;
        return nullptr;
    case las::CrsInfo::Kind::GeoKeys:
        srs = FromGeoKeys(crs, reason);
        break;
    case las::CrsInfo::Kind::Wkt:
        srs = FromWkt(crs, reason);
        break;
    }
    if (srs) {
        // Coordinates are then taken as x, y (longitude before latitude), even where the CRS
        // definition lists latitude first.
        srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    }
    return srs;
}

// When the export fails, the name may still be filled in while wkt is empty, so HasCrs() and not
// the name tells whether there is a CRS.
RasterCrs DescribeCrs(const OGRSpatialReference* srs, const std::string& reason)
{
    RasterCrs result;
    if (!srs) {
        result.reason = reason;
        return result;
    }
    CGdalErrorTrap trap;
    char* wkt = nullptr;
    const char* const options[] = {"FORMAT=WKT2_2019", nullptr};
    if (srs->exportToWkt(&wkt, options) == OGRERR_NONE && wkt) {
        result.wkt = wkt;
    } else {
        result.reason =
            "GDAL could not write the CRS as WKT" + (trap.Failed() ? ": " + trap.Message("") : "");
    }
    // GDAL allocated the text, so its own function frees it; a null pointer is accepted, which
    // covers a failed export.
    CPLFree(wkt);
    if (const char* name = srs->GetName()) {
        result.name = name;
    }
    return result;
}

} // namespace gdal

CrsDescription DescribeCloudCrs(const las::CrsInfo& crs)
{
    std::string reason;
    const std::unique_ptr<OGRSpatialReference> srs = gdal::SpatialReferenceOf(crs, reason);
    return Describe(srs.get(), reason);
}

CrsDescription ResolveSrs(const std::string& srs)
{
    gdal::EnsureGdalRegistered();
    gdal::CGdalErrorTrap trap;
    auto reference = std::make_unique<OGRSpatialReference>();
    // Files as -a_srs reads them; no download of a definition from the network.
    const char* const options[] = {"ALLOW_NETWORK_ACCESS=NO", "ALLOW_FILE_ACCESS=YES", nullptr};
    if (reference->SetFromUserInput(srs.c_str(), options) != OGRERR_NONE || reference->IsEmpty()) {
        return Describe(nullptr, "GDAL can't read '" + srs + "' as a CRS" +
                                     (trap.Failed() ? ": " + trap.Message("") : "") +
                                     " (give EPSG:n, WKT, a PROJ string or a .prj or .wkt file)");
    }
    reference->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return Describe(reference.get(), "");
}

RasterCrs InterpretCrs(const las::CrsInfo& crs)
{
    std::string reason;
    // reason stays empty on success and is used by DescribeCrs only when srs is null.
    const std::unique_ptr<OGRSpatialReference> srs = gdal::SpatialReferenceOf(crs, reason);
    return gdal::DescribeCrs(srs.get(), reason);
}

} // namespace plenmark::output
