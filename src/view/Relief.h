#pragma once

#include "grid/Grid.h"

namespace plenmark::view {

struct SlopeAspect {
    // Per cell, radians: the steepest slope (0 where flat or undefined) and the direction it faces.
    grid::DoubleGrid slope;
    grid::DoubleGrid aspect;
};

// Slope and aspect of a height grid from its 3 x 3 differences weighted 1-2-1 along X (outer index) and
// Y (inner index); a neighbour outside the grid counts as the centre cell. cellSize in height units.
SlopeAspect ComputeSlopeAspect(const grid::DoubleGrid& z, double cellSize);

} // namespace plenmark::view
