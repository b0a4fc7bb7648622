#pragma once

#include "grid/Grid.h"

// The grid morphology operators stepped exactly as defined, one elementary step after another with a
// full scratch grid, no shortcuts. Kept callable as the yardstick that the optimised operators of
// Morphology.h are tested against bit for bit; not meant for production use.
namespace plenmark::filter::reference {

using grid::DoubleGrid;

void ErodeSquare(DoubleGrid& g);
void DilateSquare(DoubleGrid& g);
void ErodeCross(DoubleGrid& g);
void DilateCross(DoubleGrid& g);
// Always performs all t steps, even after the grid has stopped changing.
void ErodeSquareTimes(DoubleGrid& g, int t);
void DilateSquareTimes(DoubleGrid& g, int t);
void OpenSquare(DoubleGrid& g, int t);
// Running sums over a ring buffer of the window values, rows then columns, column by column.
void BoxMean(DoubleGrid& g, int s);

} // namespace plenmark::filter::reference
