/*
 * Checks that a DTM and its geometry agree, and derives the transform that places the grid as a
 * north-up raster.
 */
#include "export/RasterLayout.h"

#include <cmath>
#include <string>

#include "grid/CCoreException.h"

namespace plenmark::output {

void CheckRasterLayout(const grid::DoubleGrid& dtm, const grid::GridGeometry& geometry)
{
    if (dtm.empty()) {
        throw grid::CCoreException("The DTM is empty; a raster needs at least one cell.");
    }
    if (dtm.rows() != geometry.rows || dtm.cols() != geometry.cols) {
        throw grid::CCoreException("The DTM has " + std::to_string(dtm.rows()) + " x " +
                                   std::to_string(dtm.cols()) + " cells but its geometry " +
                                   std::to_string(geometry.rows) + " x " + std::to_string(geometry.cols) +
                                   ".");
    }
    // The negated comparison also rejects NaN; infinity passes it and needs the second test.
    if (!(geometry.cellSize > 0.0) || !std::isfinite(geometry.cellSize)) {
        throw grid::CCoreException("The cell size " + std::to_string(geometry.cellSize) +
                                   " is not a positive number.");
    }
}

std::array<double, 6> NorthUpTransform(const grid::GridGeometry& geometry)
{
    // Columns run along Y, so they give the height: minY 100 with 50 columns of 2 puts the top at
    // 200.
    const double top = geometry.minY + geometry.cols * geometry.cellSize;
    // The negative line step makes Y fall as py grows.
    return {geometry.minX, geometry.cellSize, 0.0, top, 0.0, -geometry.cellSize};
}

} // namespace plenmark::output
