#include "filter/Morphology.h"

#include "filter/morphology/ElementarySteps.h"

namespace plenmark::filter {

using namespace morphology;

void ErodeSquare(DoubleGrid& grid, int threads) { SquareTimes<MinOp>(grid, 1, threads); }
void DilateSquare(DoubleGrid& grid, int threads) { SquareTimes<MaxOp>(grid, 1, threads); }
void ErodeCross(DoubleGrid& grid, int threads) { CrossStep<MinOp>(grid, threads); }
void DilateCross(DoubleGrid& grid, int threads) { CrossStep<MaxOp>(grid, threads); }
void ErodeSquareTimes(DoubleGrid& grid, int steps, int threads) { SquareTimes<MinOp>(grid, steps, threads); }
void DilateSquareTimes(DoubleGrid& grid, int steps, int threads) { SquareTimes<MaxOp>(grid, steps, threads); }

void OpenSquare(DoubleGrid& grid, int steps, int threads)
{
    ErodeSquareTimes(grid, steps, threads);
    DilateSquareTimes(grid, steps, threads);
}

} // namespace plenmark::filter
