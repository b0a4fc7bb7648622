#pragma once

#include <vector>

#include "grid/Grid.h"
#include "surface/CMaxTree.h"

namespace plenmark::surface::test {

// The component tree built by the flood exactly as written out step by step: bounds-checked
// neighbours on the level grid itself, one function per step and the standard library's heap
// operations. The optimised CMaxTree::Build must give the same nodes and cells.
struct ReferenceTree {
    std::vector<MaxTreeNode> nodes;
    grid::IntGrid pixelNode;
};

ReferenceTree BuildReferenceTree(const grid::DoubleGrid& levels);

} // namespace plenmark::surface::test
