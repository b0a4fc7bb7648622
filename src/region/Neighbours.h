#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "grid/Extent.h"
#include "grid/WorkOptions.h"
#include "model/CoreOperations.h"
#include "model/Gridding.h"

namespace plenmark::las {
struct LASHeader;
} // namespace plenmark::las

namespace plenmark::model {
class CLidarModel;
} // namespace plenmark::model

namespace plenmark::region {

// A region delivered as tiles: one tile is run with the points of its neighbours within a buffer around
// it, so that the profile sees every structure that reaches into the tile, and keeps only what is its
// own (its records, the DTM cells nearest to it).

// Default buffer around a tile for a maximum structure size, in file units: twice the size, so that the
// profile, the pit filling and the DTM's interpolation across an object see the same surroundings as in
// one run over the whole region (measured on real tiles: the maximum size alone leaves differences at
// the seams).
inline double DefaultBuffer(double maxSize) { return 2.0 * maxSize; }

// A name a folder's clouds are taken by: .las or .laz, in any case.
bool IsCloudFile(const std::filesystem::path& path);

// The header's bounds of a file.
grid::Extent HeaderExtent(const las::LASHeader& header);

// The tile's own bounds and those of every neighbour whose bounds meet the buffered box, as found by
// LoadTile; KeepOwnCells decides from them which DTM cells are the tile's.
struct TileNeighbourhood {
    grid::Extent own;
    std::vector<grid::Extent> neighbours;
    double buffer = 0.0;
    // Points taken from the neighbours, and the files they came from.
    std::size_t bufferPoints = 0;
    std::size_t filesRead = 0;
};

// The neighbour files of a tile, each once, and the names left out that a user should hear of.
struct NeighbourList {
    std::vector<std::string> files;
    // Another name (a link, another spelling) of a file listed before: (the name left out, the one kept).
    std::vector<std::pair<std::string, std::string>> repeated;
    // Files of the tile's very bytes under another name: a copy of the tile is no neighbour of it.
    std::vector<std::string> copiesOfTile;
};

// The neighbour files named by folderOrList: every .las and .laz file of a folder, or the lines of a text
// file (one path per line, relative paths taken from the list's folder), in that order. A file is one
// file by its device and inode wherever it exists, so each is listed once under its first name; the tile
// itself (by device and inode) is left out without a word, a copy of its bytes with one (in
// copiesOfTile). An empty tile leaves out nothing but the repeated names. Throws CCoreException when the
// folder or list can't be read.
NeighbourList ListNeighbours(const std::string& folderOrList, const std::string& tile);

// Appends to the model, whose file (the tile) has been read, the records of each neighbour whose
// header bounds meet the tile's bounds grown by buffer, taking only the records inside that box; the
// other files are not read beyond their header. The records keep their bytes but for X, Y and Z, which
// are moved into the tile's scale and offset. Throws CCoreException naming the file when a neighbour
// has another point format or scale factor, an offset that is not a whole number of scale steps away,
// or a coordinate that does not fit then; CLasException texts from reading come as CCoreException with
// the file's name. The neighbours are read one after the other, each on one thread; work.progress hears of
// each file.
TileNeighbourhood AddNeighbourPoints(model::CLidarModel& model, const std::vector<std::string>& neighbours,
                                     double buffer, const grid::WorkOptions& work = {});

// Load of a tile: reads it, adds the neighbours' points within buffer and grids the box that the tile
// and those points cover (the tile's bounds grown by buffer within the tiles' bounds, or within
// lattice.region when given), on lattice, then prepares the surface. On failure the model is left empty.
model::LoadStats LoadTile(model::CLidarModel& model, const std::string& path,
                          const std::vector<std::string>& neighbours, double buffer,
                          model::GridLattice lattice, TileNeighbourhood& neighbourhood,
                          const grid::WorkOptions& work = {});

} // namespace plenmark::region
