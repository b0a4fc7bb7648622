#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "grid/Extent.h"

namespace plenmark::region {

// A region's tiles as a plan sees them: from their headers alone.
struct PlannedTile {
    std::string path;
    std::string name;
    // ".las" or ".laz", as the tile: a classified tile is written as compressed as it came.
    std::string extension;
    grid::Extent extent;
    std::uint64_t points = 0;
};

// Whether text has a control character (a line break, a tab): a name that would break the plan's lines.
bool HasControlCharacter(const std::string& text);

// The .las and .laz files of folder, in name order, each once, with their headers' bounds and counts.
// Throws CCoreException for a folder that is none, a name with a control character (the jobs' lines
// would break), two tiles whose outputs would share a name, and a header that can't be read.
std::vector<PlannedTile> ScanTiles(const std::string& folder);

// The mean point spacing over the whole region, so that every tile grids on one cell size.
double RegionCellSize(const std::vector<PlannedTile>& tiles);

// The indices of the tiles whose bounds meet the bounds of tiles[tile] grown by buffer, in order.
std::vector<std::size_t> NeighboursOf(const std::vector<PlannedTile>& tiles, std::size_t tile, double buffer);

} // namespace plenmark::region
