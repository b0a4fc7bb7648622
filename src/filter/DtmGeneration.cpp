#include "filter/DtmGeneration.h"

#include <string>

#include "filter/GapInterpolation.h"
#include "filter/Morphology.h"
#include "grid/CCoreException.h"
#include "grid/GridUtilities.h"
#include "grid/ParallelFor.h"
#include "las/ClassCodes.h"

namespace plenmark::filter {

namespace {

void CheckClasses(const grid::IntGrid& classes, const grid::Point3DGrid& p)
{
    // The classes index the point grid cell by cell; a stale class grid (another cloud) must not.
    if (classes.rows() != p.rows() || classes.cols() != p.cols()) {
        throw grid::CCoreException("DTM: the cell classes are " + std::to_string(classes.rows()) + " x " +
                                   std::to_string(classes.cols()) + " cells, the grid " +
                                   std::to_string(p.rows()) + " x " + std::to_string(p.cols()) +
                                   "; run the filter on this grid first.");
    }
}

// Calls step(cell) for every cell index below count, on up to threads threads; every cell on its own.
template <typename Step> void ForEachCell(std::size_t count, int threads, const Step& step)
{
    grid::ParallelFor(threads, count, [&](std::size_t begin, std::size_t end) {
        for (std::size_t cell = begin; cell < end; ++cell) {
            step(cell);
        }
    });
}

// The DTM steps after the check, on q, whose z FillHoles replaces. With openInD, the opening is taken in d,
// which is emptied first and left part-written should a step fail.
void BuildDtm(CFilterState& f, grid::Point3DGrid& q, grid::DoubleGrid& d, double cs, bool openInD,
              const grid::WorkOptions& work)
{
    if (openInD) {
        // Its cells are all written below; until then the hole filling has its memory.
        d.clear();
    }
    const grid::IntGrid& classes = f.m_classes;
    grid::IntGrid known = grid::IntGrid::Unfilled(classes.rows(), classes.cols());
    ForEachCell(classes.size(), work.threads, [&](std::size_t cell) {
        known.data()[cell] = classes.data()[cell] == las::kGroundClass ? 1 : 0;
    });
    FillHoles(known, q, 0.25, work);
    known.clear();
    f.m_dtmWork = grid::ParallelCopyZ(q, work);

    // Clip what still stands out: spikes of ground cells and estimates lifted by them.
    const int t = cs < 1.5 ? 2 : 1;
    grid::DoubleGrid ownOpening;
    grid::DoubleGrid& opening = openInD ? d : ownOpening;
    grid::ParallelCopyInto(f.m_dtmWork, opening, work);
    OpenSquare(opening, t, work);
    ForEachCell(opening.size(), work.threads, [&](std::size_t cell) {
        if (f.m_dtmWork.data()[cell] - opening.data()[cell] > cs) {
            f.m_dtmWork.data()[cell] = opening.data()[cell];
        }
    });
    ownOpening.clear();
    grid::ParallelCopyInto(f.m_dtmWork, d, work);
}

} // namespace

void InterpolateDtmInPlace(CFilterState& state, grid::Point3DGrid& points, grid::DoubleGrid& dtm,
                           double cellSize, DtmHeights heights, const grid::WorkOptions& work)
{
    CheckClasses(state.m_classes, points);
    if (heights == DtmHeights::KeepUnguarded) {
        BuildDtm(state, points, dtm, cellSize, true, work);
        return;
    }
    // The heights alone are kept aside: a third of a copy of the point grid.
    const grid::DoubleGrid before = grid::ParallelCopyZ(points, work);
    try {
        BuildDtm(state, points, dtm, cellSize, false, work);
    } catch (...) {
        grid::CopyGridToZ(before, points, work);
        throw;
    }
    if (heights == DtmHeights::Restore) {
        grid::CopyGridToZ(before, points, work);
    }
}

} // namespace plenmark::filter
