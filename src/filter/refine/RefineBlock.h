#pragma once

#include <cstdint>
#include <vector>

#include "filter/PointRefinement.h"
#include "grid/Extent.h"
#include "grid/Grid.h"
#include "grid/GridGeometry.h"

namespace plenmark::filter::refine {

// The points of one block and its margin, in world coordinates.
struct BlockPoints {
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> z;
    // 1 for ground, 0 for non-ground; changed in place by RefineBlock.
    std::vector<std::uint8_t> ground;
    // 1 for the block's own points, whose final classes are kept; the margin's only serve them.
    std::vector<std::uint8_t> own;

    std::size_t size() const { return x.size(); }
    void Reserve(std::size_t count)
    {
        x.reserve(count);
        y.reserve(count);
        z.reserve(count);
        ground.reserve(count);
        own.reserve(count);
    }
    // Empties the block, keeping the memory for the next one.
    void Clear()
    {
        x.clear();
        y.clear();
        z.clear();
        ground.clear();
        own.clear();
    }
};

// Densifies the ground of points and then removes the ground points above their neighbours' plane, on
// Delaunay triangulations of these points alone. The ground of the margin's points is densified too, as
// it carries the own points' next rounds; only the own points are judged in the removal.
void RefineBlock(BlockPoints& points, const RefineParameters& parameters);

// Writes into heights, for every cell of geometry whose centre lies in core (min inclusive, max
// exclusive) and in a facet of the Delaunay triangulation of the ground of points, the height of that
// facet's plane at the centre.
void InterpolateBlock(const BlockPoints& points, const grid::GridGeometry& geometry, const grid::Extent& core,
                      grid::DoubleGrid& heights);

} // namespace plenmark::filter::refine
