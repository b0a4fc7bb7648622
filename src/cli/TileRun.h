#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/Gridding.h"
#include "model/Pipeline.h"

namespace plenmark::cli {

class CArguments;

// run's options for a tile of a region: its neighbours and buffer, and the lattice.
struct TileOptions {
    // The neighbour files, each once, when --neighbours was given.
    std::optional<std::vector<std::string>> neighbours;
    // The names the listing left out with a warning: see region::NeighbourList.
    std::vector<std::pair<std::string, std::string>> repeatedNeighbours;
    std::vector<std::string> copiesOfTile;
    // The file that lists the neighbours, when --neighbours named one rather than a folder.
    std::string neighbourList;
    double buffer = 0.0;
    model::GridLattice lattice;
};

// Reads --neighbours, --buffer (default: the maximum size plus a margin), --cell-size, --align, and what
// a plan tells a tile of its region: --region MINX,MINY,MAXX,MAXY (the region's box, whose grid the
// tile's is a part of) and --region-heights LOWEST,HIGHEST (the levels of the pit filling, which then
// raises pits to their rim). --buffer without --neighbours is refused, as it would change nothing; the
// region's box and heights without them make the run over the whole region that equals its mosaic.
TileOptions ReadTileOptions(const CArguments& arguments, const std::string& input, double maxSize);

// Every file a run of the tile input reads, as CheckOutputPaths takes them: the tile, the list of
// neighbours, the neighbours and the copies of the tile that were compared with it.
std::vector<std::pair<std::string, std::string>> TileInputs(const TileOptions& options,
                                                            const std::string& input);

// Warns on err about each neighbour named twice (read once) and each copy of the tile (left out).
void WarnAboutNeighbours(const TileOptions& options, std::ostream& err);

// "Summary: NAME: 73403 points, 38.20 % ground, 1.52 s" ("% of the cells ground" without classified points).
std::string DescribeSummary(const model::TileSummary& summary);

} // namespace plenmark::cli
