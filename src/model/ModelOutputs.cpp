#include "model/ModelOutputs.h"

#include <filesystem>

#include "export/AsciiGridOutput.h"
#include "export/ClassifiedLasOutput.h"
#include "export/DtmLasOutput.h"
#include "export/DtmTextOutput.h"
#include "grid/CCoreException.h"
#include "grid/ReplacingFile.h"
#include "las/LasCrs.h"
#include "model/CLidarModel.h"
#include "model/CoreOperations.h"
#include "view/DtmPicture.h"
#include "view/PreviewImage.h"
#include "view/RasterView.h"

namespace plenmark::model {

namespace {

// A writer called with nothing to write: a caller's fault, said in words.
void RequirePoints(bool written, const char* output)
{
    if (!written) {
        throw grid::CCoreException(std::string(output) + " needs a loaded cloud (Load first).");
    }
}

} // namespace

void WriteClassifiedLas(CLidarModel& model, const std::string& path, const grid::WorkOptions& work)
{
    // In the cloud's own form, but for a COPC file of a legacy format, which takes a 1.4 format.
    WriteClassifiedLas(model, path, output::LasForm{}, work);
}

std::vector<std::string> WriteClassifiedLas(CLidarModel& model, const std::string& path,
                                            const output::LasForm& form, const grid::WorkOptions& work)
{
    model.SetThreadCount(work.threads);
    RequirePoints(model.GetHeader() != nullptr && !model.GetPointList().empty(), "The classified LAS");
    return output::WriteClassifiedLas(model, path, form, work.threads, work.progress);
}

void WriteDtmLas(CLidarModel& model, const std::string& path, const grid::WorkOptions& work)
{
    const output::DtmCells dtm{model.m_xyzGrid, model.m_labels, model.m_cellPoints, model.Geometry(),
                               &model.m_bufferPoints};
    RequirePoints(output::WriteDtmLas(model, dtm, path, work.threads, work.progress), "The DTM LAS");
}

void WriteDtmText(const CLidarModel& model, const std::string& path, const grid::WorkOptions& work)
{
    output::WriteDtmText(model.m_xyzGrid, path, work.threads, work.progress);
}

void WriteDtmAsciiGrid(const CLidarModel& model, const std::string& path)
{
    output::WriteDtmAsciiGrid(model.m_surface, model.Geometry(), path);
}

std::string WriteDtmPrj(const CLidarModel& model, const std::string& ascPath, CrsDescriber describe)
{
    output::CrsDescription crs;
    try {
        crs = describe(las::ReadCrs(model));
    } catch (const grid::CCoreException& error) {
        throw grid::CCoreException("No .prj beside " + ascPath + ": " + error.what());
    }
    if (crs.esriWkt.empty()) {
        throw grid::CCoreException(
            "No .prj beside " + ascPath + ": " +
            (crs.reason.empty() ? std::string("GDAL could not write the CRS as ESRI WKT") : crs.reason) +
            ".");
    }
    const std::string path = std::filesystem::path(ascPath).replace_extension(".prj").string();
    grid::CReplacingFile file(path);
    file.Stream() << crs.esriWkt << '\n';
    file.Commit();
    return path;
}

void WriteDtmPicture(const CLidarModel& model, const std::string& path)
{
    view::WriteDtmPicture(model.m_surface, model.Geometry(), path, FileUnitsOf(model));
}

output::RasterCrs WriteDtmGeoTiff(const CLidarModel& model, const std::string& path, GeoTiffWriter writer)
{
    return writer(model.m_surface, model.Geometry(), las::ReadCrs(model), path);
}

void WritePreviewPng(const CLidarModel& model, int width, int height, const std::string& path,
                     const grid::WorkOptions& work)
{
    view::WritePreviewPng(model.m_surface, model.m_labels, model.m_cellSize, width, height, path, work);
}

void DrawColourView(const CLidarModel& model, view::CBitmapEx& bitmap)
{
    view::DrawColourView(model.m_xyzGrid, model.m_labels, view::FindHeightRange(model.m_xyzGrid), bitmap);
}

view::HeightRange ColourViewRange(const CLidarModel& model) { return view::FindHeightRange(model.m_xyzGrid); }

void DrawColourView(const CLidarModel& model, const view::HeightRange& range, view::CBitmapEx& bitmap,
                    const std::optional<view::ViewExtent>& extent)
{
    view::DrawColourView(model.m_xyzGrid, model.m_labels, range, bitmap, extent);
}

CellFacts DescribeCell(const CLidarModel& model, int ix, int iy)
{
    const grid::GridGeometry geometry = model.Geometry();
    CellFacts facts;
    facts.centreX = geometry.CentreX(ix);
    facts.centreY = geometry.CentreY(iy);
    facts.height = model.m_xyzGrid[ix][iy].z;
    // The labels may lag the grid for a moment while a stage runs; an unlabelled cell then.
    facts.label = ix < model.m_labels.rows() && iy < model.m_labels.cols() ? model.m_labels[ix][iy] : 0;
    facts.classified = model.HasClasses();
    return facts;
}

// The caller keeps hillShade between calls and passes the same grid each time: while
// m_surfaceChanged is clear it is drawn as it stands. The flag is cleared only after
// BuildHillShade returns, so a throw there leaves the rebuild pending.
bool DrawHillShadeView(CLidarModel& model, grid::DoubleGrid& hillShade, view::CBitmapEx& bitmap,
                       const std::optional<view::ViewExtent>& extent)
{
    const bool rebuild = model.m_surfaceChanged;
    if (rebuild) {
        view::BuildHillShade(model.m_surface, model.m_cellSize, hillShade);
        model.m_surfaceChanged = false;
    }
    view::DrawShadeView(hillShade, model.m_labels, bitmap, extent);
    return rebuild;
}

} // namespace plenmark::model
