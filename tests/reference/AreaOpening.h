#pragma once

#include "grid/Grid.h"

namespace plenmark::surface::reference {

using grid::DoubleGrid;

// Area opening of value over the component tree of level (8-connected cells, whole-number levels):
// every component of more than threshold cells keeps the value of its last own cell in row-major order,
// every smaller one takes the value of the nearest enclosing component that is larger, and out[r][c] is
// the value of the component holding the cell at its own level. The result is that of CMaxTree:
// Build(), ComputeAttributes(value), AreaFilter(0, threshold), Reconstruct(out), since it depends on
// the components only, not on the order a tree is built in; here the tree comes from a union-find over
// the cells sorted by level, with no priority queue. out may be value. Throws CCoreException under the
// conditions of CMaxTree::Build and for a value grid of other dimensions.
void AreaOpening(const DoubleGrid& level, const DoubleGrid& value, DoubleGrid& out, double threshold);

} // namespace plenmark::surface::reference
