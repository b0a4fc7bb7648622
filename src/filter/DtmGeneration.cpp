#include "filter/DtmGeneration.h"

#include <string>

#include "filter/GapInterpolation.h"
#include "filter/Morphology.h"
#include "grid/CCoreException.h"
#include "grid/GridUtilities.h"
#include "las/ClassCodes.h"

namespace plenmark::filter {

void InterpolateDtm(CFilterState& f, const grid::Point3DGrid& p, grid::DoubleGrid& d, double cs,
                    const grid::Progress& progress)
{
    const grid::IntGrid& classes = f.m_classes;
    // The classes index the point grid cell by cell; a stale class grid (another cloud) must not.
    if (classes.rows() != p.rows() || classes.cols() != p.cols()) {
        throw grid::CCoreException("DTM: the cell classes are " + std::to_string(classes.rows()) + " x " +
                                   std::to_string(classes.cols()) + " cells, the grid " +
                                   std::to_string(p.rows()) + " x " + std::to_string(p.cols()) +
                                   "; run the filter on this grid first.");
    }

    grid::IntGrid known(classes.rows(), classes.cols(), 0);
    for (std::size_t cell = 0; cell < classes.size(); ++cell) {
        known.data()[cell] = classes.data()[cell] == las::kGroundClass ? 1 : 0;
    }
    grid::Point3DGrid q = p;
    FillHoles(known, q, 0.25, progress);
    f.m_dtmWork.assign(q.rows(), q.cols());
    grid::CopyZToGrid(q, f.m_dtmWork);

    // Clip what still stands out: spikes of ground cells and estimates lifted by them.
    const int t = cs < 1.5 ? 2 : 1;
    grid::DoubleGrid opening = f.m_dtmWork;
    OpenSquare(opening, t);
    for (int r = 0; r < known.rows(); ++r) {
        for (int c = 0; c < known.cols(); ++c) {
            if (f.m_dtmWork[r][c] - opening[r][c] > cs) {
                f.m_dtmWork[r][c] = opening[r][c];
            }
        }
    }
    d = f.m_dtmWork;
}

} // namespace plenmark::filter
