#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "export/DtmLasFormats.h"
#include "export/DtmLasOutput.h"
#include "grid/CCoreException.h"
#include "las/LASHeader.h"
#include "las/LASPoints.h"
#include "model/CLidarModel.h"
#include "support/ModelTestSupport.h"

namespace plenmark::output {
namespace {

// What WriteDtmLas says of a one-cell DTM over a cloud of the format: "" when it writes it.
std::string WriteOfFormat(int format)
{
    test::CloudSpec spec;
    spec.maxX = 1.0;
    spec.maxY = 1.0;
    spec.format = format;
    spec.versionMinor = format >= las::kFirstLas14PointFormat ? 4 : 2;
    spec.points = {{0.5, 0.5, 10.0}};
    std::unique_ptr<model::CLidarModel> model = test::MakeCloud(spec);
    model->m_cellSize = 1.0;
    model->m_xyzGrid.assign(1, 1, {0.5, 0.5, 10.0});
    model->m_labels.assign(1, 1, 2);
    model->m_cellPoints.assign(1, 1, 0u);
    const DtmCells cells{model->m_xyzGrid, model->m_labels, model->m_cellPoints, model->Geometry()};
    std::ostringstream out;
    try {
        WriteDtmLas(*model, cells, out);
    } catch (const grid::CCoreException& error) {
        return error.what();
    }
    return "";
}

// The formats the command line lets through to a DTM LAS are exactly those the writer takes, so that
// no run is refused that would have worked, and none fails after all its work.
TEST(DtmLasFormats, AreThoseTheWriterTakes)
{
    for (int format = 0; format <= las::kMaxPointFormat; ++format) {
        SCOPED_TRACE("format " + std::to_string(format));
        EXPECT_EQ(WriteOfFormat(format), DtmLasCarriesFormat(format) ? "" : kUnknownPointFormat);
    }
    EXPECT_FALSE(DtmLasCarriesFormat(-1));
    EXPECT_FALSE(DtmLasCarriesFormat(las::kMaxPointFormat + 1));
}

} // namespace
} // namespace plenmark::output
