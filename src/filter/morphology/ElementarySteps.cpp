#include "filter/Morphology.h"

#include "filter/morphology/ElementarySteps.h"

namespace plenmark::filter {

using namespace morphology;

void ErodeSquare(DoubleGrid& g, int threads) { SquareTimes<MinOp>(g, 1, threads); }
void DilateSquare(DoubleGrid& g, int threads) { SquareTimes<MaxOp>(g, 1, threads); }
void ErodeCross(DoubleGrid& g, int threads) { CrossStep<MinOp>(g, threads); }
void DilateCross(DoubleGrid& g, int threads) { CrossStep<MaxOp>(g, threads); }
void ErodeSquareTimes(DoubleGrid& g, int t, int threads) { SquareTimes<MinOp>(g, t, threads); }
void DilateSquareTimes(DoubleGrid& g, int t, int threads) { SquareTimes<MaxOp>(g, t, threads); }

void OpenSquare(DoubleGrid& g, int t, int threads)
{
    ErodeSquareTimes(g, t, threads);
    DilateSquareTimes(g, t, threads);
}

} // namespace plenmark::filter
