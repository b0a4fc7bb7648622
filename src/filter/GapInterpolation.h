#pragma once

#include "grid/Grid.h"
#include "grid/WorkOptions.h"

namespace plenmark::filter {

using grid::IntGrid;
using grid::Point3DGrid;

// Chessboard (8-connected) distance, in cells, from every cell with mask != 0 to the nearest cell
// with mask == 0; 0 where mask == 0 and where no such cell can be reached (a mask without a 0). On up to
// work.threads threads; every count gives the same distances.
IntGrid ChessboardDistance(const IntGrid& mask, const grid::WorkOptions& work = {});

// Fills every cell with occupancy 0 that is 8-connected to data (occupancy 1), in rings outwards from
// the data: x and y become the cell centre (single precision; cells cellSize wide from minX, minY), z an
// inverse-distance estimate, weights 1 / (d^2)^power, from a window of radius min(distance, 3) of the
// cells with data and those filled before it in the queue. points and occupancy are modified; afterwards
// occupancy is 1 in every filled cell. Occupancy holds 0 and 1 only. work.threads estimate the cells that
// read none of each other at once; every count gives the same result.
void FillGaps(Point3DGrid& points, IntGrid& occupancy, double minX, double minY, double cellSize,
              double power, const grid::WorkOptions& work = {});

// Replaces z of every cell with known == 0 that is 8-connected to a known cell, farthest cells first
// (equal distances in row-major order), each an inverse-distance estimate, weights 1 / (d^2)^power, from a
// window as wide as its distance. known is modified (filled cells become 1); only z of points changes. Uses
// up to work.threads threads, on groups of cells of one distance that do not reach each other; the result is
// that of the one-thread order, whatever their number.
void FillHoles(IntGrid& known, Point3DGrid& points, double power, const grid::WorkOptions& work = {});

} // namespace plenmark::filter
