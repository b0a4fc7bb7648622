#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "grid/Grid.h"
#include "grid/GridGeometry.h"

namespace plenmark::las {
class CLasFile;
}

namespace plenmark::view {

// A cross-section of the cloud: the points within a width of a line drawn on the map, with the grids'
// heights along it, as a profile panel shows them. Lengths and heights are in the file's units.

// The line on the map, from (x0, y0) to (x1, y1).
struct SectionLine {
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;

    double Length() const;
    bool operator==(const SectionLine&) const = default;
};

// The class a point is shown in.
enum class SectionClass : std::uint8_t { NotClassified, Ground, NonGround };

// A point of the section: its index in the cloud's point list, its distance along the line from the
// start, its signed distance across it (positive to the left of the direction of drawing), its height
// and class.
struct SectionPoint {
    std::uint32_t index = 0;
    double along = 0.0;
    double across = 0.0;
    double z = 0.0;
    SectionClass cls = SectionClass::NotClassified;

    bool operator==(const SectionPoint&) const = default;
};

// The points of a cloud by grid cell, each cell's in point order, so that a section reads only the
// cells near its line. A point lies in the cell gridding puts it in (GridGeometry's Row and Col, clamped
// at the edges).
class CPointCellIndex {
public:
    CPointCellIndex() = default;
    // Indexes the first min(point count, list size) points of cloud on geometry.
    CPointCellIndex(const las::CLasFile& cloud, const grid::GridGeometry& geometry);

    bool empty() const { return m_points.empty(); }
    const grid::GridGeometry& Geometry() const { return m_geometry; }
    // The indices of the points in cell (ix, iy), ascending.
    std::span<const std::uint32_t> PointsOf(int ix, int iy) const;

private:
    grid::GridGeometry m_geometry;
    // Cell c's points are m_points[m_offsets[c] .. m_offsets[c + 1]), cells row by row.
    std::vector<std::size_t> m_offsets;
    std::vector<std::uint32_t> m_points;
};

// The points within halfWidth of the line, across it, and between its ends along it, in point order;
// their class NotClassified. Reads only the cells the band can reach through index. A line of no length
// has no points.
std::vector<SectionPoint> SelectSectionPoints(const las::CLasFile& cloud, const CPointCellIndex& index,
                                              const SectionLine& line, double halfWidth);
// The same by looking at every point: what the indexed selection must equal.
std::vector<SectionPoint> SelectSectionPointsPlainly(const las::CLasFile& cloud, const SectionLine& line,
                                                     double halfWidth);

// The grids a section classes its points against: the DTM of the cell classes and each cell's tolerance,
// b plus the rise to its highest neighbouring DTM height, as the point classification takes them.
struct SectionGround {
    grid::DoubleGrid dtm;
    grid::DoubleGrid tolerance;
};
// The tolerance of the point classification for dtm and b (DilateSquare of the DTM, less the DTM, plus b).
SectionGround SectionGroundOf(grid::DoubleGrid dtm, double b);

// Classes the points against ground on geometry: ground when the height lies within the tolerance of its
// cell's DTM height (a NaN difference counts as within), non-ground otherwise; empty grids leave them
// NotClassified. The point classification judges on the same figures, with an estimate for the cell's
// height that differs from the DTM's by a tiny bound: a point at the tolerance's very edge may differ.
void ClassifySectionPoints(std::vector<SectionPoint>& points, const las::CLasFile& cloud,
                           const grid::GridGeometry& geometry, const SectionGround& ground);

// Classes the points by the cloud's own classes, one byte a point in its point list's order (as the
// refinement leaves them): ground for class 2, non-ground for any other; a point beyond classes is
// NotClassified.
void ClassSectionPointsBy(std::vector<SectionPoint>& points, std::span<const std::uint8_t> classes);

// Heights of a grid along the line, every half cell from the start to the end: the cell under each
// sample, NaN where the line is off the grid.
struct SectionSample {
    double along = 0.0;
    double z = 0.0;
};
std::vector<SectionSample> SampleAlong(const grid::DoubleGrid& heights, const grid::GridGeometry& geometry,
                                       const SectionLine& line);

} // namespace plenmark::view
