#pragma once

#include "filter/CFilterState.h"
#include "grid/Grid.h"
#include "grid/GridGeometry.h"
#include "grid/WorkOptions.h"

#include <cstddef>
#include <vector>

namespace plenmark::las {
class CLasFile;
class LASPoint;
struct LASHeader;
} // namespace plenmark::las

namespace plenmark::filter {

// Classes every point of cloud against the DTM of the cell classes in state, built from xyz (the gridded
// points, on the lattice of geometry): ground (2) when |z - DTM| is at most b plus the rise from the cell's
// DTM height to the highest DTM height among its 3 x 3 neighbours, non-ground (1) otherwise; a NaN
// difference is ground. The whole classification byte of every point is replaced (flags cleared). Leaves
// the DTM in state.m_dtmWork; the classes are not changed, nor is xyz, in which the DTM is built (its
// heights are restored, also on failure). Returns false, changing nothing, when state has no cell classes
// yet. Uses up to work.threads threads; the result does not depend on their number.
bool ClassifyPoints(las::CLasFile& cloud, CFilterState& state, grid::Point3DGrid& xyz,
                    const grid::GridGeometry& geometry, double b, const grid::WorkOptions& work = {});

// The height tolerance of each cell of a DTM with b: b plus the rise from the cell to its highest
// neighbouring DTM height (a point is ground when it lies at most that far above its cell's DTM).
grid::DoubleGrid ClassificationTolerance(const grid::DoubleGrid& dtm, double b,
                                         const grid::WorkOptions& work = {});

// The point pass of ClassifyPoints against a DTM already built: dtm holds the DTM heights of the cells
// whose positions are the x and y of xyz (both of geometry's dimensions).
void ClassifyPointsAgainstDtm(las::CLasFile& cloud, const grid::Point3DGrid& xyz, const grid::DoubleGrid& dtm,
                              const grid::GridGeometry& geometry, double b,
                              const grid::WorkOptions& work = {});

// The same pass over the first count of points, whose coordinates are in header's scale and offset (a
// tile's buffer points, say).
void ClassifyPointsAgainstDtm(const las::LASHeader& header, const std::vector<las::LASPoint*>& points,
                              std::size_t count, const grid::Point3DGrid& xyz, const grid::DoubleGrid& dtm,
                              const grid::GridGeometry& geometry, double b,
                              const grid::WorkOptions& work = {});

} // namespace plenmark::filter
