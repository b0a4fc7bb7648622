#include "filter/morphology/Octagon.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "filter/Morphology.h"
#include "filter/morphology/ElementarySteps.h"
#include "filter/morphology/RunningExtrema.h"
#include "grid/ParallelFor.h"

namespace plenmark::filter {

namespace morphology {

namespace {

// A rectangle of a plane as a grid of its own, for the elementary steps: they clip at its edges.
struct PlaneArea {
    const Plane& plane;
    Rect area;
    int rows() const { return area.r1 - area.r0; }
    int cols() const { return area.c1 - area.c0; }
    double* operator[](int r) const { return plane.Row(area.r0 + r) + area.c0; }
    bool empty() const { return rows() == 0; }
};

} // namespace

void OctagonOnPlane(Plane& current, Plane& other, const Plane& prefix, int m, int n, const Rect& core,
                    const grid::WorkOptions& work)
{
    const auto around = [&](int reach) {
        return Rect{core.r0 - reach, core.r1 + reach, core.c0 - reach, core.c1 + reach};
    };
    if (n > 0) {
        // The column sweep of the cells within m reads the row sweep of every row.
        RowThenColumnWindow<MaxOp>(current, other, prefix, n,
                                   Rect{0, current.rows(), core.c0 - m, core.c1 + m}, around(m), work);
        std::swap(current, other);
    }
    const int crosses = m == 0 ? 0 : (m % 2 == 1 ? 1 : 2);
    PlaneArea within{current, around(m)};
    if (crosses == 2) {
        TwoSteps<MaxOp>(within, true, true, work);
    } else if (crosses == 1) {
        CrossStep<MaxOp>(within, work);
    }
    const int k = (m - crosses) / 2;
    if (k > 0) {
        DiagonalWindows<MaxOp>(current, other, prefix, k, around(k), around(0), work);
    }
}

} // namespace morphology

using namespace morphology;

void DilateOctagon(DoubleGrid& grid, int crossSteps, int squareSteps, OctagonScratch* scratch,
                   const grid::WorkOptions& work)
{
    const int m = std::max(crossSteps, 0);
    const int n = std::max(squareSteps, 0);
    if (grid.empty() || m + n == 0) {
        return;
    }
    if (HasNaN(grid.data(), grid.size(), work)) {
        for (int k = 0; k < m; ++k) {
            DilateCross(grid, work);
        }
        DilateSquareTimes(grid, n, work);
        return;
    }
    // The steps clip at the grid's edge, which is the maximum over the element's cells inside the grid:
    // on a plane padded with -inf as far as the diamond reaches, nothing outside the grid counts.
    const int rows = grid.rows();
    const int cols = grid.cols();
    const int pad = m;
    const int planeRows = rows + 2 * pad;
    const int planeCols = cols + 2 * pad;
    const std::size_t planeSize = static_cast<std::size_t>(planeRows) * static_cast<std::size_t>(planeCols);
    OctagonScratch ownScratch;
    OctagonScratch& store = scratch ? *scratch : ownScratch;
    for (std::vector<double>* plane : {&store.work, &store.other, &store.prefix}) {
        if (plane->size() < planeSize) {
            plane->resize(planeSize);
        }
    }
    Plane current{store.work.data(), planeRows, planeCols};
    Plane other{store.other.data(), planeRows, planeCols};
    const Plane prefix{store.prefix.data(), planeRows, planeCols};
    grid::ParallelFor(work.threads, static_cast<std::size_t>(planeRows),
                      [&](std::size_t begin, std::size_t end) {
                          for (int r = static_cast<int>(begin); r < static_cast<int>(end); ++r) {
                              double* row = current.Row(r);
                              if (r < pad || r >= pad + rows) {
                                  std::fill(row, row + planeCols, kNothing);
                                  continue;
                              }
                              std::fill(row, row + pad, kNothing);
                              std::copy(grid[r - pad], grid[r - pad] + cols, row + pad);
                              std::fill(row + pad + cols, row + planeCols, kNothing);
                          }
                      });
    OctagonOnPlane(current, other, prefix, m, n, Rect{pad, pad + rows, pad, pad + cols}, work);
    grid::ParallelFor(work.threads, static_cast<std::size_t>(rows), [&](std::size_t begin, std::size_t end) {
        for (int r = static_cast<int>(begin); r < static_cast<int>(end); ++r) {
            const double* src = current.Row(r + pad) + pad;
            std::copy(src, src + cols, grid[r]);
        }
    });
}

} // namespace plenmark::filter
