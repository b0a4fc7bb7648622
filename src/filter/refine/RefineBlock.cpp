#include "filter/refine/RefineBlock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "filter/refine/CDelaunay.h"

namespace plenmark::filter::refine {

namespace {

// The plane through the corners of a facet: its normal (u x w for the edges u, w from the first corner)
// and that corner.
struct FacetPlane {
    double nx;
    double ny;
    double nz;
    double x;
    double y;
    double z;

    FacetPlane(const BlockPoints& points, const std::array<std::uint32_t, 3>& corners)
        : x(points.x[corners[0]]), y(points.y[corners[0]]), z(points.z[corners[0]])
    {
        const double ux = points.x[corners[1]] - x;
        const double uy = points.y[corners[1]] - y;
        const double uz = points.z[corners[1]] - z;
        const double wx = points.x[corners[2]] - x;
        const double wy = points.y[corners[2]] - y;
        const double wz = points.z[corners[2]] - z;
        nx = uy * wz - uz * wy;
        ny = uz * wx - ux * wz;
        nz = ux * wy - uy * wx;
    }

    // The plane's height at (px, py); a facet of a Delaunay triangulation in XY is never vertical.
    double HeightAt(double px, double py) const { return z - (nx * (px - x) + ny * (py - y)) / nz; }
};

// Whether point p may join the ground of the facet with corners a, b and c: its vertical distance to the
// facet's plane is at most distance and the largest of the angles asin(d_perp / |p - v|) at the corners
// v, d_perp its distance to the plane along the plane's normal, at most angle.
bool FitsFacet(const BlockPoints& points, std::uint32_t p, const std::array<std::uint32_t, 3>& corners,
               double distance, double angle)
{
    const FacetPlane plane(points, corners);
    if (plane.nz == 0.0) {
        return false;
    }
    const double planeZ = plane.HeightAt(points.x[p], points.y[p]);
    const double dv = std::fabs(points.z[p] - planeZ);
    if (!(dv <= distance)) {
        return false;
    }
    const double dPerp =
        dv * std::fabs(plane.nz) / std::sqrt(plane.nx * plane.nx + plane.ny * plane.ny + plane.nz * plane.nz);
    for (const std::uint32_t v : corners) {
        const double dx = points.x[p] - points.x[v];
        const double dy = points.y[p] - points.y[v];
        const double dz = points.z[p] - points.z[v];
        const double toCorner = std::sqrt(dx * dx + dy * dy + dz * dz);
        // A point on a corner makes no angle with the facet.
        const double seen = toCorner > 0.0 ? std::asin(std::min(1.0, dPerp / toCorner)) : 0.0;
        if (seen > angle) {
            return false;
        }
    }
    return true;
}

// Whether ground point p stands above the least-squares plane z = a + b dx + c dy of its neighbours
// (dx, dy from p) by more than removal + slope * sqrt(b^2 + c^2) * their mean horizontal distance. A
// singular system (neighbours on a line or at one place) gives the plane at the neighbours' mean height.
bool StandsAbove(const BlockPoints& points, std::uint32_t p, std::span<const std::uint32_t> neighbours,
                 double removal, double slope)
{
    if (neighbours.empty()) {
        return false;
    }
    const double count = static_cast<double>(neighbours.size());
    double meanX = 0.0;
    double meanY = 0.0;
    double meanZ = 0.0;
    double meanDistance = 0.0;
    for (const std::uint32_t n : neighbours) {
        const double dx = points.x[n] - points.x[p];
        const double dy = points.y[n] - points.y[p];
        meanX += dx;
        meanY += dy;
        meanZ += points.z[n];
        meanDistance += std::sqrt(dx * dx + dy * dy);
    }
    meanX /= count;
    meanY /= count;
    meanZ /= count;
    meanDistance /= count;
    double sxx = 0.0;
    double sxy = 0.0;
    double syy = 0.0;
    double sxz = 0.0;
    double syz = 0.0;
    for (const std::uint32_t n : neighbours) {
        const double dx = points.x[n] - points.x[p] - meanX;
        const double dy = points.y[n] - points.y[p] - meanY;
        const double dz = points.z[n] - meanZ;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
        sxz += dx * dz;
        syz += dy * dz;
    }
    // Collinear neighbours leave a determinant of rounding noise against sxx * syy.
    const double determinant = sxx * syy - sxy * sxy;
    double a = meanZ;
    double gradient = 0.0;
    if (determinant > 1e-12 * sxx * syy) {
        const double b = (sxz * syy - syz * sxy) / determinant;
        const double c = (syz * sxx - sxz * sxy) / determinant;
        a = meanZ - b * meanX - c * meanY;
        gradient = std::sqrt(b * b + c * c);
    }
    return points.z[p] - a > removal + slope * gradient * meanDistance;
}

// A box around a facet's circumcircle, grown against the rounding of its computation: false when the
// circle can't be computed well (a facet of nearly collinear corners, whose circle is huge anyway).
bool CircleBox(const BlockPoints& points, const std::array<std::uint32_t, 3>& corners, grid::Extent& box)
{
    const double ax = points.x[corners[0]];
    const double ay = points.y[corners[0]];
    const double bx = points.x[corners[1]] - ax;
    const double by = points.y[corners[1]] - ay;
    const double cx = points.x[corners[2]] - ax;
    const double cy = points.y[corners[2]] - ay;
    const double d = 2.0 * (bx * cy - by * cx);
    const double b2 = bx * bx + by * by;
    const double c2 = cx * cx + cy * cy;
    const double ux = (cy * b2 - by * c2) / d;
    const double uy = (bx * c2 - cx * b2) / d;
    const double radius = std::sqrt(ux * ux + uy * uy) * (1.0 + 1e-6) + 1e-6 * std::sqrt(b2 + c2);
    if (!std::isfinite(radius) || radius > 1e3 * std::sqrt(b2 + c2)) {
        return false;
    }
    box = {ax + ux - radius, ay + uy - radius, ax + ux + radius, ay + uy + radius};
    return true;
}

// A point not yet ground: its facet's circle box while it has one.
struct Candidate {
    std::uint32_t point;
    bool located;
    grid::Extent circle;
};

// The points added by a round, counted per cell of a coarse grid over the block (a summed-area table),
// to tell at once whether a box holds none of them.
class CAddedPoints {
public:
    explicit CAddedPoints(const BlockPoints& points)
    {
        m_minX = *std::min_element(points.x.begin(), points.x.end());
        m_minY = *std::min_element(points.y.begin(), points.y.end());
        const double maxX = *std::max_element(points.x.begin(), points.x.end());
        const double maxY = *std::max_element(points.y.begin(), points.y.end());
        m_cell = std::max(maxX - m_minX, maxY - m_minY) / kCells;
        if (!(m_cell > 0.0)) {
            m_cell = 1.0;
        }
        m_counts.assign((kCells + 1) * (kCells + 1), 0);
    }

