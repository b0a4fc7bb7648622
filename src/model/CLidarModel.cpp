#include "model/CLidarModel.h"

namespace plenmark::model {

CLidarModel::~CLidarModel() { ResetForLoad(); }

void CLidarModel::ResetForLoad()
{
    Clear();
    m_surface.clear();
    m_xyzGrid.clear();
    m_labels.clear();
}

} // namespace plenmark::model
