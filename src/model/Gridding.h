#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "grid/Extent.h"
#include "grid/WorkOptions.h"
#include "surface/PitFilling.h"

namespace plenmark::model {

class CLidarModel;

// Largest grid gridding builds; beyond it the grids of one load would not fit in memory.
inline constexpr std::size_t kMaxGridCells = std::size_t{1} << 28;

// A grid with more cells than this per point is mostly filled in rather than measured.
inline constexpr double kSparseCellsPerPoint = 16.0;

// What one gridding may take.
struct GridLimits {
    // Most cells of the grid.
    std::size_t maxCells = kMaxGridCells;
    // Memory the whole run may take, in bytes, when lower than what the machine has available; 0 for
    // no bound of its own.
    std::uint64_t memoryBytes = 0;
};

struct GriddingStats {
    // Cells into which at least one point fell.
    std::size_t occupiedCells = 0;
    // Cells of the grid and points gridded.
    std::size_t cells = 0;
    std::size_t points = 0;
    // Points outside the header's box; with any, the grid covers gridBox, the union of headerBox and the
    // points' own extent, instead of the header's box.
    std::size_t pointsOutside = 0;
    grid::Extent headerBox;
    grid::Extent gridBox;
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
    std::optional<grid::Extent> extent;
    // The box of the whole region a tile belongs to: the grid is then the part of the grid one run over
    // that box would lay (its origin, and its last row and column at the region's edge) that covers the
    // box gridded.
    std::optional<grid::Extent> region;
    // The heights the load-time pit filling cuts into levels, the whole region's (see LevelRange); by
    // default the grid's own.
    std::optional<surface::LevelRange> pitLevels;
    GridLimits limits;
    // Metres in one unit of X and Y, and of Z, for Load's own lengths: spikes more than 30 m above their
    // opening, pits judged within 10 m, of at most 5000 square metres and 1 to 5 m deep. 1, taking them
    // in file units, unless a run works in metres.
    double metresPerUnit = 1.0;
    double metresPerHeightUnit = 1.0;
};

// Refuses, with a CCoreException naming the reason, a loaded cloud for which gridding has no defined
// cell size or no grid that fits: no points, a zero or non-finite extent or scale factor, an X or Y
// beyond the single-precision range, more cells than the limits allow, or a run that would need more
// memory (kJobBytesPerCell per cell) than the limits and the machine have available.
void CheckGriddable(const CLidarModel& model, double minCellSize, const GridLimits& limits = {});
void CheckGriddable(const CLidarModel& model, const GridLattice& lattice);

// Turns the model's point records into its grids: the cell size from the mean point spacing (or
// minCellSize when that is not smaller), the lowest point of every cell (earliest record on ties),
// empty cells filled from the data, m_surface with spikes more than 30 units above their 3 x 3
// opening clipped, and m_labels all 0. The header and points must have been read. When points lie
// outside the header's box, the grid covers the union of both, with its origin in m_gridOrigin; the
// header stays as read. Checks first as CheckGriddable does. Uses up to work.threads threads; the grids do
// not depend on their number.
GriddingStats GridLowestPoints(CLidarModel& model, double minCellSize, const grid::WorkOptions& work = {});
GriddingStats GridLowestPoints(CLidarModel& model, double minCellSize, const GridLimits& limits,
                               const grid::WorkOptions& work = {});
// The same on the lattice given. The points of the model's m_bufferPoints are gridded too: in the order
// of m_griddingOrder when it is set, else after the file's own records.
GriddingStats GridLowestPoints(CLidarModel& model, const GridLattice& lattice,
                               const grid::WorkOptions& work = {});

} // namespace plenmark::model
