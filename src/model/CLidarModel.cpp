/*
 * Empties the model ahead of a load and reports where its grids lie, preferring an origin stored
 * by gridding over the header's minimum corner.
 */
#include "model/CLidarModel.h"

namespace plenmark::model {

CLidarModel::~CLidarModel() { ResetForLoad(); }

void CLidarModel::ResetForLoad()
{
    Clear();
    m_surface.clear();
    m_xyzGrid.clear();
    m_labels.clear();
    m_widenedOrigin.reset();
    m_surfaceIsDtm = false;
    // SuggestParameters reuses a profile only at size 0 or more, so -1 bars the one m_filter still
    // holds.
    m_profileStructureSize = -1;
}

grid::GridGeometry CLidarModel::Geometry() const
{
    const las::LASHeader* header = GetHeader();
    grid::GridGeometry geometry;
    geometry.minX = header != nullptr ? header->minX : 0.0;
    geometry.minY = header != nullptr ? header->minY : 0.0;
    if (m_widenedOrigin) {
        geometry.minX = m_widenedOrigin->first;
        geometry.minY = m_widenedOrigin->second;
    }
    geometry.cellSize = m_cellSize;
    geometry.rows = m_xyzGrid.rows();
    geometry.cols = m_xyzGrid.cols();
    return geometry;
}

} // namespace plenmark::model
