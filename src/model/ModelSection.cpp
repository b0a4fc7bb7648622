#include "model/ModelSection.h"

#include "filter/DtmGeneration.h"
#include "model/CLidarModel.h"

namespace plenmark::model {

grid::DoubleGrid DtmOfCurrentClasses(CLidarModel& model, const grid::WorkOptions& work)
{
    grid::DoubleGrid dtm;
    if (!model.HasGrid() || !model.HasClasses() ||
        model.m_filter.m_classes.rows() != model.m_xyzGrid.rows() ||
        model.m_filter.m_classes.cols() != model.m_xyzGrid.cols()) {
        return dtm;
    }
    filter::InterpolateDtmInPlace(model.m_filter, model.m_xyzGrid, dtm, model.m_cellSize,
                                  filter::DtmHeights::Restore, work);
    return dtm;
}

CrossSection TakeCrossSection(const CLidarModel& model, const view::CPointCellIndex& index,
                              const view::SectionGround& ground, const view::SectionLine& line,
                              double halfWidth)
{
    CrossSection section;
    section.line = line;
    section.halfWidth = halfWidth;
    if (!model.HasGrid()) {
        return section;
    }
    const grid::GridGeometry geometry = model.Geometry();
    section.points = view::SelectSectionPoints(model, index, line, halfWidth);
    view::ClassifySectionPoints(section.points, model, geometry, ground);
    section.dtm = view::SampleAlong(ground.dtm, geometry, line);
    if (!model.m_surfaceIsDtm) {
        section.surface = view::SampleAlong(model.m_surface, geometry, line);
    }
    return section;
}

CrossSection TakeCrossSection(const CLidarModel& model, const view::CPointCellIndex& index,
                              const view::SectionGround& ground, const view::SectionLine& line,
                              double halfWidth, std::span<const std::uint8_t> pointClasses)
{
    CrossSection section = TakeCrossSection(model, index, {}, line, halfWidth);
    view::ClassSectionPointsBy(section.points, pointClasses);
    if (model.HasGrid()) {
        section.dtm = view::SampleAlong(ground.dtm, model.Geometry(), line);
    }
    return section;
}

} // namespace plenmark::model
