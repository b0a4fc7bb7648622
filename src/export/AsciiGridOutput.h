#pragma once

#include <iosfwd>
#include <string>

#include "grid/Grid.h"
#include "grid/GridGeometry.h"

namespace plenmark::output {

// Writes the DTM as an ESRI ASCII grid: the header lines ncols (the grid's rows, along X), nrows (its
// columns, along Y), xllcorner and yllcorner (Min X, Min Y: the lower-left corner of cell (0, 0)),
// cellsize and NODATA_value (kNoDataValue), then one line per image line from north to south, west to
// east, the cells as RasterLayout.h lays them out. Every number is the shortest text that reads back as
// the same double; a height that is not finite is written as NODATA_value. Throws CCoreException when
// the layout is invalid (CheckRasterLayout) or the stream fails.
void WriteDtmAsciiGrid(const grid::DoubleGrid& dtm, const grid::GridGeometry& geometry, std::ostream& out);

// The same into a file, through a temporary file beside it that replaces it only when complete.
void WriteDtmAsciiGrid(const grid::DoubleGrid& dtm, const grid::GridGeometry& geometry,
                       const std::string& path);

} // namespace plenmark::output
