#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grid/Extent.h"
#include "grid/WorkOptions.h"
#include "surface/PitFilling.h"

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

// The region's box: the union of the tiles' bounds, which one run over all their points would grid.
grid::Extent RegionExtent(const std::vector<PlannedTile>& tiles);

// What RegionHeights found.
struct RegionHeightsFound {
    // None when the tiles hold no point that could be read.
    std::optional<surface::LevelRange> heights;
    // "PATH: REASON" for each tile whose points could not be read: left out (its own job fails on it).
    std::vector<std::string> unreadTiles;
};

// The lowest and highest height of the surface one run over all the tiles' points would lay on the
// region's aligned lattice of cellSize: the lowest point of every cell (in single precision, as gridding
// keeps it), the lowest and the highest of those. Reads every tile's points, one tile at a time. The
// gridding's gap filling estimates within these heights, and its spike clipping can only lower the
// highest; a region whose highest cell is such a spike has a lower top, which this does not see.
RegionHeightsFound RegionHeights(const std::vector<PlannedTile>& tiles, double cellSize,
                                 const grid::WorkOptions& work = {});

// The indices of the tiles whose bounds meet the bounds of tiles[tile] grown by buffer, in order.
std::vector<std::size_t> NeighboursOf(const std::vector<PlannedTile>& tiles, std::size_t tile, double buffer);

} // namespace plenmark::region
