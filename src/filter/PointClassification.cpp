#include "filter/PointClassification.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <utility>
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

// What a cell of the point pass holds.
constexpr std::uint8_t kNoPoint = 0;
constexpr std::uint8_t kHoldsPoint = 1;
constexpr std::uint8_t kBound = 2;
constexpr std::uint8_t kEstimate = 3;

constexpr int kUndecided = 0;

// The largest bound of a cell's estimate from its own height that the point pass works with; typical
// bounds are some 1e-9. Points this close to their tolerance get the estimate itself.
constexpr double kBoundLimit = 1e-7;

// The class of a point at height z in a cell of DTM height own whose estimate lies within bound of it,
// against the tolerance tol, when the bound decides it: |z - estimate| > tol for certain (non-ground)
// or |z - estimate| < tol for certain (ground); else kUndecided. The slack covers the rounding of the
// difference and of this test.
int JudgeWithBound(double z, double own, double bound, double tol)
{
    const double difference = std::fabs(z - own);
    const double slack = bound * (1.0 + 1e-12) + 4e-15 * (difference + bound);
    if (difference - slack > tol) {
        return las::kNonGroundClass;
    }
    if (difference + slack < tol) {
        return las::kGroundClass;
    }
    return kUndecided;
}
struct CellEstimate {
    std::size_t cell;
    double height;
};

// Points per step between two progress reports; the threads share each step.
constexpr std::size_t kPointsPerStep = std::size_t{1} << 20;

// Calls body(begin, end) over 0 .. count - 1 in steps of kPointsPerStep, each step split over work.threads
// threads, reporting progress to work.progress between the steps from the calling thread only.
template <typename Body>
void ForEachPointStep(std::size_t count, const char* stage, const grid::WorkOptions& work, const Body& body)
{
    for (std::size_t first = 0; first < count; first += kPointsPerStep) {
        work.progress(stage, static_cast<double>(first) / count);
        const std::size_t steps = std::min(kPointsPerStep, count - first);
        grid::ParallelFor(work.threads, steps,
                          [&](std::size_t begin, std::size_t end) { body(first + begin, first + end); });
    }
}

} // namespace

bool ClassifyPoints(las::CLasFile& cloud, CFilterState& state, grid::Point3DGrid& xyz,
                    const grid::GridGeometry& geometry, double b, const grid::WorkOptions& work)
{
    if (state.m_classes.empty()) {
        return false;
    }
    // The DTM of the current classes, built in xyz itself, whose heights come back afterwards; the
    // positions stay those of xyz, so no copy of it is needed.
    grid::DoubleGrid dtm;
    InterpolateDtmInPlace(state, xyz, dtm, geometry.cellSize, DtmHeights::Restore, work);
    ClassifyPointsAgainstDtm(cloud, xyz, dtm, geometry, b, work);
    return true;
}

void ClassifyPointsAgainstDtm(las::CLasFile& cloud, const grid::Point3DGrid& xyz, const grid::DoubleGrid& dtm,
                              const grid::GridGeometry& geometry, double b, const grid::WorkOptions& work)
{
    const las::LASHeader* header = cloud.GetHeader();
    if (header == nullptr) {
        return;
    }
    const std::vector<las::LASPoint*>& points = cloud.GetPointList();
    const std::size_t count = std::min<std::size_t>(las::PointCount(*header), points.size());
    ClassifyPointsAgainstDtm(*header, points, count, xyz, dtm, geometry, b, work);
}

grid::DoubleGrid ClassificationTolerance(const grid::DoubleGrid& dtm, double b, const grid::WorkOptions& work)
{
    grid::DoubleGrid tolerance = dtm;
    DilateSquare(tolerance, work);
    grid::ParallelFor(work.threads, tolerance.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            tolerance.data()[i] = tolerance.data()[i] - dtm.data()[i] + b;
        }
    });
    return tolerance;
}

