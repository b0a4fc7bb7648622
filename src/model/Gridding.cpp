#include "model/Gridding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <sstream>

#include "filter/GapInterpolation.h"
#include "filter/Morphology.h"
#include "grid/CCoreException.h"
#include "grid/GridGeometry.h"
#include "grid/GridUtilities.h"
#include "model/CLidarModel.h"
#include "model/MemoryBudget.h"

namespace plenmark::model {

using grid::CCoreException;
using grid::CellCount;
using grid::CellIndex;
using grid::CopyZToGrid;
using grid::DoubleGrid;
using grid::FillGrid;
using grid::IntGrid;
using grid::Point3D;
using grid::Point3DGrid;
using grid::Progress;
using grid::WorldCoordinate;

namespace {

constexpr double kGapFillingPower = 2.0;
constexpr double kSpikeLimit = 30.0;

[[noreturn]] void Refuse(const std::string& message) { throw CCoreException(message); }

void CheckScale(double scale, const char* axis)
{
    if (!std::isfinite(scale) || scale == 0.0) {
        std::ostringstream text;
        text << "The " << axis << " scale factor of the header is " << scale
             << "; expected a finite non-zero value.";
        Refuse(text.str());
    }
}

void CheckExtent(double minValue, double maxValue, const char* axis)
{
    if (!std::isfinite(minValue) || !std::isfinite(maxValue) || !(maxValue - minValue > 0.0) ||
        !std::isfinite(maxValue - minValue)) {
        std::ostringstream text;
        text.precision(17);
        text << "The point cloud has no extent in " << axis << " (Min " << axis << " " << minValue << ", Max "
             << axis << " " << maxValue << ").";
        Refuse(text.str());
    }
}

double CellSizeOf(const Extent& box, std::uint64_t pointCount, double minCellSize)
{
    const double dx = box.maxX - box.minX;
    const double dy = box.maxY - box.minY;
    const double density = static_cast<double>(pointCount) / (dx * dy);
    const double spacing = 1.0 / std::sqrt(density);
    return minCellSize >= spacing ? minCellSize : spacing;
}

// The grid one gridding builds, decided before anything is allocated.
struct GridPlan {
    Extent box;
    double cellSize = 0.0;
    int rows = 0;
    int cols = 0;
    std::size_t points = 0;
    std::size_t pointsOutside = 0;
};

// Half a unit in the last place of single precision at the magnitude of a and b, doubled: what rounding
// a coordinate to single precision may move it by, with room to spare.
double SingleRounding(double a, double b)
{
    const float magnitude = static_cast<float>(std::max(std::fabs(a), std::fabs(b)));
    return std::nextafter(magnitude, std::numeric_limits<float>::infinity()) - magnitude;
}

// One pass over the points: refuses any X or Y that is not finite and counts the points outside the
// header's box by more than the single-precision rounding (which only moves a point within its cell).
// With any outside, plan.box becomes the union of the header's box and the points' extent.
void FindPointExtent(const CLidarModel& model, std::size_t count, GridPlan& plan)
{
    const las::LASHeader& header = *model.GetHeader();
    const std::vector<las::LASPoint*>& points = model.GetPointList();
    const double slackX = SingleRounding(header.minX, header.maxX);
    const double slackY = SingleRounding(header.minY, header.maxY);
    Extent extent = plan.box;
    for (std::size_t i = 0; i < count; ++i) {
        const double x = WorldCoordinate(points[i]->GetX(), header.xScaleFactor, header.xOffset);
        const double y = WorldCoordinate(points[i]->GetY(), header.yScaleFactor, header.yOffset);
        if (!std::isfinite(x) || !std::isfinite(y)) {
            std::ostringstream text;
            text.precision(17);
            const bool badX = !std::isfinite(x);
            text << "Point record " << i << " has the " << (badX ? "X" : "Y") << " coordinate "
                 << (badX ? x : y) << " (raw " << (badX ? points[i]->GetX() : points[i]->GetY())
                 << "), beyond the single-precision range; expected a finite coordinate.";
            Refuse(text.str());
        }
        if (x < header.minX - slackX || x > header.maxX + slackX || y < header.minY - slackY ||
            y > header.maxY + slackY) {
            ++plan.pointsOutside;
        }
        extent.minX = std::min(extent.minX, x);
        extent.maxX = std::max(extent.maxX, x);
        extent.minY = std::min(extent.minY, y);
        extent.maxY = std::max(extent.maxY, y);
    }
    if (plan.pointsOutside != 0) {
        plan.box = extent;
    }
}

GridPlan PlanGrid(const CLidarModel& model, double minCellSize, const GridLimits& limits)
{
    const las::LASHeader* header = model.GetHeader();
    if (header == nullptr || las::PointCount(*header) == 0 || model.GetPointList().empty()) {
        Refuse("The point cloud has no points.");
    }
    CheckScale(header->xScaleFactor, "X");
    CheckScale(header->yScaleFactor, "Y");
    CheckScale(header->zScaleFactor, "Z");

    GridPlan plan;
    plan.points = std::min<std::size_t>(las::PointCount(*header), model.GetPointList().size());
    // A header box that is not finite says nothing; the points' extent then stands alone.
    const bool headerFinite = std::isfinite(header->minX) && std::isfinite(header->maxX) &&
                              std::isfinite(header->minY) && std::isfinite(header->maxY);
    if (headerFinite) {
        plan.box = {header->minX, header->maxX, header->minY, header->maxY};
    } else {
        CheckExtent(header->minX, header->maxX, "X");
        CheckExtent(header->minY, header->maxY, "Y");
    }
    FindPointExtent(model, plan.points, plan);
    CheckExtent(plan.box.minX, plan.box.maxX, "X");
    CheckExtent(plan.box.minY, plan.box.maxY, "Y");

    const double cs = CellSizeOf(plan.box, las::PointCount(*header), minCellSize);
    if (!std::isfinite(cs) || !(cs > 0.0)) {
        std::ostringstream text;
        text << "The cell size " << cs << " derived from the point density is not a positive finite number.";
        Refuse(text.str());
    }
    const double nx = CellCount(plan.box.maxX - plan.box.minX, cs);
    const double ny = CellCount(plan.box.maxY - plan.box.minY, cs);
    if (!(nx * ny <= static_cast<double>(limits.maxCells))) {
        std::ostringstream text;
        text.precision(15);
        text << "The grid of " << nx << " x " << ny << " cells (cell size " << cs
             << ") is too large; at most " << limits.maxCells << " cells fit in memory.";
        Refuse(text.str());
    }
    plan.cellSize = cs;
    plan.rows = static_cast<int>(nx);
    plan.cols = static_cast<int>(ny);

    const std::uint64_t cells = static_cast<std::uint64_t>(plan.rows) * static_cast<std::uint64_t>(plan.cols);
    const std::uint64_t need = cells * kJobBytesPerCell;
    std::uint64_t available = AvailableMemoryBytes();
    if (limits.memoryBytes != 0 && (available == 0 || limits.memoryBytes < available)) {
        available = limits.memoryBytes;
    }
    if (available != 0 && need > available) {
        std::ostringstream text;
        text << "The grid of " << plan.rows << " x " << plan.cols << " cells (cell size " << cs << ", "
             << plan.points << " points) needs about " << DescribeBytes(need) << " for the whole run ("
             << kJobBytesPerCell << " bytes per cell), but only " << DescribeBytes(available)
             << " are available.";
        Refuse(text.str());
    }
    return plan;
}

} // namespace

void CheckGriddable(const CLidarModel& model, double minCellSize, const GridLimits& limits)
{
    PlanGrid(model, minCellSize, limits);
}

GriddingStats GridLowestPoints(CLidarModel& model, double minCellSize, const Progress& progress)
{
    return GridLowestPoints(model, minCellSize, GridLimits{}, progress);
}

GriddingStats GridLowestPoints(CLidarModel& model, double minCellSize, const GridLimits& limits,
                               const Progress& progress)
{
    const GridPlan plan = PlanGrid(model, minCellSize, limits);
    const las::LASHeader& header = *model.GetHeader();
    const std::vector<las::LASPoint*>& points = model.GetPointList();
    GriddingStats stats;
    stats.headerBox = {header.minX, header.maxX, header.minY, header.maxY};
    stats.gridBox = plan.box;
    stats.points = plan.points;
    stats.pointsOutside = plan.pointsOutside;
    model.m_widenedOrigin.reset();
    if (plan.pointsOutside != 0) {
        model.m_widenedOrigin = std::pair{plan.box.minX, plan.box.minY};
    }
    const double originX = plan.box.minX;
    const double originY = plan.box.minY;

    // Cell size from the mean point spacing, grid size from the extent.
    const double cs = plan.cellSize;
    model.m_cellSize = cs;
    const int nx = plan.rows;
    const int ny = plan.cols;
    stats.cells = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);

