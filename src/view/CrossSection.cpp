#include "view/CrossSection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "filter/PointClassification.h"
#include "las/CLasFile.h"
#include "las/LASHeader.h"
#include "las/LASPoint.h"

namespace plenmark::view {

namespace {

// The line's frame: its start, unit direction and length.
struct Frame {
    double x0 = 0.0;
    double y0 = 0.0;
    double ux = 0.0;
    double uy = 0.0;
    double length = 0.0;
};

Frame FrameOf(const SectionLine& line)
{
    Frame frame{line.x0, line.y0, 0.0, 0.0, line.Length()};
    if (frame.length > 0.0) {
        frame.ux = (line.x1 - line.x0) / frame.length;
        frame.uy = (line.y1 - line.y0) / frame.length;
    }
    return frame;
}

std::size_t UsablePoints(const las::CLasFile& cloud)
{
    const las::LASHeader* header = cloud.GetHeader();
    if (header == nullptr) {
        return 0;
    }
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(las::PointCount(*header), cloud.GetPointList().size()));
}

struct PointXyz {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// A point's world coordinates, as gridding reads them.
PointXyz Coordinates(const las::LASHeader& header, const las::LASPoint& point)
{
    return {grid::WorldCoordinate(point.GetX(), header.xScaleFactor, header.xOffset),
            grid::WorldCoordinate(point.GetY(), header.yScaleFactor, header.yOffset),
            grid::WorldCoordinate(point.GetZ(), header.zScaleFactor, header.zOffset)};
}

// Adds point i to points when it lies in the band.
void TakeIfInside(const Frame& frame, double halfWidth, const PointXyz& p, std::uint32_t i,
                  std::vector<SectionPoint>& points)
{
    const double dx = p.x - frame.x0;
    const double dy = p.y - frame.y0;
    const double along = dx * frame.ux + dy * frame.uy;
    const double across = frame.ux * dy - frame.uy * dx;
    if (along >= 0.0 && along <= frame.length && std::fabs(across) <= halfWidth) {
        points.push_back({i, along, across, p.z, SectionClass::NotClassified});
    }
}

} // namespace

double SectionLine::Length() const { return std::hypot(x1 - x0, y1 - y0); }

CPointCellIndex::CPointCellIndex(const las::CLasFile& cloud, const grid::GridGeometry& geometry)
    : m_geometry(geometry)
{
    const std::size_t count = UsablePoints(cloud);
    const las::LASHeader* header = cloud.GetHeader();
    if (count == 0 || geometry.rows <= 0 || geometry.cols <= 0) {
        return;
    }
    const std::size_t cells =
        static_cast<std::size_t>(geometry.rows) * static_cast<std::size_t>(geometry.cols);
    const std::vector<las::LASPoint*>& list = cloud.GetPointList();
    std::vector<std::uint32_t> cellOf(count);
    m_offsets.assign(cells + 1, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const PointXyz p = Coordinates(*header, *list[i]);
        const std::size_t cell =
            static_cast<std::size_t>(geometry.Row(p.x)) * geometry.cols + geometry.Col(p.y);
        cellOf[i] = static_cast<std::uint32_t>(cell);
        ++m_offsets[cell + 1];
    }
    for (std::size_t c = 0; c < cells; ++c) {
        m_offsets[c + 1] += m_offsets[c];
    }
    // A counting sort: each cell's points stay in point order.
    std::vector<std::size_t> next(m_offsets.begin(), m_offsets.end() - 1);
    m_points.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        m_points[next[cellOf[i]]++] = static_cast<std::uint32_t>(i);
    }
}

std::span<const std::uint32_t> CPointCellIndex::PointsOf(int ix, int iy) const
{
    const std::size_t cell = static_cast<std::size_t>(ix) * m_geometry.cols + iy;
    return {m_points.data() + m_offsets[cell], m_offsets[cell + 1] - m_offsets[cell]};
}

