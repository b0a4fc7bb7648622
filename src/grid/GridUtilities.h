#pragma once

#include <algorithm>
#include <cstddef>

#include "grid/Grid.h"
#include "grid/ParallelFor.h"
#include "grid/WorkOptions.h"

namespace plenmark::grid {

// Small whole-grid utilities. Each is one pass over the cells and allocates nothing.

// Every cell := value (in place).
void FillGrid(IntGrid& grid, int value);
void FillGrid(DoubleGrid& grid, double value);
// Every cell multiplied by -1.0 (in place).
void NegateGrid(DoubleGrid& grid);
// target[ix][iy] := source[ix][iy].z. The target must already have the source's size.
void CopyZToGrid(const Point3DGrid& source, DoubleGrid& target);
// target[ix][iy].z := source[ix][iy]; x and y are kept. The target must already have the source's size.
// On work.threads threads at once; the cells are the same for every count.
void CopyGridToZ(const DoubleGrid& source, Point3DGrid& target, const WorkOptions& work = {});

// The parallel forms write the cells of a fresh grid in work.threads contiguous ranges at once, so that the
// page faults and the first writes of a large grid are spread over the threads; the cells are the same
// for every count.

// A copy of source.
template <typename T> Grid<T> ParallelCopy(const Grid<T>& source, const WorkOptions& work = {})
{
    Grid<T> copy = Grid<T>::Unfilled(source.rows(), source.cols());
    ParallelFor(work.threads, source.size(), [&](std::size_t begin, std::size_t end) {
        std::copy(source.data() + begin, source.data() + end, copy.data() + begin);
    });
    return copy;
}
// target := source, into target's own cells where it has source's size.
template <typename T>
void ParallelCopyInto(const Grid<T>& source, Grid<T>& target, const WorkOptions& work = {})
{
    if (target.rows() != source.rows() || target.cols() != source.cols()) {
        target.clear();
        target = ParallelCopy(source, work);
        return;
    }
    ParallelFor(work.threads, source.size(), [&](std::size_t begin, std::size_t end) {
        std::copy(source.data() + begin, source.data() + end, target.data() + begin);
    });
}
// The z of every cell of source, as a grid.
DoubleGrid ParallelCopyZ(const Point3DGrid& source, const WorkOptions& work = {});
// grid := rows x cols cells of value.
template <typename T>
void ParallelAssign(Grid<T>& grid, int rows, int cols, const T& value, const WorkOptions& work = {})
{
    grid.clear();
    grid = Grid<T>::Unfilled(rows, cols);
    ParallelFor(work.threads, grid.size(), [&](std::size_t begin, std::size_t end) {
        std::fill(grid.data() + begin, grid.data() + end, value);
    });
}

} // namespace plenmark::grid
