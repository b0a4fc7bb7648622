#include "filter/PointClassification.h"

#include <cmath>

#include "filter/CellHeight.h"
#include "filter/DtmGeneration.h"
#include "filter/Morphology.h"
#include "grid/GridGeometry.h"
#include "grid/GridUtilities.h"
#include "model/CLidarModel.h"

namespace plenmark::filter {

namespace {

constexpr double kPointHeightPower = 0.25;

} // namespace

bool ClassifyPoints(model::CLidarModel& model, double b, const grid::Progress& progress)
{
    if (model.m_filter.m_classes.empty()) {
        return false;
    }
    // 1-3. The DTM of the current classes, on copies: q holds the grid positions with DTM heights.
    grid::Point3DGrid q = model.m_xyzGrid;
    grid::DoubleGrid dtm;
    InterpolateDtm(model.m_filter, q, dtm, model.m_cellSize, progress);
    grid::CopyGridToZ(dtm, q);

    // 4. Tolerance: b plus the rise to the highest neighbouring DTM height.
    grid::DoubleGrid tolerance = dtm;
    DilateSquare(tolerance);
    for (std::size_t i = 0; i < tolerance.size(); ++i) {
        tolerance.data()[i] = tolerance.data()[i] - dtm.data()[i] + b;
    }

    // 5. Every point in file order, in the cell gridding put it in.
    const las::LASHeader* header = model.GetHeader();
    std::vector<las::LASPoint*>& points = model.GetPointList();
    if (header == nullptr) {
        return true;
    }
    const std::size_t count = std::min<std::size_t>(las::PointCount(*header), points.size());
    const int rows = q.rows();
    const int cols = q.cols();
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
        const int r = grid::CellIndex(x, header->minX, model.m_cellSize, rows);
        const int c = grid::CellIndex(y, header->minY, model.m_cellSize, cols);
        EstimateCellHeight(q, r, c, estimate, kPointHeightPower);
        const double dz = std::fabs(z - estimate.z);
        // A NaN difference fails the comparison and counts as within the tolerance.
        point->SetClassification(dz > tolerance[r][c] ? 1 : 2);
    }
    progress("Classifying points", 1.0);
    return true;
}

} // namespace plenmark::filter