    // Fresh grids; m_labels serves as the occupancy grid until the end.
    try {
        model.m_xyzGrid.assign(nx, ny, Point3D{});
        model.m_labels.assign(nx, ny, 0);
        model.m_cellPoints.assign(nx, ny, nullptr);
    } catch (const std::bad_alloc&) {
        model.m_xyzGrid.clear();
        model.m_labels.clear();
        model.m_cellPoints.clear();
        const std::uint64_t bytes = static_cast<std::uint64_t>(stats.cells) *
                                    (sizeof(Point3D) + sizeof(int) + sizeof(las::LASPoint*));
        Refuse("Out of memory allocating the grids of " + std::to_string(nx) + " x " + std::to_string(ny) +
               " cells (" + DescribeBytes(bytes) + ").");
    }

    // One pass over the records: keep the lowest point per cell, the first point's x and y. A cell
    // is occupied exactly when it has a source point, so the loop tests that and leaves the occupancy
    // grid to one sequential pass afterwards: one random memory access less per point.
    Point3DGrid& xyz = model.m_xyzGrid;
    IntGrid& occupancy = model.m_labels;
    las::PointRefGrid& cellPoints = model.m_cellPoints;
    const std::size_t count = plan.points;
    constexpr std::size_t kReportEvery = std::size_t{1} << 20;
    for (std::size_t i = 0; i < count; ++i) {
        if (i % kReportEvery == 0) {
            progress("Gridding", static_cast<double>(i) / count);
        }
        las::LASPoint* point = points[i];
        const double x = WorldCoordinate(point->GetX(), header.xScaleFactor, header.xOffset);
        const double y = WorldCoordinate(point->GetY(), header.yScaleFactor, header.yOffset);
        const double z = WorldCoordinate(point->GetZ(), header.zScaleFactor, header.zOffset);
        if (!std::isfinite(z)) {
            std::ostringstream text;
            text << "Point record " << i << " has the height " << z
                 << ", beyond the single-precision range; expected a finite height.";
            Refuse(text.str());
        }
        const int ix = CellIndex(x, originX, cs, nx);
        const int iy = CellIndex(y, originY, cs, ny);
        las::LASPoint*& source = cellPoints[ix][iy];
        Point3D& cell = xyz[ix][iy];
        if (source == nullptr) {
            cell = Point3D{x, y, z};
            source = point;
            ++stats.occupiedCells;
        } else if (z < cell.z) {
            cell.z = z;
            source = point;
        }
    }
    for (std::size_t i = 0; i < occupancy.size(); ++i) {
        occupancy.data()[i] = cellPoints.data()[i] != nullptr ? 1 : 0;
    }

    // Fill the empty cells, derive the surface, clear the labels.
    filter::FillGaps(xyz, occupancy, originX, originY, cs, kGapFillingPower, progress);
    model.m_surface.assign(nx, ny, 0.0);
    CopyZToGrid(xyz, model.m_surface);
    FillGrid(model.m_labels, 0);

    // Clip isolated spikes against a 3 x 3 opening; m_xyzGrid follows in surface preparation.
    DoubleGrid opened = model.m_surface;
    filter::OpenSquare(opened, 1);
    for (std::size_t i = 0; i < opened.size(); ++i) {
        double& cell = model.m_surface.data()[i];
        if (cell - opened.data()[i] > kSpikeLimit) {
            cell = opened.data()[i];
        }
    }
    progress("Gridding", 1.0);
    return stats;
}

} // namespace plenmark::model
