#include "model/CloudFacts.h"

#include "las/LASHeader.h"
#include "model/CLidarModel.h"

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
    // Every cloud is taken to be in metres until the CRS's unit is read.
    (void)model;
    return "m";
}

double MetresPerFileUnit(const CLidarModel& model)
{
    (void)model;
    return kMetresPerFileUnit;
}

} // namespace plenmark::model
