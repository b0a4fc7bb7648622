#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/Gridding.h"
#include "model/Pipeline.h"

namespace plenmark::cli {

class CArguments;

// run's options for a tile of a region: its neighbours and buffer, and the lattice.
struct TileOptions {
    // The neighbour files, when --neighbours was given.
    std::optional<std::vector<std::string>> neighbours;
    double buffer = 0.0;
    model::GridLattice lattice;
};

// Reads --neighbours, --buffer (default: the maximum size plus a margin), --cell-size and --align.
// --buffer without --neighbours is refused, as it would change nothing.
TileOptions ReadTileOptions(const CArguments& arguments, const std::string& input, double maxSize);

// "Summary: NAME: 73403 points, 38.20 % ground, 1.52 s" ("% of the cells ground" without classified points).
std::string DescribeSummary(const model::TileSummary& summary);

} // namespace plenmark::cli