std::vector<SectionPoint> SelectSectionPoints(const las::CLasFile& cloud, const CPointCellIndex& index,
                                              const SectionLine& line, double halfWidth)
{
    std::vector<SectionPoint> points;
    const Frame frame = FrameOf(line);
    const las::LASHeader* header = cloud.GetHeader();
    if (!(frame.length > 0.0) || !(halfWidth >= 0.0) || index.empty() || header == nullptr) {
        return points;
    }
    const grid::GridGeometry& g = index.Geometry();
    const int ixFirst = g.Row(std::min(line.x0, line.x1) - halfWidth);
    const int ixLast = g.Row(std::max(line.x0, line.x1) + halfWidth);
    const int iyFirst = g.Col(std::min(line.y0, line.y1) - halfWidth);
    const int iyLast = g.Col(std::max(line.y0, line.y1) + halfWidth);
    // A cell can hold a point of the band only when its centre is within this of the band's middle line
    // (half the cell's diagonal beyond the band). Edge cells also hold the clamped points from outside
    // the grid: they are always read.
    const double reach = halfWidth + g.cellSize * 0.7072;
    const std::vector<las::LASPoint*>& list = cloud.GetPointList();
    for (int ix = ixFirst; ix <= ixLast; ++ix) {
        for (int iy = iyFirst; iy <= iyLast; ++iy) {
            const bool edge = ix == 0 || iy == 0 || ix == g.rows - 1 || iy == g.cols - 1;
            if (!edge) {
                const double dx = g.CentreX(ix) - frame.x0;
                const double dy = g.CentreY(iy) - frame.y0;
                const double along = dx * frame.ux + dy * frame.uy;
                const double across = frame.ux * dy - frame.uy * dx;
                if (std::fabs(across) > reach || along < -reach || along > frame.length + reach) {
                    continue;
                }
            }
            for (const std::uint32_t i : index.PointsOf(ix, iy)) {
                TakeIfInside(frame, halfWidth, Coordinates(*header, *list[i]), i, points);
            }
        }
    }
    std::sort(points.begin(), points.end(),
              [](const SectionPoint& a, const SectionPoint& b) { return a.index < b.index; });
    return points;
}

std::vector<SectionPoint> SelectSectionPointsPlainly(const las::CLasFile& cloud, const SectionLine& line,
                                                     double halfWidth)
{
    std::vector<SectionPoint> points;
    const Frame frame = FrameOf(line);
    const las::LASHeader* header = cloud.GetHeader();
    if (!(frame.length > 0.0) || !(halfWidth >= 0.0) || header == nullptr) {
        return points;
    }
    const std::size_t count = UsablePoints(cloud);
    for (std::size_t i = 0; i < count; ++i) {
        TakeIfInside(frame, halfWidth, Coordinates(*header, *cloud.GetPointList()[i]),
                     static_cast<std::uint32_t>(i), points);
    }
    return points;
}

SectionGround SectionGroundOf(grid::DoubleGrid dtm, double b)
{
    SectionGround ground;
    // As the point classification judges its points.
    ground.tolerance = filter::ClassificationTolerance(dtm, b);
    ground.dtm = std::move(dtm);
    return ground;
}

void ClassifySectionPoints(std::vector<SectionPoint>& points, const las::CLasFile& cloud,
                           const grid::GridGeometry& geometry, const SectionGround& ground)
{
    const las::LASHeader* header = cloud.GetHeader();
    const bool usable = header != nullptr && ground.dtm.rows() == geometry.rows &&
                        ground.dtm.cols() == geometry.cols && !ground.dtm.empty() &&
                        ground.tolerance.rows() == geometry.rows && ground.tolerance.cols() == geometry.cols;
    for (SectionPoint& point : points) {
        if (!usable) {
            point.cls = SectionClass::NotClassified;
            continue;
        }
        const PointXyz p = Coordinates(*header, *cloud.GetPointList()[point.index]);
        const int ix = geometry.Row(p.x);
        const int iy = geometry.Col(p.y);
        // A NaN difference fails the comparison and counts as within the tolerance, as in the
        // classification of the cloud.
        point.cls = std::fabs(p.z - ground.dtm[ix][iy]) > ground.tolerance[ix][iy] ? SectionClass::NonGround
                                                                                   : SectionClass::Ground;
    }
}

void ClassSectionPointsBy(std::vector<SectionPoint>& points, std::span<const std::uint8_t> classes)
{
    for (SectionPoint& point : points) {
        point.cls = point.index >= classes.size() ? SectionClass::NotClassified
                    : classes[point.index] == 2   ? SectionClass::Ground
                                                  : SectionClass::NonGround;
    }
}

std::vector<SectionSample> SampleAlong(const grid::DoubleGrid& heights, const grid::GridGeometry& geometry,
                                       const SectionLine& line)
{
    std::vector<SectionSample> samples;
    const Frame frame = FrameOf(line);
    if (!(frame.length > 0.0) || heights.rows() != geometry.rows || heights.cols() != geometry.cols ||
        heights.empty() || !(geometry.cellSize > 0.0)) {
        return samples;
    }
    const double step = geometry.cellSize / 2.0;
    const auto steps = static_cast<std::size_t>(std::ceil(frame.length / step));
    samples.reserve(steps + 1);
    for (std::size_t i = 0; i <= steps; ++i) {
        const double along = std::min(frame.length, static_cast<double>(i) * step);
        const double qx = (frame.x0 + along * frame.ux - geometry.minX) / geometry.cellSize;
        const double qy = (frame.y0 + along * frame.uy - geometry.minY) / geometry.cellSize;
        const bool inside = qx >= 0.0 && qy >= 0.0 && qx < geometry.rows && qy < geometry.cols;
        const double z = inside ? heights[static_cast<int>(qx)][static_cast<int>(qy)]
                                : std::numeric_limits<double>::quiet_NaN();
        samples.push_back({along, z});
    }
    return samples;
}

} // namespace plenmark::view
