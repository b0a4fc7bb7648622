#pragma once

#include <limits>

#include "filter/morphology/Plane.h"
#include "grid/WorkOptions.h"

// Private to the morphology library (filter/morphology/): the rest of the program includes
// filter/Morphology.h only.
namespace plenmark::filter::morphology {

// The cells beyond the grid in a padded plane: no maximum takes them.
inline constexpr double kNothing = -std::numeric_limits<double>::infinity();

// The octagon dilation by running extrema on a plane that holds the operand in the rectangle `core` and,
// around it, further values of the operand up to m + n cells from it or -inf beyond the operand's grid, to
// at least m cells on every side. The element is the (2n + 1)^2 square as a row and a column sweep, then a
// diamond of radius m (one or two crosses, then the two diagonal lines of k cells either side, which
// together reach the cells of one parity). The square comes first since its sweeps cost the same on a
// wide area, while every step of the diamond then covers only the cells within m of the operand. Beyond
// the grid's edge the square's sweeps need no -inf cells: they clip at the plane's edge, and a cell of the
// octagon within the grid is reached from every other through a square's cell within the grid too (the
// diamond's part of the way can be cut back to the rectangle between them). Only the operand's cells are
// right on return; current then holds them, other and prefix are scratch of the same shape.
void OctagonOnPlane(Plane& current, Plane& other, const Plane& prefix, int m, int n, const Rect& core,
                    const grid::WorkOptions& work);

} // namespace plenmark::filter::morphology
