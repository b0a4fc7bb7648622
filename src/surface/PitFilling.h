#pragma once

#include <cstddef>
#include <optional>

#include "grid/Grid.h"
#include "grid/WorkOptions.h"

namespace plenmark::surface {

using grid::DoubleGrid;
using grid::IntGrid;
using grid::Point3DGrid;

// Load-time pit filling: small deep pits of a height surface (isolated low returns) are raised to the
// height at which they would spill over. A cell is raised when its pit covers at most
// trunc(min(p, 5000 / res^2)) cells, filling lifts it by more than T = min(max(2 res, 1), 5) height
// units, and no cell within trunc(p) cells is lower than its own unfilled height. res is the cell size
// in horizontal units, p the number of cells spanning 10 horizontal units (10 / res on load).

// Cuts the value range of d into 2000 equal steps: q := trunc((d - m) * (2000 / (M - m))) with m, M the
// smallest and largest value of d, so q holds whole numbers 0 to 2000 (all 0 when M = m). q is replaced
// whole, with d's dimensions. Throws CCoreException for a non-finite value or a range M - m that is not
// finite or too narrow to divide.
void QuantiseLevels(const DoubleGrid& d, DoubleGrid& q);

// Area closing of s with the depth test, without the local-minimum check. On entry d is a copy of s and f
// is all 0, both with s's dimensions. On return f is 1 exactly where filling raised the cell by more
// than T, d holds the raised height there and equals s everywhere else. res must be positive and p at
// least 0; an empty s leaves d and f unchanged. Throws CCoreException for invalid arguments or
// non-finite heights.
void FillPits(const DoubleGrid& s, DoubleGrid& d, IntGrid& f, double res, double p,
              const grid::WorkOptions& work = {});

// The bounds above are metres (5000 square metres, 1 and 5 m deep), taken as file units by default; these
// are the metres in one horizontal unit (of res) and one height unit, for a cloud whose bounds are
// to be physical: the area bound becomes 5000 / (res h)^2 and T = min(max(2 res h, 1), 5) / v.
struct PitUnits {
    double metresPerUnit = 1.0;
    double metresPerHeightUnit = 1.0;
};
void FillPits(const DoubleGrid& s, DoubleGrid& d, IntGrid& f, double res, double p, const PitUnits& units,
              const grid::WorkOptions& work = {});

// The heights the pit filling cuts into its 2000 levels. By default they are the surface's own lowest and
// highest; a tile of a region takes the region's, so that its pits are judged on the levels of one run
// over the whole region. A height beyond them takes the nearest level.
//
// The closing raises a pit to the height of the last cell, in row-major order, of the component it
// spills into. That component can run along a contour across a whole region, and a tile sees only a part
// of it; with spillAtRim a pit is raised instead to the lowest cell of its rim (its 8 neighbours outside
// it on the level it spills into), which a tile sees as a run over the whole region does.
struct LevelRange {
    double lowest = 0.0;
    double highest = 0.0;
    bool spillAtRim = false;
};

// The whole preparation, in place: FillPits, then every flagged cell (row-major order, reading the
// heights as reset so far by this sweep) that has a lower cell within trunc(p) rows and columns than
// its unfilled height is reset to that height and unflagged. Then labels := the flags (1 raised, 0
// otherwise), surface := the prepared heights and the z of every xyz cell := surface. xyz must have
// surface's dimensions. Returns the number of raised cells. Nothing is written when it throws. work.threads
// share the work; every count gives the same result.
std::size_t PrepareSurface(DoubleGrid& surface, IntGrid& labels, Point3DGrid& xyz, double res, double p,
                           const grid::WorkOptions& work = {});
// The same with the levels cut from levels rather than the surface's own range (see LevelRange). Throws
// CCoreException for a range that is not finite or too narrow to divide.
std::size_t PrepareSurface(DoubleGrid& surface, IntGrid& labels, Point3DGrid& xyz, double res, double p,
                           const std::optional<LevelRange>& levels, const grid::WorkOptions& work = {});
// Both: a cloud's units and a region's levels.
std::size_t PrepareSurface(DoubleGrid& surface, IntGrid& labels, Point3DGrid& xyz, double res, double p,
                           const PitUnits& units, const std::optional<LevelRange>& levels,
                           const grid::WorkOptions& work = {});

} // namespace plenmark::surface
