#pragma once

#include <cstddef>
#include <optional>

#include "grid/Progress.h"

namespace plenmark::model {

using grid::Progress;

class CLidarModel;

// Largest grid gridding builds; beyond it the grids of one load would not fit in memory.
inline constexpr std::size_t kMaxGridCells = std::size_t{1} << 28;

struct GriddingStats {
    // Cells into which at least one point fell.
    std::size_t occupiedCells = 0;
};

// A rectangle in file units, its edges included.
struct Extent {
    double minX = 0.0;
    double minY = 0.0;
    double maxX = 0.0;
    double maxY = 0.0;
};

// How gridding lays its lattice. The default is Load's: the cell size from the mean point spacing (or
// minCellSize when that is not smaller), the origin at the header's Min X and Min Y.
struct GridLattice {
    double minCellSize = 0.0;
    // When positive, the cell size itself: no density is computed.
    double cellSize = 0.0;
    // Snaps the origin down to a multiple of the cell size, so that grids of neighbouring tiles share
    // one lattice.
    bool align = false;
    // The box gridded in place of the header's bounds (a tile with its buffer).
    std::optional<Extent> extent;
};

// Refuses, with a CCoreException naming the reason, a loaded cloud for which gridding has no defined
// cell size or no grid that fits in memory: no points, a zero or non-finite extent or scale factor.
void CheckGriddable(const CLidarModel& model, double minCellSize);
void CheckGriddable(const CLidarModel& model, const GridLattice& lattice);

// Turns the model's point records into its grids: the cell size from the mean point spacing (or
// minCellSize when that is not smaller), the lowest point of every cell (earliest record on ties),
// empty cells filled from the data, m_surface with spikes more than 30 units above their 3 x 3
// opening clipped, and m_labels all 0. The header and points must have been read. Uses up to threads
// threads; the grids do not depend on their number.
GriddingStats GridLowestPoints(CLidarModel& model, double minCellSize, const Progress& progress = {},
                               int threads = 1);
// The same on the lattice given. The points of the model's m_bufferPoints are gridded too: in the order
// of m_griddingOrder when it is set, else after the file's own records.
GriddingStats GridLowestPoints(CLidarModel& model, const GridLattice& lattice, const Progress& progress = {},
                               int threads = 1);

} // namespace plenmark::model
