#pragma once

#include <string>

#include "grid/Grid.h"
#include "grid/GridGeometry.h"
#include "view/CBitmapEx.h"

namespace plenmark::view {

// The map of a DTM picture has its longer side between these sizes: small grids are enlarged by a whole
// number of pixels per cell, large ones sampled at the nearest cell.
inline constexpr int kPictureMinMapSide = 256;
inline constexpr int kPictureMaxMapSide = 2048;

// A picture of the DTM for people: the heights coloured from low (green) over yellow and brown to high
// (near white), darkened by the hill shade of the raster view's sun, north up; cells without a finite
// height light grey. On the right a colour legend with five heights, at the bottom a scale bar of a round
// length; both labelled in metres (the numbers are the file's units, which the legend calls metres).
// Throws CCoreException when the geometry does not match a non-empty grid or its cell size is not positive.
CBitmapEx DrawDtmPicture(const grid::DoubleGrid& dtm, const grid::GridGeometry& geometry);

// DrawDtmPicture as a PNG file, written through a temporary file that replaces path only when complete.
void WriteDtmPicture(const grid::DoubleGrid& dtm, const grid::GridGeometry& geometry,
                     const std::string& path);

} // namespace plenmark::view
