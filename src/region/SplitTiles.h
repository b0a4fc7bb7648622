#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace plenmark::las {
class CLasFile;
} // namespace plenmark::las

namespace plenmark::region {

struct SplitStats {
    std::vector<std::string> files;
    std::size_t points = 0;
};

// Cuts the cloud into square tiles of tileSize on the lattice of multiples of tileSize from (originX,
// originY) (a record goes to the tile that holds its coordinates, the left and lower edges included) and
// writes each non-empty tile into folder as STEM_I_J.EXT (I, J the tile's index along X and Y): the header,
// VLRs and records of cloud, in their order, with the tile's point count, points by return and bounds (a .laz
// name is written compressed). Throws CCoreException for a tile size that is not positive and finite,
// CLasException when a write fails.
SplitStats SplitIntoTiles(las::CLasFile& cloud, double tileSize, const std::string& folder,
                          const std::string& stem, const std::string& extension, double originX = 0.0,
                          double originY = 0.0);

} // namespace plenmark::region
