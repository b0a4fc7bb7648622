#pragma once

#include <memory>
#include <string>

#include "las/LasCrs.h"

class OGRSpatialReference;

namespace plenmark::output {

// A cloud's CRS as GDAL understands it.
struct RasterCrs {
    // WKT 2 (2019) of the CRS; empty when there is none.
    std::string wkt;
    // The CRS's own name, for messages ("NAD83(HARN) / Oregon GIC Lambert (ft)").
    std::string name;
    // Why there is none: the cloud declares none, or GDAL could not read what it declares.
    std::string reason;

    bool HasCrs() const { return !wkt.empty(); }
};

// Interprets the CRS records of a cloud. GeoKeys are read by GDAL's own GeoTIFF reader, so that the
// raster carries the CRS any GIS reads from the same keys: libgeotiff's tag extension and libtiff put the
// three records into a one-pixel TIFF in memory, which GDAL opens with compound CRSs reported (the
// vertical CRS and vertical units of the keys are kept). WKT is parsed by GDAL directly. Never throws for
// records GDAL can't read: the result then has no CRS and says why.
RasterCrs InterpretCrs(const las::CrsInfo& crs);

// What GDAL makes of a CRS: for info, the .prj beside an ASCII grid and the CRS that run --crs gives.
struct CrsDescription {
    // The CRS's own name ("Amersfoort / RD New").
    std::string name;
    // "EPSG:28992"; for a compound CRS without a code of its own the codes of its parts, horizontal
    // first ("EPSG:2994 + EPSG:5703"); empty when GDAL identifies none. The confidence of GDAL's match,
    // in percent: 100 when the CRS carries the code, else 70 or more.
    std::string epsg;
    int epsgConfidence = 100;
    // WKT 1, as a LAS 1.4 WKT record holds it, and the ESRI WKT of a .prj file.
    std::string wkt;
    std::string esriWkt;
    // The same CRS as the three GeoKey records of LAS 1.0 to 1.3 (Kind::None when GDAL can't write it so).
    las::CrsInfo geoKeys;
    // Why there is none: the cloud declares none, or GDAL can't read it.
    std::string reason;

    bool HasCrs() const { return !wkt.empty(); }
};

// The description of a cloud's CRS records (read as InterpretCrs reads them). Never throws.
CrsDescription DescribeCloudCrs(const las::CrsInfo& crs);
// The description of a CRS given as GDAL's -a_srs takes one: "EPSG:n", WKT, a PROJ string, or the name
// of a .prj or .wkt file holding one. Never throws: a text GDAL can't read gives no CRS, with the reason.
CrsDescription ResolveSrs(const std::string& srs);

namespace gdal {
// The same as a GDAL spatial reference (traditional GIS axis order), or null with reason set.
std::unique_ptr<OGRSpatialReference> SpatialReferenceOf(const las::CrsInfo& crs, std::string& reason);
// The description of srs (null: none, for reason).
RasterCrs DescribeCrs(const OGRSpatialReference* srs, const std::string& reason);
} // namespace gdal

} // namespace plenmark::output
