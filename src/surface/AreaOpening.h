#pragma once

#include <cstdint>
#include <vector>

#include "grid/Grid.h"

namespace plenmark::surface {

using grid::DoubleGrid;

// Area opening of value over the component tree of level (8-connected cells, whole-number levels): each
// component of more than threshold cells keeps the value of its last own cell in row-major order, each
// smaller one the value of its nearest enclosing larger component, and out[r][c] := the value of the
// component that holds the cell at its own level. This is what CMaxTree's Build, ComputeAttributes(value),
// AreaFilter(0, threshold) and Reconstruct(out) give, since the result depends on the components alone;
// here they come from a flood over a bucket queue of the levels, which costs a constant per cell where
// the tree's binary heap costs a logarithm. out may be value. Throws CCoreException for an empty grid, a
// level that is not a finite whole number or levels spanning more than CMaxTree::kLevelCount - 1.
// The levels less their smallest, as whole numbers 0 ... levelCount - 1 in row-major order. Throws
// CCoreException for more cells than 32-bit indices reach, a level that is not a finite whole number or
// levels spanning more than CMaxTree::kLevelCount - 1, as CMaxTree::Build refuses them.
std::vector<std::int32_t> WholeLevels(const DoubleGrid& level, int& levelCount);

void AreaOpening(const DoubleGrid& level, const DoubleGrid& value, double threshold, DoubleGrid& out);

} // namespace plenmark::surface
