#include "filter/CellClassification.h"

#include "las/ClassCodes.h"

namespace plenmark::filter {

void ClassifyCells(CFilterState& state, double k, double n)
{
    const grid::DoubleGrid& maxDiff = state.m_maxDiff;
    const grid::IntGrid& scale = state.m_maxDiffScale;
    // Every cell is written below.
    state.m_classes = grid::IntGrid::Unfilled(maxDiff.rows(), maxDiff.cols());
    for (int r = 0; r < maxDiff.rows(); ++r) {
        for (int c = 0; c < maxDiff.cols(); ++c) {
            const double tolerance = n + k * static_cast<double>(scale[r][c] - 1);
            // >=: a drop exactly at the tolerance is ground; a NaN drop fails and is non-ground.
            state.m_classes[r][c] = tolerance >= maxDiff[r][c] ? las::kGroundClass : las::kNonGroundClass;
        }
    }
}

} // namespace plenmark::filter