    void Set(const CDelaunay::Vertices& added)
    {
        std::fill(m_counts.begin(), m_counts.end(), 0);
        for (const CDelaunay::Vertex& vertex : added) {
            ++m_counts[Index(Cell(vertex.x, m_minX) + 1, Cell(vertex.y, m_minY) + 1)];
        }
        for (int i = 1; i <= kCells; ++i) {
            for (int j = 1; j <= kCells; ++j) {
                m_counts[Index(i, j)] +=
                    m_counts[Index(i - 1, j)] + m_counts[Index(i, j - 1)] - m_counts[Index(i - 1, j - 1)];
            }
        }
    }

    // Whether an added point may lie in box (a cell that box touches holds one).
    bool AnyIn(const grid::Extent& box) const
    {
        const int i0 = Cell(box.minX, m_minX);
        const int j0 = Cell(box.minY, m_minY);
        const int i1 = Cell(box.maxX, m_minX) + 1;
        const int j1 = Cell(box.maxY, m_minY) + 1;
        return m_counts[Index(i1, j1)] - m_counts[Index(i0, j1)] - m_counts[Index(i1, j0)] +
                   m_counts[Index(i0, j0)] >
               0;
    }

private:
    static constexpr int kCells = 256;

    int Cell(double v, double min) const
    {
        const double cell = std::floor((v - min) / m_cell);
        return static_cast<int>(std::clamp(cell, 0.0, static_cast<double>(kCells - 1)));
    }
    static std::size_t Index(int i, int j)
    {
        return static_cast<std::size_t>(i) * (kCells + 1) + static_cast<std::size_t>(j);
    }

