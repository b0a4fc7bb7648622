#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace plenmark::las {
class CLasFile;
} // namespace plenmark::las

namespace plenmark::region {

// The most tiles split writes unless told to write more: a tile size far below the points' spacing
// makes a file per point.
inline constexpr std::size_t kMaxSplitTiles = 10000;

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
// The number of tiles SplitIntoTiles would write for the same arguments: those that hold a point. Writes
// nothing; throws CCoreException as SplitIntoTiles does, for the tile size and for a point beyond the
// range of tile indices.
std::size_t CountTiles(const las::CLasFile& cloud, double tileSize, double originX = 0.0,
                       double originY = 0.0);

SplitStats SplitIntoTiles(las::CLasFile& cloud, double tileSize, const std::string& folder,
                          const std::string& stem, const std::string& extension, double originX = 0.0,
                          double originY = 0.0);

} // namespace plenmark::region
