#include "model/Gridding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

#include "filter/GapInterpolation.h"
#include "filter/Morphology.h"
#include "grid/CCoreException.h"
#include "grid/GridGeometry.h"
#include "grid/GridUtilities.h"
#include "grid/ParallelFor.h"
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

GriddingStats GridLowestPoints(CLidarModel& model, double minCellSize, const Progress& progress, int threads)
{
    GridLattice lattice;
    lattice.minCellSize = minCellSize;
    return GridLowestPoints(model, lattice, progress, threads);
}

GriddingStats GridLowestPoints(CLidarModel& model, const GridLattice& lattice, const Progress& progress,
                               int threads)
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
    model.m_cellPoints.assign(nx, ny, las::kNoPoint);

    // First the cell and the single-precision height of every record, in parallel over the records.
    // Gridding refuses a grid beyond kMaxGridCells, so a cell number fits 32 bits; a single-precision
    // height is exactly a float.
    // The records in the order gridding visits them: the file's own, then a tile's buffer points (their
    // indices follow the own ones), or a tile's order of both.
    const std::size_t ownCount = std::min<std::size_t>(las::PointCount(header), points.size());
    const std::vector<std::uint32_t>& order = model.m_griddingOrder;
    const std::size_t count = order.empty() ? ownCount + model.m_bufferPoints.size() : order.size();
    const auto indexAt = [&](std::size_t i) -> std::uint32_t {
        return order.empty() ? static_cast<std::uint32_t>(i) : order[i];
    };
    const auto pointOf = [&](std::uint32_t index) -> const las::LASPoint* {
        return index < ownCount ? points[index] : model.m_bufferPoints.GetPoint(index - ownCount);
    };
    // m_cellPoints holds 32-bit point indices; kNoPoint itself is never one.
    if (count > las::kNoPoint) {
        Refuse("The point cloud has " + std::to_string(count) + " points; gridding indexes at most " +
               std::to_string(las::kNoPoint) + ".");
    }
    std::vector<std::uint32_t> cellOf(count);
    std::vector<float> heightOf(count);
    constexpr std::size_t kPointsPerStep = std::size_t{1} << 20;
    for (std::size_t first = 0; first < count; first += kPointsPerStep) {
        progress("Gridding", 0.5 * static_cast<double>(first) / count);
        const std::size_t steps = std::min(kPointsPerStep, count - first);
        grid::ParallelFor(threads, steps, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = first + begin; i < first + end; ++i) {
                const las::LASPoint* point = pointOf(indexAt(i));
                const double x = WorldCoordinate(point->GetX(), header.xScaleFactor, header.xOffset);
                const double y = WorldCoordinate(point->GetY(), header.yScaleFactor, header.yOffset);
                const double z = WorldCoordinate(point->GetZ(), header.zScaleFactor, header.zOffset);
                if (!std::isfinite(z)) {
                    std::ostringstream text;
                    text << "Point record " << i << " has the height " << z
                         << ", beyond the single-precision range; expected a finite height.";
                    Refuse(text.str());
                }
                const std::size_t ix = static_cast<std::size_t>(CellIndex(x, originX, cs, nx));
                const std::size_t iy = static_cast<std::size_t>(CellIndex(y, originY, cs, ny));
                cellOf[i] = static_cast<std::uint32_t>(ix * ny + iy);
                heightOf[i] = static_cast<float>(z);
            }
        });
    }

    // Then the lowest point per cell, the first point's x and y: every thread owns a band of rows and
    // visits the records in file order, keeping those of its band, so each cell sees its points in the
    // order of the file and the earliest record wins a tie, as in one pass. A cell is occupied exactly
    // when it has a source point; the occupancy grid follows from that afterwards.
    Point3DGrid& xyz = model.m_xyzGrid;
    IntGrid& occupancy = model.m_labels;
    las::PointIndexGrid& cellPoints = model.m_cellPoints;
    progress("Gridding", 0.5);
    const int bands = std::max(1, std::min(threads, nx));
    std::vector<std::size_t> occupiedInBand(static_cast<std::size_t>(bands), 0);
    grid::ParallelFor(
        bands, static_cast<std::size_t>(bands), [&](std::size_t bandBegin, std::size_t bandEnd) {
            for (std::size_t band = bandBegin; band < bandEnd; ++band) {
                const std::size_t firstCell = static_cast<std::size_t>(nx) * band / bands * ny;
                const std::size_t endCell = static_cast<std::size_t>(nx) * (band + 1) / bands * ny;
                std::size_t occupied = 0;
                for (std::size_t i = 0; i < count; ++i) {
                    const std::size_t cellIndex = cellOf[i];
                    if (cellIndex < firstCell || cellIndex >= endCell) {
                        continue;
                    }
                    const double z = heightOf[i];
                    std::uint32_t& source = cellPoints.data()[cellIndex];
                    Point3D& cell = xyz.data()[cellIndex];
                    if (source == las::kNoPoint) {
                        const las::LASPoint* point = pointOf(indexAt(i));
                        cell =
                            Point3D{WorldCoordinate(point->GetX(), header.xScaleFactor, header.xOffset),
                                    WorldCoordinate(point->GetY(), header.yScaleFactor, header.yOffset), z};
                        source = indexAt(i);
                        ++occupied;
                    } else if (z < cell.z) {
                        cell.z = z;
                        source = indexAt(i);
                    }
                }
                occupiedInBand[band] = occupied;
            }
        });
    cellOf = {};
    heightOf = {};
    GriddingStats stats;
    for (const std::size_t occupied : occupiedInBand) {
        stats.occupiedCells += occupied;
    }
    grid::ParallelFor(threads, occupancy.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            occupancy.data()[i] = cellPoints.data()[i] != las::kNoPoint ? 1 : 0;
        }
    });

    // Fill the empty cells, derive the surface, clear the labels.
    filter::FillGaps(xyz, occupancy, originX, originY, cs, kGapFillingPower, progress);
    model.m_surface.assign(nx, ny, 0.0);
    CopyZToGrid(xyz, model.m_surface);
    FillGrid(model.m_labels, 0);

    // Clip isolated spikes against a 3 x 3 opening; m_xyzGrid follows in surface preparation.
    DoubleGrid opened = model.m_surface;
    filter::OpenSquare(opened, 1, threads);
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
