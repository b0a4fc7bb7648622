#include "filter/PointClassification.h"

#include <cmath>

#include "filter/CellHeight.h"
#include "filter/DtmGeneration.h"
#include "filter/Morphology.h"
#include "grid/GridUtilities.h"
#include "las/CLasFile.h"
#include "las/ClassCodes.h"

namespace plenmark::filter {

namespace {

constexpr double kPointHeightPower = 0.25;

} // namespace

bool ClassifyPoints(las::CLasFile& cloud, CFilterState& state, const grid::Point3DGrid& xyz,
                    const grid::GridGeometry& geometry, double b, const grid::Progress& progress)
{
    if (state.m_classes.empty()) {
        return false;
    }
    // The DTM of the current classes, on a copy of the gridded points: q holds the grid positions with
    // the DTM heights.
    grid::Point3DGrid q = xyz;
    grid::DoubleGrid dtm;
    InterpolateDtm(state, q, dtm, geometry.cellSize, progress);
    grid::CopyGridToZ(dtm, q);

    // The tolerance of a cell: b plus the rise to its highest neighbouring DTM height.
    grid::DoubleGrid tolerance = dtm;
    DilateSquare(tolerance);
    for (std::size_t i = 0; i < tolerance.size(); ++i) {
        tolerance.data()[i] = tolerance.data()[i] - dtm.data()[i] + b;
    }

    // Every point in file order, against the cell that gridding put it in.
    const las::LASHeader* header = cloud.GetHeader();
    std::vector<las::LASPoint*>& points = cloud.GetPointList();
    if (header == nullptr) {
        return true;
    }
    const std::size_t count = std::min<std::size_t>(las::PointCount(*header), points.size());
    constexpr std::size_t kReportEvery = std::size_t{1} << 20;
    grid::Point3D estimate;
    for (std::size_t i = 0; i < count; ++i) {
        if (i % kReportEvery == 0) {
            progress("Classifying points", static_cast<double>(i) / count);
        }
        las::LASPoint* point = points[i];
        const double x = grid::WorldCoordinate(point->GetX(), header->xScaleFactor, header->xOffset);
        const double y = grid::WorldCoordinate(point->GetY(), header->yScaleFactor, header->yOffset);
        const double z = grid::WorldCoordinate(point->GetZ(), header->zScaleFactor, header->zOffset);
        const int r = geometry.Row(x);
        const int c = geometry.Col(y);
        EstimateCellHeight(q, r, c, estimate, kPointHeightPower);
        const double dz = std::fabs(z - estimate.z);
        // A NaN difference fails the comparison and counts as within the tolerance.
        point->SetClassification(dz > tolerance[r][c] ? las::kNonGroundClass : las::kGroundClass);
    }
    progress("Classifying points", 1.0);
    return true;
}

} // namespace plenmark::filter
