#pragma once

#include <vector>

#include "grid/Grid.h"

namespace plenmark::filter {

// Results of the profile filter, the cell classes and the DTM work grid of the working model. Every
// member is empty until the step that writes it has run.
struct CFilterState {
    // Class per cell: 2 ground, 1 non-ground.
    grid::IntGrid m_classes;
    // Grid in which the DTM is built.
    grid::DoubleGrid m_dtmWork;
    // Per cell: the largest drop between successive openings, minus the smoothed top-hat term.
    grid::DoubleGrid m_maxDiff;
    // Per cell: the opening step at which that drop was found.
    grid::IntGrid m_maxDiffScale;
    // The opening sizes 0, 1, ..., a in cells, no further than rows + cols; entry i is step i.
    std::vector<int> m_sizes;
};

} // namespace plenmark::filter
