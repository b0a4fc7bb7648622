#pragma once

#include <cstddef>
#include <vector>

#include "grid/Grid.h"
#include "grid/GridGeometry.h"
#include "grid/WorkOptions.h"

namespace plenmark::las {
class LASPoint;
struct LASHeader;
} // namespace plenmark::las

namespace plenmark::filter {

// The refinement of the point classes after the point classification, as the user gives it: lengths
// in metres, the angle in degrees. The defaults come from a study on manually classified samples.
struct RefineSettings {
    // Densification: a non-ground point becomes ground when it is at most distance above or below the
    // facet of the ground points' triangulation under it and the largest of its angles to the facet
    // seen from the facet's three corners is at most angle; iterations rounds, each on the ground grown
    // by the one before.
    double distance = 1.5;
    double angle = 20.0;
    int iterations = 4;
    // Removal: a ground point becomes non-ground when it stands more than removal + slope * (the slope
    // of its neighbours' plane) * (their mean horizontal distance) above that plane.
    double removal = 0.5;
    double slope = 0.5;
};

// The settings in the cloud's units, for a cloud whose file unit is metresPerFileUnit metres.
struct RefineParameters {
    explicit RefineParameters(const RefineSettings& settings = {}, double metresPerFileUnit = 1.0);

    double distance;
    // In radians.
    double angle;
    int iterations;
    double removal;
    double slope;
    // The triangulations are made per square block of blockSize, anchored at multiples of it in the
    // cloud's coordinates, with the points within blockMargin around it: a fixed partition, so that
    // every thread count gives the same classes and a tile with its buffer sees the blocks of a run
    // over the whole region.
    double blockSize;
    double blockMargin;
    // The margin is at least this many mean point spacings (over the points' box), the blocks at least
    // four margins wide.
    double marginSpacings;
};

struct RefineCounts {
    // Points that became ground, and ground points that became non-ground.
    std::size_t added = 0;
    std::size_t removed = 0;
};

// Refines the classes of points, whose coordinates are in header's scale and offset: ground (class 2)
// and non-ground (any other class, which a point keeps unless it becomes ground). A point that changes
// gets the whole classification byte 2 or 1 (flags cleared), as the point classification gives. The
// triangulations are Delaunay in XY; a point outside the hull of its block's ground points is not
// added, and one at the XY of another ground point takes that point's judgement in the removal. Uses up
// to work.threads threads; the classes do not depend on their number.
RefineCounts RefinePointClasses(const std::vector<las::LASPoint*>& points, const las::LASHeader& header,
                                const RefineParameters& parameters, const grid::WorkOptions& work = {});

// The DTM from the ground points (class 2) of points: every cell of geometry whose centre lies in a facet of
// their triangulation (Delaunay in XY, per block as RefinePointClasses) gets the height of that facet's
// plane there, linear between its three points; the other cells of heights keep theirs. Uses up to
// work.threads threads; the heights do not depend on their number.
void InterpolateGroundAtCells(const std::vector<las::LASPoint*>& points, const las::LASHeader& header,
                              const grid::GridGeometry& geometry, const RefineParameters& parameters,
                              grid::DoubleGrid& heights, const grid::WorkOptions& work = {});

} // namespace plenmark::filter
