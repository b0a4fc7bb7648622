#include "model/Gridding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "filter/GapInterpolation.h"
#include "filter/Morphology.h"
#include "grid/CCoreException.h"
#include "grid/GridGeometry.h"
#include "grid/GridUtilities.h"
#include "grid/ParallelFor.h"
#include "model/CLidarModel.h"
#include "model/MemoryBudget.h"

namespace plenmark::model {

using grid::CCoreException;
using grid::CellCount;
using grid::CellIndex;
using grid::DoubleGrid;
using grid::IntGrid;
using grid::Point3D;
using grid::Point3DGrid;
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

// The grid one gridding builds, decided before anything is allocated: the box it covers, its origin,
// cell size and dimensions.
struct GridPlan {
    grid::Extent box;
    double originX = 0.0;
    double originY = 0.0;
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

// One pass over the file's points: refuses any X or Y that is not finite and counts the points outside
// the header's box by more than the single-precision rounding (which only moves a point within its
// cell). With any outside, plan.box grows to hold them.
void FindPointExtent(const CLidarModel& model, GridPlan& plan, const grid::WorkOptions& work)
{
    const las::LASHeader& header = *model.GetHeader();
    const std::vector<las::LASPoint*>& points = model.GetPointList();
    const double slackX = SingleRounding(header.minX, header.maxX);
    const double slackY = SingleRounding(header.minY, header.maxY);
    // Per fixed range of the records: its extent, its points outside and its first record that is not
    // finite; min, max and counts merge exactly in any order, and the lowest bad record is reported.
    struct RangeFinding {
        grid::Extent extent;
        std::size_t outside = 0;
        std::size_t bad = static_cast<std::size_t>(-1);
    };
    const std::size_t parts = static_cast<std::size_t>(std::max(work.threads, 1));
    std::vector<RangeFinding> found(parts, RangeFinding{plan.box, 0, static_cast<std::size_t>(-1)});
    grid::ParallelFor(work.threads, parts, [&](std::size_t firstRange, std::size_t lastRange) {
        for (std::size_t part = firstRange; part < lastRange; ++part) {
            RangeFinding& mine = found[part];
            const std::size_t end = grid::PartitionBegin(plan.points, parts, part + 1);
            for (std::size_t i = grid::PartitionBegin(plan.points, parts, part); i < end; ++i) {
                const double x = WorldCoordinate(points[i]->GetX(), header.xScaleFactor, header.xOffset);
                const double y = WorldCoordinate(points[i]->GetY(), header.yScaleFactor, header.yOffset);
                if (!std::isfinite(x) || !std::isfinite(y)) {
                    mine.bad = i;
                    break;
                }
                if (x < header.minX - slackX || x > header.maxX + slackX || y < header.minY - slackY ||
                    y > header.maxY + slackY) {
                    ++mine.outside;
                }
                mine.extent.minX = std::min(mine.extent.minX, x);
                mine.extent.maxX = std::max(mine.extent.maxX, x);
                mine.extent.minY = std::min(mine.extent.minY, y);
                mine.extent.maxY = std::max(mine.extent.maxY, y);
            }
        }
    });
    grid::Extent extent = plan.box;
    for (const RangeFinding& part : found) {
        if (part.bad != static_cast<std::size_t>(-1)) {
            const std::size_t i = part.bad;
            const double x = WorldCoordinate(points[i]->GetX(), header.xScaleFactor, header.xOffset);
            const double y = WorldCoordinate(points[i]->GetY(), header.yScaleFactor, header.yOffset);
            std::ostringstream text;
            text.precision(17);
            const bool badX = !std::isfinite(x);
            text << "Point record " << i << " has the " << (badX ? "X" : "Y") << " coordinate "
                 << (badX ? x : y) << " (raw " << (badX ? points[i]->GetX() : points[i]->GetY())
                 << "), beyond the single-precision range; expected a finite coordinate.";
            Refuse(text.str());
        }
        plan.pointsOutside += part.outside;
        extent.minX = std::min(extent.minX, part.extent.minX);
        extent.maxX = std::max(extent.maxX, part.extent.maxX);
        extent.minY = std::min(extent.minY, part.extent.minY);
        extent.maxY = std::max(extent.maxY, part.extent.maxY);
    }
    if (plan.pointsOutside != 0) {
        plan.box = extent;
    }
}

// The part of one axis of a region's grid that covers a box from low to high: its origin and cells.
struct RegionAxis {
    double origin = 0.0;
    double cells = 0.0;
};

// The region's grid laid as a run over its box from regionLow to regionHigh lays it; of its cells those
// from the one holding low to the one holding high, and to the region's last where high reaches its edge.
// An aligned origin is a whole number of cells, as a run over the region computes it.
RegionAxis RegionPart(double regionLow, double regionHigh, double low, double high, double cs, bool align)
{
    const double regionOrigin = align ? std::floor(regionLow / cs) * cs : regionLow;
    const double regionCells = CellCount(regionHigh - regionOrigin, cs);
    double first = 0.0;
    RegionAxis axis;
    if (align) {
        const double regionFirst = std::floor(regionLow / cs);
        first = std::clamp(std::floor(low / cs) - regionFirst, 0.0, regionCells - 1.0);
        axis.origin = (regionFirst + first) * cs;
    } else {
        first = std::clamp(std::floor((low - regionOrigin) / cs), 0.0, regionCells - 1.0);
        axis.origin = first == 0.0 ? regionOrigin : regionOrigin + first * cs;
    }
    const double last = high >= regionHigh ? regionCells : std::floor((high - regionOrigin) / cs) + 1.0;
    axis.cells = std::max(1.0, std::min(last, regionCells) - first);
    return axis;
}

GridPlan PlanGrid(const CLidarModel& model, const GridLattice& lattice, const grid::WorkOptions& work = {})
{
    const las::LASHeader* header = model.GetHeader();
    if (header == nullptr || las::PointCount(*header) == 0 || model.GetPointList().empty()) {
        Refuse("The point cloud has no points.");
    }
    CheckScale(header->xScaleFactor, "X");
    CheckScale(header->yScaleFactor, "Y");
    CheckScale(header->zScaleFactor, "Z");
    if (lattice.cellSize != 0.0 && !(lattice.cellSize > 0.0 && std::isfinite(lattice.cellSize))) {
        std::ostringstream text;
        text << "The cell size " << lattice.cellSize << " is not a positive finite number.";
        Refuse(text.str());
    }

    GridPlan plan;
    plan.points = std::min<std::size_t>(las::PointCount(*header), model.GetPointList().size());
    // A box that is not finite says nothing; the points' extent then stands alone.
    const grid::Extent given =
        lattice.extent.value_or(grid::Extent{header->minX, header->minY, header->maxX, header->maxY});
    if (std::isfinite(given.minX) && std::isfinite(given.maxX) && std::isfinite(given.minY) &&
        std::isfinite(given.maxY)) {
        plan.box = given;
    } else {
        CheckExtent(given.minX, given.maxX, "X");
        CheckExtent(given.minY, given.maxY, "Y");
    }
    FindPointExtent(model, plan, work);
    CheckExtent(plan.box.minX, plan.box.maxX, "X");
    CheckExtent(plan.box.minY, plan.box.maxY, "Y");

    double cs = lattice.cellSize;
    if (!(cs > 0.0)) {
        double dx = plan.box.maxX - plan.box.minX;
        double dy = plan.box.maxY - plan.box.minY;
        // A tile's buffer points count with the file's own.
        double count = static_cast<double>(las::PointCount(*header) + model.m_bufferPoints.size());
        // A few strays widen the grid, not its cells: while most points lie in the header's box, the
        // density is theirs over that box. A header whose box misses most points says nothing of where
        // they are; then all of them count over the box they span.
        const std::size_t inside = plan.points - plan.pointsOutside;
        const double headerArea = (given.maxX - given.minX) * (given.maxY - given.minY);
        if (plan.pointsOutside != 0 && !lattice.extent && inside >= plan.pointsOutside && headerArea > 0.0 &&
            std::isfinite(headerArea)) {
            dx = given.maxX - given.minX;
            dy = given.maxY - given.minY;
            count = static_cast<double>(inside);
        }
        const double density = count / (dx * dy);
        const double spacing = 1.0 / std::sqrt(density);
        cs = lattice.minCellSize >= spacing ? lattice.minCellSize : spacing;
    }
    if (!std::isfinite(cs) || !(cs > 0.0)) {
        std::ostringstream text;
        text << "The cell size " << cs << " derived from the point density is not a positive finite number.";
        Refuse(text.str());
    }
    plan.originX = plan.box.minX;
    plan.originY = plan.box.minY;
    if (lattice.align) {
        plan.originX = std::floor(plan.box.minX / cs) * cs;
        plan.originY = std::floor(plan.box.minY / cs) * cs;
    }
    double nx = CellCount(plan.box.maxX - plan.originX, cs);
    double ny = CellCount(plan.box.maxY - plan.originY, cs);
    if (lattice.region) {
        const RegionAxis x = RegionPart(lattice.region->minX, lattice.region->maxX, plan.box.minX,
                                        plan.box.maxX, cs, lattice.align);
        const RegionAxis y = RegionPart(lattice.region->minY, lattice.region->maxY, plan.box.minY,
                                        plan.box.maxY, cs, lattice.align);
        plan.originX = x.origin;
        plan.originY = y.origin;
        nx = x.cells;
        ny = y.cells;
    }
    if (!(nx * ny <= static_cast<double>(lattice.limits.maxCells))) {
        std::ostringstream text;
        text.precision(15);
        text << "The grid of " << nx << " x " << ny << " cells (cell size " << cs
             << ") is too large; at most " << lattice.limits.maxCells << " cells fit in memory.";
        Refuse(text.str());
    }
    plan.cellSize = cs;
    plan.rows = static_cast<int>(nx);
    plan.cols = static_cast<int>(ny);

    const std::uint64_t cells = static_cast<std::uint64_t>(plan.rows) * static_cast<std::uint64_t>(plan.cols);
    const std::uint64_t need = cells * kJobBytesPerCell;
    const std::uint64_t available = MemoryLimit(lattice.limits.memoryBytes);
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

GridLattice LatticeOf(double minCellSize, const GridLimits& limits)
{
    GridLattice lattice;
    lattice.minCellSize = minCellSize;
    lattice.limits = limits;
    return lattice;
}

} // namespace

void CheckGriddable(const CLidarModel& model, double minCellSize, const GridLimits& limits)
{
    PlanGrid(model, LatticeOf(minCellSize, limits));
}

void CheckGriddable(const CLidarModel& model, const GridLattice& lattice) { PlanGrid(model, lattice); }

GriddingStats GridLowestPoints(CLidarModel& model, double minCellSize, const grid::WorkOptions& work)
{
    return GridLowestPoints(model, LatticeOf(minCellSize, GridLimits{}), work);
}

GriddingStats GridLowestPoints(CLidarModel& model, double minCellSize, const GridLimits& limits,
                               const grid::WorkOptions& work)
{
    return GridLowestPoints(model, LatticeOf(minCellSize, limits), work);
}

GriddingStats GridLowestPoints(CLidarModel& model, const GridLattice& lattice, const grid::WorkOptions& work)
{
    const GridPlan plan = PlanGrid(model, lattice, work);
    const las::LASHeader& header = *model.GetHeader();
    const std::vector<las::LASPoint*>& points = model.GetPointList();
    GriddingStats stats;
    stats.headerBox = {header.minX, header.minY, header.maxX, header.maxY};
    stats.gridBox = plan.box;
    stats.points = plan.points;
    stats.pointsOutside = plan.pointsOutside;

    // Cell size from the mean point spacing (or as given), grid size from the box; the origin is the
    // header's Min X and Min Y unless the lattice or points outside the header lay it elsewhere.
    const double cs = plan.cellSize;
    const double originX = plan.originX;
    const double originY = plan.originY;
    model.m_cellSize = cs;
    model.m_gridOrigin.reset();
    if (lattice.align || lattice.extent || lattice.region || plan.pointsOutside != 0) {
        model.m_gridOrigin = std::pair{originX, originY};
    }
    const int nx = plan.rows;
    const int ny = plan.cols;
    stats.cells = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);

