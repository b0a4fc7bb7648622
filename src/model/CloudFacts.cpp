#include "model/CloudFacts.h"

#include "las/FileUnits.h"
#include "las/LASHeader.h"
#include "model/CLidarModel.h"
#include "model/CoreOperations.h"

namespace plenmark::model {

CloudFacts DescribeCloud(const CLidarModel& model)
{
    CloudFacts facts;
    const las::LASHeader* header = model.GetHeader();
    if (header == nullptr) {
        return facts;
    }
    facts.points = model.GetPointList().size();
    facts.versionMajor = header->versionMajor;
    facts.versionMinor = header->versionMinor;
    facts.pointFormat = header->pointDataFormatId;
    facts.compressed = model.IsCompressed();
    if (model.HasGrid()) {
        facts.cellSize = model.m_cellSize;
        facts.rows = model.m_xyzGrid.rows();
        facts.cols = model.m_xyzGrid.cols();
    }
    facts.surfaceIsDtm = model.m_surfaceIsDtm;
    facts.classified = model.HasClasses() && model.m_profileStructureSize >= 0;
    return facts;
}

std::string LengthUnitText(const CLidarModel& model)
{
    return las::ShownUnitSymbol(FileUnitsOf(model).horizontal);
}

std::string HeightUnitText(const CLidarModel& model)
{
    return las::ShownUnitSymbol(FileUnitsOf(model).vertical);
}

double MetresPerFileUnit(const CLidarModel& model)
{
    return las::MetresPerUnit(FileUnitsOf(model).horizontal);
}

filter::RefineParameters RefineParametersInFileUnits(const filter::RefineSettings& settings,
                                                     const las::FileUnits& units)
{
    filter::RefineParameters refine(settings, las::MetresPerUnit(units.horizontal));
    refine.distance = las::FromMetres(settings.distance, units.vertical);
    refine.removal = las::FromMetres(settings.removal, units.vertical);
    return refine;
}

filter::RefineParameters RefineParametersFor(const CLidarModel& model, const filter::RefineSettings& settings)
{
    return RefineParametersInFileUnits(settings, FileUnitsOf(model));
}

} // namespace plenmark::model
