#pragma once

#include <string>

#include "export/gdal/GdalCrs.h"
#include "grid/Grid.h"
#include "grid/GridGeometry.h"
#include "las/LasCrs.h"

namespace plenmark::output {

// plenmark-cli writes GeoTIFF through a module of its own, plenmark-raster.so, loaded only when a GeoTIFF
// is asked for: linked into the program, GDAL and the hundred libraries it brings would cost every run
// some 30 MB and the time to load them. The module is looked for beside the program and in
// ../lib/plenmark from it, nowhere else.

// What crosses between the program and the module: the arguments and a reply, never an exception.
struct RasterRequest {
    const grid::DoubleGrid* dtm;
    const grid::GridGeometry* geometry;
    const las::CrsInfo* crs;
    const std::string* path;
};
enum class RasterFailure { None, Error, Cancelled, OutOfMemory };
struct RasterReply {
    RasterCrs crs;
    RasterFailure failure = RasterFailure::None;
    std::string message;
};
// The module's entries, with C linkage so that they are found by these names.
inline constexpr const char* kRasterEntryName = "plenmark_write_dtm_geotiff";
using RasterEntry = void (*)(const RasterRequest&, RasterReply&);
// The description of a CRS: a cloud's records (crs) or, when srs is set, a CRS the user gave.
struct CrsRequest {
    const las::CrsInfo* crs;
    const std::string* srs;
};
inline constexpr const char* kCrsEntryName = "plenmark_describe_crs";
using CrsEntry = void (*)(const CrsRequest&, CrsDescription&);

// WriteDtmGeoTiff (GeoTiffOutput.h) in the module, with its result and its failures (CCoreException,
// std::bad_alloc); a module that can't be loaded is a CCoreException that says so.
RasterCrs WriteDtmGeoTiffInModule(const grid::DoubleGrid& dtm, const grid::GridGeometry& geometry,
                                  const las::CrsInfo& crs, const std::string& path);

// DescribeCloudCrs and ResolveSrs (GdalCrs.h) in the module; a module that can't be loaded is a
// CCoreException that says so ("The CRS can't be named: ...").
CrsDescription DescribeCloudCrsInModule(const las::CrsInfo& crs);
CrsDescription ResolveSrsInModule(const std::string& srs);

} // namespace plenmark::output
