#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

#include "grid/Grid.h"
#include "grid/WorkOptions.h"

namespace plenmark::filter {

using grid::DoubleGrid;

// Grey-scale morphology on height grids with the two elementary 3 x 3 elements, the square (9 cells)
// and the cross (5 cells). All operators work in place on grid. Neighbours outside the grid are ignored;
// within one elementary step every output is computed from the values before the step. Larger
// elements are sequences of elementary steps, which fixes their shape exactly (t squares give a
// (2t + 1)^2 square; a cross then a square gives the 21-cell octagon).
//
// work.threads: the number of threads, each taking a fixed band of rows (or columns); the result is the
// same bit for bit for every count. None of them reports progress.

void ErodeSquare(DoubleGrid& grid, const grid::WorkOptions& work = {});
void DilateSquare(DoubleGrid& grid, const grid::WorkOptions& work = {});
void ErodeCross(DoubleGrid& grid, const grid::WorkOptions& work = {});
void DilateCross(DoubleGrid& grid, const grid::WorkOptions& work = {});
// Two elementary steps (each the cross when its flag is set, else the square), the same values as the
// steps in turn; on one thread in one sweep over the grid.
void ErodeTwoSteps(DoubleGrid& grid, bool firstCross, bool secondCross, const grid::WorkOptions& work = {});
void DilateTwoSteps(DoubleGrid& grid, bool firstCross, bool secondCross, const grid::WorkOptions& work = {});
// ErodeSquare / DilateSquare applied `steps` times; steps <= 0 leaves grid unchanged.
void ErodeSquareTimes(DoubleGrid& grid, int steps, const grid::WorkOptions& work = {});
void DilateSquareTimes(DoubleGrid& grid, int steps, const grid::WorkOptions& work = {});
// ErodeSquareTimes(steps), then DilateSquareTimes(steps).
void OpenSquare(DoubleGrid& grid, int steps, const grid::WorkOptions& work = {});
// Mean of the (2 radius + 1) x (2 radius + 1) window centred on each cell; indices outside the grid are
// clamped to the edge and the divisor is always (2 radius + 1)^2. radius = 0 leaves grid unchanged. Needs
// no second grid: the row sums wait in a ring of radius + 1 rows until the column window has passed them.
void BoxMean(DoubleGrid& grid, int radius, const grid::WorkOptions& work = {});

// The same results as the step sequences below at a cost per cell that does not grow with the element
// (running extrema over blocks, after van Herk and Gil-Werman): every value is the same bit for bit,
// except that where 0 and -0 meet as the extremum either sign may come out. A grid holding NaN, whose
// extremum depends on the order of comparisons, is stepped elementarily instead.
//
// ErodeSquareTimes(grid, steps) / DilateSquareTimes(grid, steps).
void ErodeSquareWindow(DoubleGrid& grid, int steps, const grid::WorkOptions& work = {});
void DilateSquareWindow(DoubleGrid& grid, int steps, const grid::WorkOptions& work = {});
// DilateCross crossSteps times, then DilateSquare squareSteps times: the maximum over the octagon
// |dr| <= m + n, |dc| <= m + n, |dr| + |dc| <= m + 2n (m crosses, n squares) clipped to the grid.
// Needs three scratch planes of (rows + 2(m + n)) x (cols + 2(m + n)) cells; a caller that dilates
// many times passes the same scratch to keep them (fresh pages cost more than the dilation).
struct OctagonScratch {
    std::vector<double> work;
    std::vector<double> other;
    std::vector<double> prefix;
};
void DilateOctagon(DoubleGrid& grid, int crossSteps, int squareSteps, OctagonScratch* scratch = nullptr,
                   const grid::WorkOptions& work = {});

// Tiled forms for callers that use a result once, cell by cell: grid is left unchanged, and the result is
// handed to sink tile by tile instead of being written into a grid. Each tile is worked on with its
// border (the cells within the element's reach) in a thread's own planes, which stay in cache, so a call
// costs no grid-sized scratch and every pass reads memory that is already near. The values are those of
// the whole-grid operator on a copy of grid (the elementary steps when stepped is true, or for a tile whose
// border holds NaN), with the same freedom in the sign of a zero where 0 and -0 meet as the extremum.
// Where a tile and its border are narrow across (a grid of few rows or columns), the octagon runs as
// windows along the tile, one per line offset across it: the cost is its cells times that width, not the
// reach, and no plane padded by the reach on every side is made.
//
// sink(first, count, values) receives the cells first ... first + count - 1 of grid in row-major order
// (offsets into grid.data(): part of one row, or whole rows) as values[0 ... count - 1], valid only during
// the call; it is called once for each cell, from several threads at once for disjoint cells. A tile of whole
// rows comes in one call where its planes allow, so that a narrow grid does not cost a call per row.
using TileCells = std::function<void(std::size_t first, std::size_t count, const double* values)>;
// The planes of each thread, kept by a caller that calls many times (fresh pages cost more than a tile).
struct TileScratch {
    using Planes = std::array<std::vector<double>, 5>;
    std::vector<Planes> planes;
};
// DilateOctagon(copy of grid, crossSteps, squareSteps).
void DilateOctagonTiles(const DoubleGrid& grid, int crossSteps, int squareSteps, bool stepped,
                        TileScratch& scratch, const TileCells& sink, const grid::WorkOptions& work = {});
// Two successive octagon dilations, of erosion and of erosion eroded by one more elementary step (ErodeCross
// when erodeCross, else ErodeSquare), in one pass: sink(first, count, open1, eroded2, open2) receives, for
// the same cells, the first dilation, that erosion and the second dilation; the values are those of the
// single tiled form on erosion and on the eroded copy of erosion.
struct OctagonSteps {
    int crossSteps;
    int squareSteps;
    bool stepped;
};
using TilePairCells = std::function<void(std::size_t first, std::size_t count, const double* open1,
                                         const double* eroded2, const double* open2)>;
void DilateOctagonPairTiles(const DoubleGrid& erosion, bool erodeCross, const OctagonSteps& first,
                            const OctagonSteps& second, TileScratch& scratch, const TilePairCells& sink,
                            const grid::WorkOptions& work = {});
// ErodeSquareWindow then DilateSquareWindow (OpenSquare when stepped) of a copy of grid.
void OpenSquareWindowTiles(const DoubleGrid& grid, int steps, bool stepped, TileScratch& scratch,
                           const TileCells& sink, const grid::WorkOptions& work = {});

} // namespace plenmark::filter
