#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "grid/Grid.h"
#include "grid/WorkOptions.h"
#include "view/CrossSection.h"

namespace plenmark::model {

class CLidarModel;

// The DTM of the current cell classes, as the point classification builds it: on the model's height grid,
// whose heights come back afterwards, so that the surface and the heights stay. Empty before Filter.
grid::DoubleGrid DtmOfCurrentClasses(CLidarModel& model, const grid::WorkOptions& work = {});

// A cross-section of the loaded cloud for the profile panel.
struct CrossSection {
    view::SectionLine line;
    double halfWidth = 0.0;
    // The points within halfWidth of the line, in point order, classed against ground (not classified
    // while ground has no DTM).
    std::vector<view::SectionPoint> points;
    // The heights of ground's DTM and of the prepared surface along the line; the first is empty without
    // a DTM, the second once DTM generation has replaced the prepared surface.
    std::vector<view::SectionSample> dtm;
    std::vector<view::SectionSample> surface;
};

// The section of the model along line through index (of the model's points on its grid).
CrossSection TakeCrossSection(const CLidarModel& model, const view::CPointCellIndex& index,
                              const view::SectionGround& ground, const view::SectionLine& line,
                              double halfWidth);
// The same with the points classed by pointClasses (one byte a point, as RefinedPointClasses gives them)
// instead of against ground, whose DTM is still the line drawn.
CrossSection TakeCrossSection(const CLidarModel& model, const view::CPointCellIndex& index,
                              const view::SectionGround& ground, const view::SectionLine& line,
                              double halfWidth, std::span<const std::uint8_t> pointClasses);

} // namespace plenmark::model