void ClassifyPointsAgainstDtm(const las::LASHeader& lasHeader, const std::vector<las::LASPoint*>& points,
                              std::size_t count, const grid::Point3DGrid& xyz, const grid::DoubleGrid& dtm,
                              const grid::GridGeometry& geometry, double b, const grid::WorkOptions& work)
{
    const grid::DoubleGrid tolerance = ClassificationTolerance(dtm, b, work);

    const las::LASHeader* header = &lasHeader;
    constexpr const char* kStage = "Classifying points";

    // The cell of a point, as gridding found it.
    const int cols = xyz.cols();
    auto cellOf = [&](const las::LASPoint& point) {
        const double x = grid::WorldCoordinate(point.GetX(), header->xScaleFactor, header->xOffset);
        const double y = grid::WorldCoordinate(point.GetY(), header->yScaleFactor, header->yOffset);
        return static_cast<std::size_t>(geometry.Row(x)) * static_cast<std::size_t>(cols) +
               static_cast<std::size_t>(geometry.Col(y));
    };

    // The estimate depends on the cell alone. It lies within a tiny bound of the cell's own DTM height
    // (the cell's own position weighs 1 / 1e-11), and nearly every point is farther from the tolerance
    // than that: such a point is judged on the cell's height and the bound, the same judgement as on
    // the estimate itself, which is computed only for the points near the tolerance. Cells whose bound
    // exceeds kBoundLimit, or that have none, get their estimate at once, which then stands in for the
    // height. Threads mark cells concurrently, all with the same value.
    grid::Grid<std::uint8_t> cellState(xyz.rows(), cols, kNoPoint);
    ForEachPointStep(count, kStage, work, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            std::atomic_ref<std::uint8_t>(cellState.data()[cellOf(*points[i])])
                .store(kHoldsPoint, std::memory_order_relaxed);
        }
    });
    // The estimates of the cells without a usable bound, in cell order. They are few as a rule (cells
    // beside a NaN or with a neighbour at their own position), so they are kept apart rather than in a
    // grid; the others read their own DTM height.
    std::vector<CellEstimate> estimates;
    {
        std::mutex mutex;
        std::vector<std::pair<std::size_t, std::vector<CellEstimate>>> parts;
        grid::ParallelFor(
            work.threads, static_cast<std::size_t>(xyz.rows()), [&](std::size_t begin, std::size_t end) {
                CWeightCache weights(kPointHeightPower);
                std::vector<CellEstimate> part;
                for (int r = static_cast<int>(begin); r < static_cast<int>(end); ++r) {
                    // Bounds come two cells at a time; the second waits for its cell's turn.
                    double pair[2];
                    int pairCol = -2;
                    for (int c = 0; c < cols; ++c) {
                        if (cellState[r][c] == kNoPoint) {
                            continue;
                        }
                        double bound = 0.0;
                        if (c == pairCol + 1) {
                            bound = pair[1];
                        } else if (c + 1 < cols && cellState[r][c + 1] != kNoPoint) {
                            EstimateDeviationBoundPair(xyz, dtm, r, c, kPointHeightPower, pair);
                            pairCol = c;
                            bound = pair[0];
                        } else {
                            bound = EstimateDeviationBound(xyz, dtm, r, c, kPointHeightPower);
                        }
                        if (bound >= 0.0 && bound <= kBoundLimit) {
                            cellState[r][c] = kBound;
                        } else {
                            const std::size_t cell =
                                static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
                                static_cast<std::size_t>(c);
                            part.push_back(CellEstimate{cell, EstimateCellHeight(xyz, dtm, r, c, weights)});
                            cellState[r][c] = kEstimate;
                        }
                    }
                }
                const std::lock_guard<std::mutex> lock(mutex);
                parts.emplace_back(begin, std::move(part));
            });
        std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& part : parts) {
            estimates.insert(estimates.end(), part.second.begin(), part.second.end());
        }
    }
    const auto estimateOf = [&](std::size_t cell) {
        return std::lower_bound(estimates.begin(), estimates.end(), cell,
                                [](const CellEstimate& e, std::size_t c) { return e.cell < c; })
            ->height;
    };

    ForEachPointStep(count, kStage, work, [&](std::size_t begin, std::size_t end) {
        CWeightCache weights(kPointHeightPower);
        for (std::size_t i = begin; i < end; ++i) {
            las::LASPoint* point = points[i];
            const double z = grid::WorldCoordinate(point->GetZ(), header->zScaleFactor, header->zOffset);
            const std::size_t cell = cellOf(*point);
            const double tol = tolerance.data()[cell];
            const bool estimated = cellState.data()[cell] == kEstimate;
            const double own = estimated ? estimateOf(cell) : dtm.data()[cell];
            int judged = JudgeWithBound(z, own, kBoundLimit, tol);
            if (judged == kUndecided) {
                const double h = estimated
                                     ? own
                                     : EstimateCellHeight(
                                           xyz, dtm, static_cast<int>(cell / static_cast<std::size_t>(cols)),
                                           static_cast<int>(cell % static_cast<std::size_t>(cols)), weights);
                // A NaN difference fails the comparison and counts as within the tolerance.
                judged = std::fabs(z - h) > tol ? las::kNonGroundClass : las::kGroundClass;
            }
            point->SetClassification(static_cast<std::uint8_t>(judged));
        }
    });
    work.progress(kStage, 1.0);
}

} // namespace plenmark::filter
