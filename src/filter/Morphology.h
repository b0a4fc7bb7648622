#pragma once

#include "grid/Grid.h"

namespace plenmark::filter {

using grid::DoubleGrid;

// Grey-scale morphology on height grids with the two elementary 3 x 3 elements, the square (9 cells)
// and the cross (5 cells). All operators work in place on g. Neighbours outside the grid are ignored;
// within one elementary step every output is computed from the values before the step. Larger
// elements are sequences of elementary steps, which fixes their shape exactly (t squares give a
// (2t + 1)^2 square; a cross then a square gives the 21-cell octagon).

void ErodeSquare(DoubleGrid& g);
void DilateSquare(DoubleGrid& g);
void ErodeCross(DoubleGrid& g);
void DilateCross(DoubleGrid& g);
// ErodeSquare / DilateSquare applied t times; t <= 0 leaves g unchanged.
void ErodeSquareTimes(DoubleGrid& g, int t);
void DilateSquareTimes(DoubleGrid& g, int t);
// ErodeSquareTimes(t), then DilateSquareTimes(t).
void OpenSquare(DoubleGrid& g, int t);
// Mean of the (2s + 1) x (2s + 1) window centred on each cell; indices outside the grid are clamped
// to the edge and the divisor is always (2s + 1)^2. s = 0 leaves g unchanged.
void BoxMean(DoubleGrid& g, int s);

} // namespace plenmark::filter
