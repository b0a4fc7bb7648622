#include "filter/Morphology.h"

#include "filter/morphology/ElementarySteps.h"

namespace plenmark::filter {

using namespace morphology;

void ErodeSquare(DoubleGrid& grid, const grid::WorkOptions& work) { SquareTimes<MinOp>(grid, 1, work); }
void DilateSquare(DoubleGrid& grid, const grid::WorkOptions& work) { SquareTimes<MaxOp>(grid, 1, work); }
void ErodeCross(DoubleGrid& grid, const grid::WorkOptions& work) { CrossStep<MinOp>(grid, work); }
void DilateCross(DoubleGrid& grid, const grid::WorkOptions& work) { CrossStep<MaxOp>(grid, work); }
void ErodeTwoSteps(DoubleGrid& grid, bool firstCross, bool secondCross, const grid::WorkOptions& work)
{
    TwoSteps<MinOp>(grid, firstCross, secondCross, work);
}
void DilateTwoSteps(DoubleGrid& grid, bool firstCross, bool secondCross, const grid::WorkOptions& work)
{
    TwoSteps<MaxOp>(grid, firstCross, secondCross, work);
}
void ErodeSquareTimes(DoubleGrid& grid, int steps, const grid::WorkOptions& work)
{
    SquareTimes<MinOp>(grid, steps, work);
}
void DilateSquareTimes(DoubleGrid& grid, int steps, const grid::WorkOptions& work)
{
    SquareTimes<MaxOp>(grid, steps, work);
}

void OpenSquare(DoubleGrid& grid, int steps, const grid::WorkOptions& work)
{
    ErodeSquareTimes(grid, steps, work);
    DilateSquareTimes(grid, steps, work);
}

} // namespace plenmark::filter
