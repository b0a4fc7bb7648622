#include "model/Gridding.h"

#include <cmath>
#include <sstream>

#include "filter/GapInterpolation.h"
#include "filter/Morphology.h"
#include "grid/CCoreException.h"
#include "grid/GridGeometry.h"
#include "grid/GridUtilities.h"
#include "model/CLidarModel.h"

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

// The lattice gridding lays: origin, cell size and the extent it covers.
struct Layout {
    double originX = 0.0;
    double originY = 0.0;
    double maxX = 0.0;
    double maxY = 0.0;
    double cellSize = 0.0;
};

Layout LayoutOf(const CLidarModel& model, const GridLattice& lattice)
{
    const las::LASHeader& header = *model.GetHeader();
    const Extent extent = lattice.extent.value_or(Extent{header.minX, header.minY, header.maxX, header.maxY});
    Layout layout{extent.minX, extent.minY, extent.maxX, extent.maxY, lattice.cellSize};
    if (!(lattice.cellSize > 0.0)) {
        const double dx = extent.maxX - extent.minX;
        const double dy = extent.maxY - extent.minY;
        // The buffer's points count with the file's own.
        const double count = static_cast<double>(las::PointCount(header) + model.m_bufferPoints.size());
        const double density = count / (dx * dy);
        const double spacing = 1.0 / std::sqrt(density);
        layout.cellSize = lattice.minCellSize >= spacing ? lattice.minCellSize : spacing;
    }
    if (lattice.align) {
        layout.originX = std::floor(extent.minX / layout.cellSize) * layout.cellSize;
        layout.originY = std::floor(extent.minY / layout.cellSize) * layout.cellSize;
    }
    return layout;
}

} // namespace

void CheckGriddable(const CLidarModel& model, double minCellSize)
{
    GridLattice lattice;
    lattice.minCellSize = minCellSize;
    CheckGriddable(model, lattice);
}

void CheckGriddable(const CLidarModel& model, const GridLattice& lattice)
{
    const las::LASHeader* header = model.GetHeader();
    if (header == nullptr || las::PointCount(*header) == 0 || model.GetPointList().empty()) {
        Refuse("The point cloud has no points.");
    }
    CheckScale(header->xScaleFactor, "X");
    CheckScale(header->yScaleFactor, "Y");
    CheckScale(header->zScaleFactor, "Z");
    const Extent extent =
        lattice.extent.value_or(Extent{header->minX, header->minY, header->maxX, header->maxY});
    CheckExtent(extent.minX, extent.maxX, "X");
    CheckExtent(extent.minY, extent.maxY, "Y");
    if (lattice.cellSize != 0.0 && !(lattice.cellSize > 0.0 && std::isfinite(lattice.cellSize))) {
        std::ostringstream text;
        text << "The cell size " << lattice.cellSize << " is not a positive finite number.";
        Refuse(text.str());
    }

    const Layout layout = LayoutOf(model, lattice);
    const double cs = layout.cellSize;
    if (!std::isfinite(cs) || !(cs > 0.0)) {
        std::ostringstream text;
        text << "The cell size " << cs << " derived from the point density is not a positive finite number.";
        Refuse(text.str());
    }
    const double nx = CellCount(layout.maxX - layout.originX, cs);
    const double ny = CellCount(layout.maxY - layout.originY, cs);
    if (!(nx * ny <= static_cast<double>(kMaxGridCells))) {
        std::ostringstream text;
        text.precision(15);
        text << "The grid of " << nx << " x " << ny << " cells (cell size " << cs
             << ") is too large; at most " << kMaxGridCells << " cells fit in memory.";
        Refuse(text.str());
    }
}

GriddingStats GridLowestPoints(CLidarModel& model, double minCellSize, const Progress& progress)
{
    GridLattice lattice;
    lattice.minCellSize = minCellSize;
    return GridLowestPoints(model, lattice, progress);
}

GriddingStats GridLowestPoints(CLidarModel& model, const GridLattice& lattice, const Progress& progress)
{
    CheckGriddable(model, lattice);
    const las::LASHeader& header = *model.GetHeader();
    const std::vector<las::LASPoint*>& points = model.GetPointList();

    // Cell size from the mean point spacing (or as given), grid size from the extent.
    const Layout layout = LayoutOf(model, lattice);
    const double cs = layout.cellSize;
    const double originX = layout.originX;
    const double originY = layout.originY;
    model.m_cellSize = cs;
    model.m_gridOrigin.reset();
    if (lattice.align || lattice.extent) {
        model.m_gridOrigin = std::pair{originX, originY};
    }
    const int nx = static_cast<int>(CellCount(layout.maxX - originX, cs));
    const int ny = static_cast<int>(CellCount(layout.maxY - originY, cs));

    // Fresh grids; m_labels serves as the occupancy grid until the end.
    model.m_xyzGrid.assign(nx, ny, Point3D{});
    model.m_labels.assign(nx, ny, 0);
    model.m_cellPoints.assign(nx, ny, nullptr);

    // One pass over the records: keep the lowest point per cell, the first point's x and y. A cell
    // is occupied exactly when it has a source point, so the loop tests that and leaves the occupancy
    // grid to one sequential pass afterwards: one random memory access less per point.
    Point3DGrid& xyz = model.m_xyzGrid;
    IntGrid& occupancy = model.m_labels;
    las::PointRefGrid& cellPoints = model.m_cellPoints;
    GriddingStats stats;
    const std::size_t ownCount = std::min<std::size_t>(las::PointCount(header), points.size());
    const std::vector<las::LASPoint*>& order = model.m_griddingOrder;
    const std::size_t count = order.empty() ? ownCount + model.m_bufferPoints.size() : order.size();
    constexpr std::size_t kReportEvery = std::size_t{1} << 20;
    for (std::size_t i = 0; i < count; ++i) {
        if (i % kReportEvery == 0) {
            progress("Gridding", static_cast<double>(i) / count);
        }
        las::LASPoint* point = !order.empty() ? order[i]
                               : i < ownCount ? points[i]
                                              : model.m_bufferPoints.GetPoint(i - ownCount);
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
