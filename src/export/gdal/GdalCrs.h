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

namespace gdal {
// The same as a GDAL spatial reference (traditional GIS axis order), or null with reason set.
std::unique_ptr<OGRSpatialReference> SpatialReferenceOf(const las::CrsInfo& crs, std::string& reason);
// The description of srs (null: none, for reason).
RasterCrs DescribeCrs(const OGRSpatialReference* srs, const std::string& reason);
} // namespace gdal

} // namespace plenmark::output