    double m_minX = 0.0;
    double m_minY = 0.0;
    double m_cell = 1.0;
    ReusedVector<std::int64_t> m_counts;
};

} // namespace

void RefineBlock(BlockPoints& points, const RefineParameters& parameters)
{
    const std::size_t size = points.size();
    const auto idLimit = static_cast<std::uint32_t>(size);
    CDelaunay triangulation;
    CDelaunay::Vertices vertices;
    vertices.reserve(static_cast<std::size_t>(std::count(points.ground.begin(), points.ground.end(), 1)));
    for (std::uint32_t i = 0; i < idLimit; ++i) {
        if (points.ground[i] != 0) {
            vertices.push_back({points.x[i], points.y[i], i});
        }
    }
    const std::size_t vertexCount = vertices.size();
    triangulation.InsertSorted(std::move(vertices), idLimit);
    if (triangulation.VertexCount() == 0) {
        return;
    }

    // Each round judges against the triangulation as it was at the round's start, then adds its points.
    // A facet stays as long as no point added lies in its circumcircle, and so does the judgement of a
    // point under it: after the first round only the points whose facet's circle holds an added point,
    // or that had no facet, are judged again.
    // Along the curve, so that each search starts near its point; the facet a point gets does not
    // depend on where the search starts.
    ReusedVector<Candidate> candidates;
    {
        CDelaunay::Vertices byPlace;
        byPlace.reserve(size - vertexCount);
        for (std::uint32_t p = 0; p < idLimit; ++p) {
            if (points.ground[p] == 0) {
                byPlace.push_back({points.x[p], points.y[p], p});
            }
        }
        CDelaunay::SortAlongCurve(byPlace);
        candidates.reserve(byPlace.size());
        for (const CDelaunay::Vertex& vertex : byPlace) {
            candidates.push_back({vertex.id, false, {}});
        }
    }
    CAddedPoints addedPoints(points);
    std::array<std::uint32_t, 3> corners{};
    for (int round = 0; round < parameters.iterations && !candidates.empty(); ++round) {
        CDelaunay::Vertices added;
        std::size_t kept = 0;
        for (Candidate& candidate : candidates) {
            const std::uint32_t p = candidate.point;
            if (round > 0 && candidate.located && !addedPoints.AnyIn(candidate.circle)) {
                candidates[kept++] = candidate;
                continue;
            }
            candidate.located = triangulation.Facet(points.x[p], points.y[p], corners);
            if (candidate.located && FitsFacet(points, p, corners, parameters.distance, parameters.angle)) {
                added.push_back({points.x[p], points.y[p], p});
                continue;
            }
            if (candidate.located) {
                candidate.located = CircleBox(points, corners, candidate.circle);
            }
            candidates[kept++] = candidate;
        }
        candidates.resize(kept);
        if (added.empty()) {
            break;
        }
        for (const CDelaunay::Vertex& vertex : added) {
            points.ground[vertex.id] = 1;
        }
        addedPoints.Set(added);
        triangulation.InsertSorted(std::move(added), idLimit);
    }

    // The removal judges every own ground point against the final ground at once; a point at the XY of
    // a vertex takes that vertex's judgement.
    candidates = {};
    CDelaunay::NeighbourLists neighbours;
    triangulation.AllNeighbours(neighbours);
    ReusedVector<std::uint8_t> removed(size, 0);
    for (std::uint32_t vertex = 0; vertex < idLimit; ++vertex) {
        if (points.own[vertex] != 0 && neighbours.first[vertex] != neighbours.first[vertex + 1]) {
            const std::span<const std::uint32_t> around(neighbours.ids.data() + neighbours.first[vertex],
                                                        neighbours.first[vertex + 1] -
                                                            neighbours.first[vertex]);
            removed[vertex] =
                StandsAbove(points, vertex, around, parameters.removal, parameters.slope) ? 1 : 0;
        }
    }
    for (std::uint32_t p = 0; p < idLimit; ++p) {
        if (points.own[p] != 0 && points.ground[p] != 0 && removed[triangulation.OwnerOf(p)] != 0) {
            points.ground[p] = 0;
        }
    }
}

void InterpolateBlock(const BlockPoints& points, const grid::GridGeometry& geometry, const grid::Extent& core,
                      grid::DoubleGrid& heights)
{
    const auto idLimit = static_cast<std::uint32_t>(points.size());
    CDelaunay triangulation;
    CDelaunay::Vertices vertices;
    for (std::uint32_t i = 0; i < idLimit; ++i) {
        if (points.ground[i] != 0) {
            vertices.push_back({points.x[i], points.y[i], i});
        }
    }
    triangulation.InsertSorted(std::move(vertices), idLimit);
    // The rows and columns whose centres may lie in core, one more either side against rounding.
    const auto first = [&](double min, double origin) {
        return static_cast<int>(std::max(0.0, std::floor((min - origin) / geometry.cellSize - 0.5) - 1.0));
    };
    const int rowBegin = first(core.minX, geometry.minX);
    const int colBegin = first(core.minY, geometry.minY);
    std::array<std::uint32_t, 3> corners{};
    for (int r = rowBegin; r < geometry.rows && geometry.CentreX(r) < core.maxX; ++r) {
        const double x = geometry.CentreX(r);
        if (x < core.minX) {
            continue;
        }
        for (int c = colBegin; c < geometry.cols && geometry.CentreY(c) < core.maxY; ++c) {
            const double y = geometry.CentreY(c);
            if (y < core.minY || !triangulation.Facet(x, y, corners)) {
                continue;
            }
            const FacetPlane plane(points, corners);
            if (plane.nz != 0.0) {
                heights[r][c] = plane.HeightAt(x, y);
            }
        }
    }
}

} // namespace plenmark::filter::refine
