#pragma once

#include <string>

#include "export/gdal/GdalCrs.h"
#include "grid/Grid.h"
#include "grid/GridGeometry.h"
#include "las/LasCrs.h"

namespace plenmark::output {

// Block size of the GeoTIFF's tiles; overviews are added, each half the size of the one before, until one
// fits a single tile.
inline constexpr int kGeoTiffBlockSize = 256;

// Writes the DTM as a Cloud Optimized GeoTIFF through GDAL: one Float32 band, one pixel per cell laid
// out north up as RasterLayout.h says (the heights rounded to single precision), kNoDataValue where a
// height is not finite, tiles of kGeoTiffBlockSize, DEFLATE with the floating-point predictor, averaged
// overviews, and the cloud's CRS when GDAL can read it. The file is made beside path and renamed over it
// when complete; nothing is left behind on failure. Returns the CRS written: without one (the cloud
// declares none, or GDAL can't read it) the raster has no CRS and the result says why, so that the
// caller can tell the user once. Throws CCoreException with GDAL's message when the file can't be made.
RasterCrs WriteDtmGeoTiff(const grid::DoubleGrid& dtm, const grid::GridGeometry& geometry,
                          const las::CrsInfo& crs, const std::string& path);

} // namespace plenmark::output
