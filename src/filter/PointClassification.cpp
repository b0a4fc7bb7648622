#include "filter/PointClassification.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "filter/CellHeight.h"
#include "filter/DtmGeneration.h"
#include "filter/Morphology.h"
#include "grid/ParallelFor.h"
#include "las/CLasFile.h"
#include "las/ClassCodes.h"

namespace plenmark::filter {

namespace {

constexpr double kPointHeightPower = 0.25;
// Points per step between two progress reports; the threads share each step.
constexpr std::size_t kPointsPerStep = std::size_t{1} << 20;

// Calls body(begin, end) over 0 .. count - 1 in steps of kPointsPerStep, each step split over the threads,
// reporting progress between the steps from the calling thread only.
template <typename Body>
void ForEachPointStep(std::size_t count, int threads, const grid::Progress& progress, const char* stage,
                      const Body& body)
{
    for (std::size_t first = 0; first < count; first += kPointsPerStep) {
        progress(stage, static_cast<double>(first) / count);
        const std::size_t steps = std::min(kPointsPerStep, count - first);
        grid::ParallelFor(threads, steps,
                          [&](std::size_t begin, std::size_t end) { body(first + begin, first + end); });
    }
}

} // namespace

bool ClassifyPoints(las::CLasFile& cloud, CFilterState& state, grid::Point3DGrid& xyz,
                    const grid::GridGeometry& geometry, double b, const grid::Progress& progress, int threads)
{
    if (state.m_classes.empty()) {
        return false;
    }
    // The DTM of the current classes, built in xyz itself, whose heights come back afterwards; the
    // positions stay those of xyz, so no copy of it is needed.
    grid::DoubleGrid dtm;
    InterpolateDtmInPlace(state, xyz, dtm, geometry.cellSize, true, progress, threads);
    ClassifyPointsAgainstDtm(cloud, xyz, dtm, geometry, b, progress, threads);
    return true;
}

void ClassifyPointsAgainstDtm(las::CLasFile& cloud, const grid::Point3DGrid& xyz, const grid::DoubleGrid& dtm,
                              const grid::GridGeometry& geometry, double b, const grid::Progress& progress,
                              int threads)
{
    // The tolerance of a cell: b plus the rise to its highest neighbouring DTM height.
    grid::DoubleGrid tolerance = dtm;
    DilateSquare(tolerance, threads);
    grid::ParallelFor(threads, tolerance.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            tolerance.data()[i] = tolerance.data()[i] - dtm.data()[i] + b;
        }
    });

    const las::LASHeader* header = cloud.GetHeader();
    std::vector<las::LASPoint*>& points = cloud.GetPointList();
    if (header == nullptr) {
        return;
    }
    const std::size_t count = std::min<std::size_t>(las::PointCount(*header), points.size());
    constexpr const char* kStage = "Classifying points";

    // The cell of a point, as gridding found it.
    const int cols = xyz.cols();
    auto cellOf = [&](const las::LASPoint& point) {
        const double x = grid::WorldCoordinate(point.GetX(), header->xScaleFactor, header->xOffset);
        const double y = grid::WorldCoordinate(point.GetY(), header->yScaleFactor, header->yOffset);
        return static_cast<std::size_t>(geometry.Row(x)) * static_cast<std::size_t>(cols) +
               static_cast<std::size_t>(geometry.Col(y));
    };

    // The estimate depends on the cell alone: one per cell that holds a point, not one per point. Threads
    // mark cells concurrently, all with the same value.
    grid::Grid<std::uint8_t> holdsPoint(xyz.rows(), cols, 0);
    ForEachPointStep(count, threads, progress, kStage, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            std::atomic_ref<std::uint8_t>(holdsPoint.data()[cellOf(*points[i])])
                .store(1, std::memory_order_relaxed);
        }
    });
    grid::DoubleGrid estimate(xyz.rows(), cols, 0.0);
    grid::ParallelFor(threads, static_cast<std::size_t>(xyz.rows()), [&](std::size_t begin, std::size_t end) {
        CWeightCache weights(kPointHeightPower);
        for (int r = static_cast<int>(begin); r < static_cast<int>(end); ++r) {
            for (int c = 0; c < cols; ++c) {
                if (holdsPoint[r][c] != 0) {
                    estimate[r][c] = EstimateCellHeight(xyz, dtm, r, c, weights);
                }
            }
        }
    });

    ForEachPointStep(count, threads, progress, kStage, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            las::LASPoint* point = points[i];
            const double z = grid::WorldCoordinate(point->GetZ(), header->zScaleFactor, header->zOffset);
            const std::size_t cell = cellOf(*point);
            const double dz = std::fabs(z - estimate.data()[cell]);
            // A NaN difference fails the comparison and counts as within the tolerance.
            point->SetClassification(dz > tolerance.data()[cell] ? las::kNonGroundClass : las::kGroundClass);
        }
    });
    progress(kStage, 1.0);
}

} // namespace plenmark::filter
