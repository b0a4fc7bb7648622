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
// The module's one entry, with C linkage so that it is found by this name.
inline constexpr const char* kRasterEntryName = "plenmark_write_dtm_geotiff";
using RasterEntry = void (*)(const RasterRequest&, RasterReply&);

// WriteDtmGeoTiff (GeoTiffOutput.h) in the module, with its result and its failures (CCoreException,
// std::bad_alloc); a module that can't be loaded is a CCoreException that says so.
RasterCrs WriteDtmGeoTiffInModule(const grid::DoubleGrid& dtm, const grid::GridGeometry& geometry,
                                  const las::CrsInfo& crs, const std::string& path);

} // namespace plenmark::output
