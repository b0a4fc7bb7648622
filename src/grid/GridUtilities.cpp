#include "grid/GridUtilities.h"

#include <algorithm>
#include <cassert>

namespace plenmark::grid {

void FillGrid(IntGrid& grid, int value) { std::fill(grid.begin(), grid.end(), value); }

void FillGrid(DoubleGrid& grid, double value) { std::fill(grid.begin(), grid.end(), value); }

void NegateGrid(DoubleGrid& grid)
{
    for (double& cell : grid) {
        cell *= -1.0;
    }
}

void CopyZToGrid(const Point3DGrid& source, DoubleGrid& target)
{
    // Gone under NDEBUG, so the caller must guarantee the sizes: the loop runs to source.size()
    // whatever the target holds.
    assert(target.rows() == source.rows() && target.cols() == source.cols());
    for (std::size_t i = 0; i < source.size(); ++i) {
        target.data()[i] = source.data()[i].z;
    }
}

DoubleGrid ParallelCopyZ(const Point3DGrid& source, const WorkOptions& work)
{
    DoubleGrid z = DoubleGrid::Unfilled(source.rows(), source.cols());
    ParallelFor(work.threads, source.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            z.data()[i] = source.data()[i].z;
        }
    });
    return z;
}

void CopyGridToZ(const DoubleGrid& source, Point3DGrid& target, const WorkOptions& work)
{
    assert(target.rows() == source.rows() && target.cols() == source.cols());
    ParallelFor(work.threads, source.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            target.data()[i].z = source.data()[i];
        }
    });
}

} // namespace plenmark::grid
