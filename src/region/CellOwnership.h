#pragma once

#include <cstddef>

#include "region/Neighbours.h"

namespace plenmark::model {
class CLidarModel;
} // namespace plenmark::model

namespace plenmark::region {

// After DTM generation, narrows the grids to the cells that are the tile's own: a cell is the tile's when
// its centre is no farther from the tile's bounds than from any neighbour's (ties go to the bounds first
// in (Min X, Min Y, Max X, Max Y) order) and within half the buffer of them, where every bounds nearer
// to it are among the neighbours read. Only the bounding rectangle of those cells stays; a cell in it that
// is another tile's gets a NaN height in m_surface, so that the rasters leave it empty. The profile is
// dropped: it belongs to the buffered grid. Returns the cells kept as the tile's own. Throws
// CCoreException when the tile owns no cell.
std::size_t KeepOwnCells(model::CLidarModel& model, const TileNeighbourhood& neighbourhood);

// Throws the CCoreException of KeepOwnCells when the tile owns no cell of the model's grid. Which cells
// are the tile's follows from the grid's geometry alone, so that a run knows it once the tile is loaded,
// before it writes any output.
void CheckOwnsCells(const model::CLidarModel& model, const TileNeighbourhood& neighbourhood);

} // namespace plenmark::region
