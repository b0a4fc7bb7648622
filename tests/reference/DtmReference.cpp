#include "reference/DtmReference.h"

#include <cstddef>

#include "filter/GapInterpolation.h"
#include "las/ClassCodes.h"
#include "reference/MorphologyReference.h"

namespace plenmark::filter::reference {

void InterpolateDtm(CFilterState& state, const grid::Point3DGrid& points, grid::DoubleGrid& dtm,
                    double cellSize)
{
    grid::IntGrid known(state.m_classes.rows(), state.m_classes.cols(), 0);
    for (std::size_t cell = 0; cell < known.size(); ++cell) {
        known.data()[cell] = state.m_classes.data()[cell] == las::kGroundClass ? 1 : 0;
    }
    grid::Point3DGrid filled = points;
    FillHoles(known, filled, 0.25);
    grid::DoubleGrid heights(filled.rows(), filled.cols(), 0.0);
    for (std::size_t cell = 0; cell < filled.size(); ++cell) {
        heights.data()[cell] = filled.data()[cell].z;
    }
    grid::DoubleGrid opening = heights;
    OpenSquare(opening, cellSize < 1.5 ? 2 : 1);
    for (std::size_t cell = 0; cell < heights.size(); ++cell) {
        if (heights.data()[cell] - opening.data()[cell] > cellSize) {
            heights.data()[cell] = opening.data()[cell];
        }
    }
    state.m_dtmWork = heights;
    dtm = heights;
}

} // namespace plenmark::filter::reference