    // Fresh grids; m_labels serves as the occupancy grid until the end. Only m_cellPoints needs a first
    // value: the occupancy is written in full from it, and every cell of m_xyzGrid is written either from
    // its lowest point or, as a cell gap filling reaches (it reaches all once one cell is occupied), with
    // its centre and its estimate.
    try {
        model.m_xyzGrid = Point3DGrid::Unfilled(nx, ny);
        model.m_labels = IntGrid::Unfilled(nx, ny);
        model.m_cellPoints.assign(nx, ny, las::kNoPoint);
    } catch (const std::bad_alloc&) {
        model.m_xyzGrid.clear();
        model.m_labels.clear();
        model.m_cellPoints.clear();
        const std::uint64_t bytes =
            static_cast<std::uint64_t>(stats.cells) * (sizeof(Point3D) + sizeof(int) + sizeof(std::uint32_t));
        Refuse("Out of memory allocating the grids of " + std::to_string(nx) + " x " + std::to_string(ny) +
               " cells (" + DescribeBytes(bytes) + ").");
    }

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
    // First the cell and the single-precision height of every record, in parallel over the records.
    // Gridding refuses a grid beyond kMaxGridCells, so a cell number fits 32 bits; a single-precision
    // height is exactly a float.
    // Left uninitialised: every entry is written below, and its pages are first touched by the threads.
    std::unique_ptr<std::uint32_t[]> cellOf(new std::uint32_t[count]);
    std::unique_ptr<float[]> heightOf(new float[count]);
    constexpr std::size_t kPointsPerStep = std::size_t{1} << 20;
    for (std::size_t first = 0; first < count; first += kPointsPerStep) {
        work.progress("Gridding", 0.5 * static_cast<double>(first) / count);
        const std::size_t steps = std::min(kPointsPerStep, count - first);
        grid::ParallelFor(work.threads, steps, [&](std::size_t begin, std::size_t end) {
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
    work.progress("Gridding", 0.5);
    const int bands = std::max(1, std::min(work.threads, nx));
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
    cellOf.reset();
    heightOf.reset();
    for (const std::size_t occupied : occupiedInBand) {
        stats.occupiedCells += occupied;
    }
    grid::ParallelFor(work.threads, occupancy.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            occupancy.data()[i] = cellPoints.data()[i] != las::kNoPoint ? 1 : 0;
        }
    });

    // Fill the empty cells, derive the surface, clear the labels.
    filter::FillGaps(xyz, occupancy, originX, originY, cs, kGapFillingPower, work);
    // Both written in full below.
    model.m_surface = DoubleGrid::Unfilled(nx, ny);
    DoubleGrid opened = DoubleGrid::Unfilled(nx, ny);
    grid::ParallelFor(work.threads, xyz.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            model.m_surface.data()[i] = xyz.data()[i].z;
            opened.data()[i] = xyz.data()[i].z;
            model.m_labels.data()[i] = 0;
        }
    });

    // Clip isolated spikes against a 3 x 3 opening; m_xyzGrid follows in surface preparation.
    const double spikeLimit = kSpikeLimit / lattice.metresPerHeightUnit;
    filter::OpenSquare(opened, 1, work);
    grid::ParallelFor(work.threads, opened.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            double& cell = model.m_surface.data()[i];
            if (cell - opened.data()[i] > spikeLimit) {
                cell = opened.data()[i];
            }
        }
    });
    work.progress("Gridding", 1.0);
    return stats;
}

} // namespace plenmark::model
