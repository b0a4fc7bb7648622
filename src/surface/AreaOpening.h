#pragma once

#include <cstdint>
#include <vector>

#include "grid/Grid.h"
#include "grid/WorkOptions.h"

namespace plenmark::surface {

using grid::DoubleGrid;

// The levels less their smallest, as whole numbers 0 ... levelCount - 1 in row-major order. Throws
// CCoreException for more cells than 32-bit indices reach, a level that is not a finite whole number or
// levels spanning more than CMaxTree::kLevelCount - 1, as CMaxTree::Build refuses them.
std::vector<std::int32_t> WholeLevels(const DoubleGrid& level, int& levelCount);

// The cells the area opening takes its values from. On entry cells (rows x cols entries) holds the
// levels of a rows x cols grid as WholeLevels gives them; on return each cell holds the row-major index of
// its source: the last own cell, in row-major order, of the component that gives the cell its value (see
// AreaOpening). A source is its own source. work.threads bands of rows are flooded at once and their trees
// joined along the band boundaries; every count gives the same result.
void AreaOpeningSources(std::int32_t* cells, int levelCount, int rows, int cols, double threshold,
                        const grid::WorkOptions& work = {});

// Area opening of value over the component tree of level (8-connected cells, whole-number levels): each
// component of more than threshold cells keeps the value of its last own cell in row-major order, each
// smaller one the value of its nearest enclosing larger component, and out[r][c] := the value of the
// component that holds the cell at its own level. This is what CMaxTree's Build, ComputeAttributes(value),
// AreaFilter(0, threshold) and Reconstruct(out) give, since the result depends on the components alone;
// here they come from floods over bucket queues of the levels, which cost a constant per cell where the
// tree's binary heap costs a logarithm. out may be value. Throws CCoreException for an empty grid, a value
// grid of other dimensions and what WholeLevels refuses.
void AreaOpening(const DoubleGrid& level, const DoubleGrid& value, DoubleGrid& out, double threshold,
                 const grid::WorkOptions& work = {});

} // namespace plenmark::surface
