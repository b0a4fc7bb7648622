#pragma once

#include <string>

#include "grid/Grid.h"
#include "grid/GridGeometry.h"
#include "las/FileUnits.h"
#include "view/CBitmapEx.h"

namespace plenmark::view {

// The map of a DTM picture has its longer side between these sizes: small grids are enlarged by a whole
// number of pixels per cell, large ones sampled at the nearest cell.
inline constexpr int kPictureMinMapSide = 256;
inline constexpr int kPictureMaxMapSide = 2048;

// A picture of the DTM for people: the heights coloured from low (green) over yellow and brown to high
// (near white), darkened by the hill shade of the raster view's sun, north up; cells without a finite
// height light grey. On the right a colour legend with five heights, at the bottom a scale bar of a round
// length; the heights labelled in the vertical unit of units, the bar in the horizontal one ("m", "ft",
// "US ft"; "deg" for a geographic CRS; "m" for a unit that is not known, as the numbers are then taken).
// Throws CCoreException when the geometry does not match a non-empty grid or its cell size is not positive.
CBitmapEx DrawDtmPicture(const grid::DoubleGrid& dtm, const grid::GridGeometry& geometry,
                         const las::FileUnits& units = {});

// DrawDtmPicture as a PNG file, written through a temporary file that replaces path only when complete.
void WriteDtmPicture(const grid::DoubleGrid& dtm, const grid::GridGeometry& geometry, const std::string& path,
                     const las::FileUnits& units = {});

} // namespace plenmark::view
