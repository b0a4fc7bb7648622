#pragma once

#include <array>

#include "grid/Grid.h"
#include "grid/GridGeometry.h"

namespace plenmark::output {

// How the DTM grid lies as a north-up raster, for every raster output (GeoTIFF, ASCII grid): one pixel
// per cell on the grid's own lattice. Pixel column px is grid row ix = px (X grows to the right), image
// line py is grid column iy = cols - 1 - py (north, the largest Y, at the top). The raster is
// geometry.rows pixels wide and geometry.cols lines high.

// Written for every cell whose DTM height is not finite.
inline constexpr double kNoDataValue = -9999.0;

// Throws CCoreException unless dtm holds geometry.rows x geometry.cols cells (at least one) and the cell
// size is positive and finite.
void CheckRasterLayout(const grid::DoubleGrid& dtm, const grid::GridGeometry& geometry);

// The affine transform of pixel corners in GDAL's order: x = t[0] + px t[1] + py t[2], y = t[3] + px
// t[4] + py t[5]; the origin is the upper-left corner (Min X, Min Y + cols x cell size).
std::array<double, 6> NorthUpTransform(const grid::GridGeometry& geometry);

// The DTM height of pixel (px, line py).
inline double PixelValue(const grid::DoubleGrid& dtm, int px, int py) { return dtm[px][dtm.cols() - 1 - py]; }

} // namespace plenmark::output
