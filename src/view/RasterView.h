#pragma once

#include <optional>

#include "grid/Grid.h"
#include "view/CBitmapEx.h"
#include "view/ViewExtent.h"

namespace plenmark::view {

// The raster view: the grids of the working model drawn pixel by pixel into a bitmap of the picture's size,
// one cell per pixel (nearest cell, no interpolation), grid X to the right and Y upwards so that north is up.
// The value of a pixel comes from the view, its hue from the cell's label. The cost of a draw is proportional
// to the picture, not to the grid; the hill shade is derived once per surface change.

// The sun of the hill shade: zenith angle and azimuth term, radians.
inline constexpr double kZenith = 0.2617993950843811;
inline constexpr double kAzimuthTerm = 2.0071286956469216;

// The height extremes that the colour view normalises with.
struct HeightRange {
    double zmin = 0.0;
    double zmax = 0.0;
};

// Smallest and largest z over all cells; NaN heights are passed over.
HeightRange FindHeightRange(const grid::Point3DGrid& grid);

// Colour view of grid: value (z - zmin) / (zmax - zmin), at most 1; a flat range draws value 0. Labels
// outside the labels grid count as 0. Draws nothing into an empty bitmap or from an empty grid. extent is
// the part of the grid shown (ViewExtent.h), the whole tile when absent.
void DrawColourView(const grid::Point3DGrid& grid, const grid::IntGrid& labels, const HeightRange& range,
                    CBitmapEx& bitmap, const std::optional<ViewExtent>& extent = std::nullopt);

// Shade values of surface into hillShade (replaced): cos(zenith) cos(slope) + sin(zenith) sin(slope)
// cos(azimuth term - aspect). Not normalised: faces turned away from the light are negative.
void BuildHillShade(const grid::DoubleGrid& surface, double cellSize, grid::DoubleGrid& hillShade);

// Hill-shade view of the cached shade values: value the shade, at most 1, with no lower bound; extent as
// for the colour view.
void DrawShadeView(const grid::DoubleGrid& hillShade, const grid::IntGrid& labels, CBitmapEx& bitmap,
                   const std::optional<ViewExtent>& extent = std::nullopt);

} // namespace plenmark::view
